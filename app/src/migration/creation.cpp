/*
 * Carries a press in the wizard from raw field text to a previewed job, and later starts that job.
 * create_from_wizard turns the text into options and a source plan, then packs them into a
 * CreationRequest that create_job_task hands to the core runtime. create_and_preview works there
 * on the request alone and does not touch the page. Its result comes back through apply_outcome,
 * which stores the job id and preview that start_action needs. The busy flag and the generation
 * number tie the two ends together.
 */
#include "migration/creation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "migrate/create.h"
#include "migrate/keys.h"
#include "migrate/preview.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/view.h"
#include "migration/wizard.h"
#include "objects/connect.h"
#include "runtime/run_on_core.h"
#include "text/text.h"
#include "workspace_model/workspace.h"

namespace orvo::migration::execution {
namespace {

bool creation_digit(char c) { return c >= '0' && c <= '9'; }

// Only s is folded to lower case, and only its ASCII letters, so the second argument must already
// be in lower case.
bool creation_word_is(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The syntax check. `magnitude` receives the power of ten of the first
// significant digit (the exponent saturated), which tells an overflow from
// an underflow when the conversion cannot hold the value.
bool creation_scan(std::string_view s, long long& magnitude, bool& is_word) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The words are compared after the sign, so "-inf" and "+NaN" count as words too.
  const std::string_view rest = s.substr(i);
  is_word = creation_word_is(rest, "inf") || creation_word_is(rest, "infinity") || creation_word_is(rest, "nan");
  if (is_word) return true;
  long long integer_digits = 0;
  long long fraction_digits = 0;
  std::optional<long long> first_integer;   // index among the integer digits
  std::optional<long long> first_fraction;  // 1-based place after the point
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (creation_digit(c)) {
      if (point) {
        ++fraction_digits;
        // A fraction digit can lead only when no non-zero digit stood before the point: in "0.05"
        // the 5 is at place 2, while in "3.05" the 3 leads.
        if (c != '0' && !first_integer && !first_fraction) first_fraction = fraction_digits;
      } else {
        if (c != '0' && !first_integer) first_integer = integer_digits;
        ++integer_digits;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Digits on one side of the point are enough, so "6." and ".5" pass, but a lone sign, a lone
  // point or ".e5" has none and fails.
  if (integer_digits + fraction_digits == 0) return false;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t exponent_digits = 0;
    for (; i < s.size() && creation_digit(s[i]); ++i, ++exponent_digits) {
      // Growth stops once the value reaches a million, so it stays below ten million and a long
      // run of exponent digits cannot overflow. The remaining digits are still consumed.
      if (exponent < 1'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    // An exponent mark needs digits after it: "1e" and "1e+" are not numbers.
    if (exponent_digits == 0) return false;
    if (negative) exponent = -exponent;
  }
  // Whatever stopped the loops early is left over here, such as the unit in "6x" or the second
  // point in "1.2.3".
  if (i != s.size()) return false;
  // For "120" there are three integer digits with the first non-zero at index 0, giving 2. For
  // "0.001e5" the first non-zero digit is at place 3, giving -3 + 5 = 2, and the value is indeed
  // 100.
  if (first_integer) {
    magnitude = integer_digits - 1 - *first_integer + exponent;
  } else if (first_fraction) {
    magnitude = -*first_fraction + exponent;
  } else {
    // All digits are zero, so the value is zero whatever the exponent says.
    magnitude = 0;
  }
  return true;
}

}  // namespace

// Checks run from the text's shape to its value, so a malformed number is reported as such before
// its range is looked at. The reasons are views of constants and outlive the call.
std::expected<double, std::string_view> parse_number(std::string_view text, double bound) {
  const std::string_view s = text::trim_white_space(text);
  if (s.empty()) return std::unexpected(kEmptyNumber);
  long long magnitude = 0;
  bool is_word = false;
  if (!creation_scan(s, magnitude, is_word)) return std::unexpected(kBadNumber);
  if (is_word) return std::unexpected(kOutOfRange);  // inf and nan are never in range
  // from_chars takes no leading '+'.
  const std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // One error code covers both directions, so the sign of the magnitude decides: "1e400" gives 400
  // and is refused, "1e-400" gives -400 and reads as zero.
  if (ec == std::errc::result_out_of_range) {
    // Too small to hold reads as zero; too large is out of range.
    if (magnitude >= 0) return std::unexpected(kOutOfRange);
    value = 0;
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(kBadNumber);
  }
  // Both ends are inclusive, and negative zero passes because it does not compare below 0.
  if (!std::isfinite(value) || value < 0 || value > bound) return std::unexpected(kOutOfRange);
  return value + 0.0;  // −0 becomes 0
}

// A field past the table gets an empty label instead of an out-of-bounds read. A reason other than
// the first two is worded as a range error.
std::string number_problem(std::size_t field, std::string_view reason) {
  const std::string_view label = field < std::size(kNumberFields) ? kNumberFields[field].label : "";
  if (reason == kEmptyNumber) return fmt::format("“{}”没有填写", label);
  if (reason == kBadNumber) return fmt::format("“{}”不是数字（例如 6 或 0.5）", label);
  const double bound = field < std::size(kNumberFields) ? kNumberFields[field].bound : 0;
  return fmt::format("“{}”{}，应在 0 到 {} 之间", label, kOutOfRange, bound);
}

std::expected<migrate::Options, std::string> options_from_fields(const NumberTexts& texts, const PlanChoices& choices) {
  migrate::Options o;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto parsed = parse_number(texts[i], kNumberFields[i].bound);
    if (!parsed) return std::unexpected(std::string(kCheckNumbers) + number_problem(i, parsed.error()));
    // The text at position i is read with row i's bound and applied by row i, so the table's order
    // ties each input to its option.
    kNumberFields[i].apply(o, *parsed);
  }
  // A value outside the known choices falls to the last arm, here skip_if_match and below crc32c.
  o.conflict = choices.conflict == 1   ? migrate::ConflictPolicy::overwrite
               : choices.conflict == 2 ? migrate::ConflictPolicy::stop
                                       : migrate::ConflictPolicy::skip_if_match;
  o.checksum = choices.checksum == 1 ? migrate::ChecksumKind::sha256 : migrate::ChecksumKind::crc32c;
  o.copy_tags = false;
  o.storage_class.reset();
  o.allow_retire = choices.allow_retire;
  const auto presets = migrate::cost_presets();
  // Only the name is taken from the preset; the rates themselves were set from the number fields
  // above. An index past the presets uses the default name.
  o.rates.name = choices.cost_preset < presets.size() ? presets[choices.cost_preset].name
                                                      : migrate::default_cost_rates().name;
  return o;
}

SourcePlan read_source(std::string_view text, const std::optional<std::string>& source_base) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (true) {
    // Without a newline substr takes the whole remainder, and the loop ends after that line. Blank
    // lines are dropped, so they do not turn a single prefix into a selection.
    const auto nl = rest.find('\n');
    const std::string_view line = text::trim_white_space(rest.substr(0, nl));
    if (!line.empty()) lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  if (lines.empty()) return {};
  // A single line is passed on as trimmed, without normalize_prefix.
  if (lines.size() == 1) return {std::move(lines.front()), std::nullopt};
  std::string base;
  bool under_base = false;
  if (source_base) {
    base = migrate::normalize_prefix(*source_base);
    under_base = std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
      // The base has no leading slash after normalizing, so the line's are skipped too:
      // "/photos/a.jpg" lies under "photos/". For a line made of slashes the search finds nothing,
      // and min keeps substr within the text.
      const std::string_view key = std::string_view(line).substr(std::min(line.find_first_not_of('/'), line.size()));
      return key.starts_with(base);
    });
  }
  // One line outside the given folder is enough to drop it, and the base is then worked out from
  // the lines themselves.
  if (!under_base) base = migrate::common_base_folder(lines);
  return {std::move(base), std::move(lines)};
}

std::string target_prefix_for(std::string_view typed, const SourcePlan& source) {
  if (!text::is_blank(typed)) return std::string(typed);
  return source.prefix;
}

void create_from_wizard(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (p.busy) return;
  NumberTexts texts;
  // A position without an input keeps its empty text, which options_from_fields then reports as
  // not filled in.
  for (std::size_t i = 0; i < texts.size() && i < p.number_inputs.size(); ++i) texts[i] = p.number_inputs[i]->text();
  const PlanChoices choices{p.cost_preset, static_cast<std::uint8_t>(p.conflict), static_cast<std::uint8_t>(p.checksum),
                            p.allow_retire};
  auto options = options_from_fields(texts, choices);
  if (!options) {
    p.error = std::make_shared<const std::string>(std::move(options.error()));
    w.notify();
    return;
  }
  // A connection removed since it was chosen: the picker shows it empty.
  if (p.source_index >= p.profiles.size() || p.target_index >= p.profiles.size()) return;
  SourcePlan source = read_source(p.source_prefix_input->text(), p.source_base);
  // Must run before the request is built, because it may copy source.prefix, which is moved out
  // there.
  std::string target = target_prefix_for(p.target_prefix_input->text(), source);
  // Set before the task starts, so a second press returns at the top until apply_outcome clears
  // it.
  p.busy = true;
  p.error.reset();
  const Seams& s = seams();
  CreationRequest request{p.created_job,
                          std::move(*options),
                          p.profiles[p.source_index],
                          std::move(source.prefix),
                          p.profiles[p.target_index],
                          std::move(target),
                          std::move(source.selection),
                          p.generation,
                          ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()),
                          s.slot,
                          s.db_wait};
  create_job_task(std::move(request));
  w.notify();
}

// The request is taken by value so that it lives in the coroutine's frame across the suspensions.
boost::asio::awaitable<Result<Created>> create_and_preview(CreationRequest r) {
  // Named first: g++ 12 can destroy a temporary inside co_await twice.
  auto waiting = r.slot ? db::wait_ready(*r.slot, r.db_wait) : db::wait_ready(r.db_wait);
  std::optional<db::Database> database = co_await std::move(waiting);
  if (!database) co_return Result<Created>(fail(std::string(kNoDatabase)));
  std::int64_t job = 0;
  if (r.created_job) {
    // An earlier job gets only the new options; the request's prefixes and target are not used on
    // this path.
    auto saving = migrate::save_options(*database, *r.created_job, std::move(r.options));
    Result<void> saved = co_await std::move(saving);
    if (!saved) co_return Result<Created>(fail(std::move(saved.error())));
    job = *r.created_job;
  } else {
    Result<std::int64_t> made = 0;
    // Both branches pass r.source without moving it, because the client is built from it
    // afterwards.
    if (r.selection) {
      auto creating = migrate::create_job_from_selection(*database, r.source, std::move(r.target),
                                                         std::move(r.source_prefix), std::move(*r.selection),
                                                         std::move(r.target_prefix), std::move(r.options));
      made = co_await std::move(creating);
    } else {
      auto creating = migrate::create_prefix_job(*database, r.source, std::move(r.source_prefix), std::move(r.target),
                                                 std::move(r.target_prefix), std::move(r.options));
      made = co_await std::move(creating);
    }
    if (!made) co_return Result<Created>(fail(std::move(made.error())));
    job = *made;
  }
  // Sizes and throughput are read, never written: no checksums.
  Result<objects::Client> client = objects::connect(r.source);
  if (!client) co_return Result<Created>(fail(std::move(client.error())));
  auto previewing = migrate::preview(*database, std::move(*client), job);
  Result<migrate::Preview> preview = co_await std::move(previewing);
  if (!preview) co_return Result<Created>(fail(std::move(preview.error())));
  co_return Result<Created>(Created{job, std::move(*preview)});
}

void create_job_task(CreationRequest request) {
  const std::uint64_t generation = request.generation;
  // The workspace handle stays with the reply handler and is emptied in the request, so the work
  // on the core runtime carries no link to the workspace.
  ui::WeakHandle<workspace_model::Workspace> weak = std::move(request.workspace);
  request.workspace = {};
  auto reply = runtime::run_on_core([r = std::move(request)]() mutable { return create_and_preview(std::move(r)); });
  ui::await_reply(weak, reply.take_receiver(),
                  [generation](workspace_model::Workspace& w, std::optional<Result<Created>> outcome) {
                    // job_result folds a missing outcome into the Result, so apply_outcome has one
                    // kind of failure to deal with.
                    apply_outcome(w, generation, runtime::job_result(std::move(outcome)));
                  })
      .detach();
}

void apply_outcome(workspace_model::Workspace& w, std::uint64_t generation, Result<Created> outcome) {
  MigrationPage& p = page(w);
  // Cleared ahead of the generation check, since the early return for an outdated plan would
  // otherwise leave the page busy.
  p.busy = false;
  // The plan changed meanwhile: a job made here stays a draft in the list.
  if (p.generation != generation) {
    w.notify();
    return;
  }
  if (outcome) {
    p.created_job = outcome->job;
    p.preview = std::move(outcome->preview);
  } else {
    p.error = std::make_shared<const std::string>(outcome.error().full());
  }
  // Reloaded after a failure as well, because the connection or the preview can fail once the job
  // has already been made.
  reload_jobs(w);
  w.notify();
}

void start_action(workspace_model::Workspace& w) {
  // The page is brought up before the preview check, so the hint set below appears where the user
  // is looking.
  w.show_migrations = true;
  w.selection.reset();
  MigrationPage& p = page(w);
  if (!p.preview) {
    p.error = std::make_shared<const std::string>(kPreviewFirst);
    w.notify();
    return;
  }
  if (!p.created_job) return;
  // Copied out of the page first, so the id does not depend on what opening the job does to the
  // page.
  const std::int64_t job = *p.created_job;
  p.wizard_open = false;
  p.notice.reset();
  p.error.reset();
  view::open_job(w, job);
  start_run(w, job, false);
}

}  // namespace orvo::migration::execution
