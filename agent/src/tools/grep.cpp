#include "tools/grep.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "wire/wire_json.h"
#include "tools/content.h"
#include "tools/query.h"
#include "workspace/glob.h"
#include "workspace/ops.h"
#include "workspace/scan.h"

namespace orvo::tools::grep {
namespace {

using Json = nlohmann::json;

// The reason must already be a key: operator[] would otherwise insert null, and reading null as a
// number throws. zero_skips puts every reason in place first.
void bump(Json& skipped, const char* reason) { skipped[reason] = skipped[reason].get<std::uint64_t>() + 1; }

// Lines split at "\n", a "\r" before it dropped; a final terminator starts
// no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text and hold only as long as it lives. "a\r\n\nb" gives
  // "a", "" and "b"; empty text gives no lines at all.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace

// Takes the shape grep_cursor_text writes. ["/m/a.txt",12] gives the pair; a negative or
// fractional line, or a third element, gives nothing.
std::optional<std::pair<std::string, std::uint64_t>> parse_grep_cursor(std::string_view text) {
  wire::Read read = wire::read_json(text);
  if (read.too_deep) return std::nullopt;
  nlohmann::json v = std::move(read.value);
  // The order of the tests matters: the elements are looked at only once the value is known to be
  // an array of two.
  if (v.is_discarded() || !v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return std::pair{v[0].get<std::string>(), v[1].get<std::uint64_t>()};
}

errors::ToolError grep_cursor_error() { return errors::error_object("InvalidArgument", "invalid grep cursor"); }

errors::ToolError grep_cursor_path_error() { return grep_cursor_error(); }

// The path is written as a JSON string, so a quote or backslash in a file name is escaped and the
// text parses back to the same path.
std::string grep_cursor_text(std::string_view path, std::uint64_t line) {
  return "[" + json_text(Json(std::string(path))) + "," + std::to_string(line) + "]";
}

ToolResult<std::unique_ptr<RE2>> compile_pattern(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) {
    return std::unexpected(errors::error_object("InvalidArgument", "invalid or oversized regex"));
  }
  RE2::Options options;
  // A bad pattern is an ordinary client error returned to the caller, so RE2 must not also log it.
  options.set_log_errors(false);
  // RE2 gives the compiled program about two thirds of max_mem; the rest
  // bounds the lazy DFA, which falls back to the linear NFA when full.
  options.set_max_mem(std::int64_t{3} << 20);
  auto regex = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  // RE2's constructor does not throw; a syntax error and a program over the memory bound both show
  // up here.
  if (!regex->ok()) return std::unexpected(errors::error_object("InvalidArgument", "invalid or oversized regex"));
  return regex;
}

Json zero_skips() { return Json{{"backend", 0}, {"binary", 0}, {"budget", 0}, {"glob", 0}, {"too_large", 0}}; }

// Goes through the candidates in order and takes files while the file count and the byte sum
// allow. `last_scanned` passes each file taken or skipped, but not the one that ends the page,
// which comes first on the next. With total_bytes 100 and sizes 60, 30 and 20, the first two are
// taken (90); the third would make 110, so the page is cut and `last_scanned` stays on the second.
Selection select_candidates(const std::vector<Candidate>& candidates,
                            const std::function<bool(std::string_view)>* glob, const Budgets& budgets,
                            std::string last_scanned, const std::string& scan_end, bool cut, Json skipped) {
  Selection s;
  s.skipped = std::move(skipped);
  s.cut = cut;
  std::uint64_t total = 0;
  bool stopped = false;
  for (const Candidate& c : candidates) {
    if (glob != nullptr && !(*glob)(c.path)) {
      bump(s.skipped, "glob");
      last_scanned = c.path;
      continue;
    }
    if (c.size > budgets.file_bytes) {
      bump(s.skipped, "too_large");
      last_scanned = c.path;
      continue;
    }
    // A file above the whole byte budget fits on no page. It is skipped rather than treated as the
    // end of the page, or the cursor would stop in front of it every time.
    if (c.size > budgets.total_bytes) {
      bump(s.skipped, "budget");
      last_scanned = c.path;
      continue;
    }
    if (s.selected.size() >= budgets.max_files || total + c.size > budgets.total_bytes) {
      s.cut = true;
      stopped = true;
      break;
    }
    total += c.size;
    last_scanned = c.path;
    s.selected.push_back(c);
  }
  // After a full walk the scan may have gone beyond the last candidate, over folders for instance,
  // and `scan_end` saves listing those again. After an early stop it must not be used, since
  // candidates not yet taken lie before it.
  if (!stopped && scan_end > last_scanned) last_scanned = scan_end;
  s.last_scanned = std::move(last_scanned);
  return s;
}

std::string capped_line(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return std::string(line);
  // `end` is the first byte left out. If a three-byte character starts at byte 4095, byte 4096 is
  // a continuation byte, so the loop steps back to 4095 and the character is dropped whole.
  std::size_t end = kMaxLineBytes;
  // Back up to the start of a character so the cut text stays UTF-8.
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  // The number in the marker is the length of the full line, not of the part removed.
  return std::string(line.substr(0, end)) + "\u2026[line cut: " + std::to_string(line.size()) + " bytes]";
}

// Tests the lines of each file in turn until the outcomes run out, the match limit is passed or
// the response grows too large. While matches are added, the cursor follows the last one, so a
// page that stops early resumes on the line after it.
MatchPage match_outcomes(const RE2& regex, const std::vector<ReadOutcome>& outcomes, std::size_t context,
                         std::size_t limit, const std::string& cursor_path, std::uint64_t cursor_line,
                         const std::string& last_scanned, bool cut, Json& skipped) {
  MatchPage page;
  page.cut = cut;
  page.cursor_path = last_scanned;
  std::size_t response_bytes = 0;
  bool stop = false;
  for (const ReadOutcome& outcome : outcomes) {
    if (stop) break;
    // A failed read costs only its own file: it is counted and the page goes on.
    if (!outcome.bytes) {
      bump(skipped, "backend");
      continue;
    }
    std::optional<std::string> text = content::as_text(*outcome.bytes, false);
    if (!text) {
      bump(skipped, "binary");
      continue;
    }
    std::vector<std::string_view> lines = split_lines(*text);
    const bool cursor_file = outcome.path == cursor_path;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (cursor_file && i + 1 <= cursor_line) continue;
      if (!RE2::PartialMatch(lines[i], regex)) continue;
      // Checked only when a further match turns up, so a page with exactly `limit` matches is not
      // marked cut here unless there is one more.
      if (page.matches.size() >= limit) {
        page.cut = true;
        stop = true;
        break;
      }
      std::set<std::size_t> window;
      // The guard keeps the unsigned subtraction from wrapping. With context 2 and the match at
      // index 1, the window is indices 0 to 3, cut at the end of the file; the match itself is
      // left out of "context" below.
      std::size_t first = i >= context ? i - context : 0;
      std::size_t last = std::min(lines.size(), i + context + 1);
      for (std::size_t k = first; k < last; ++k) window.insert(k);
      Json around = Json::array();
      for (std::size_t k : window) {
        if (k != i) around.push_back(Json{{"line", k + 1}, {"text", capped_line(lines[k])}});
      }
      Json match{{"context", std::move(around)},
                 {"line", i + 1},
                 {"path", outcome.path},
                 {"text", capped_line(lines[i])}};
      // The match shows in the data and once more as a line of the text.
      // JSON-escaped on the wire in both places.
      std::size_t cost = json_text(match).size() + json_text(match["path"]).size() + json_text(match["text"]).size() + 24;
      // The first match is accepted whatever its cost. An empty page would leave the client with a
      // cursor that never gets past that match.
      if (response_bytes + cost > kMaxResponseBytes && !page.matches.empty()) {
        page.cut = true;
        page.capped = true;
        stop = true;
        break;
      }
      response_bytes += cost;
      page.matches.push_back(std::move(match));
      page.cursor_path = outcome.path;
      page.cursor_line = i + 1;
    }
  }
  // Fewer matches than the limit and no size stop mean that every outcome was gone through, so the
  // cursor can move to the end of the scan. On a full page it stays on the last match, and the
  // next call tests the rest of that file first.
  if (page.matches.size() < limit && !page.capped) {
    page.cursor_path = last_scanned;
    page.cursor_line = 0;
  }
  return page;
}

namespace {

namespace asio = boost::asio;

// The arguments once parsed, bounded and given their defaults. enumerate and the glob test refer
// to it by reference, so grep keeps it in its own frame across the waits.
struct Checked {
  workspace::ParsedPath scope;
  std::unique_ptr<RE2> regex;
  std::optional<std::string> glob;
  std::size_t context = 0;
  std::uint64_t limit = 0;
  std::uint64_t max_files = 0;
  std::string cursor_path;
  std::uint64_t cursor_line = 0;
};

// Stops at the first bad argument, so a call with several reports one of them.
ToolResult<Checked> check_args(const WorkspaceContext& context, Args args) {
  Checked c;
  auto path = require_arg(std::move(args.path), "path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto scope = workspace::path::parse(*path);
  if (!scope) return std::unexpected(errors::tool_error_from(std::move(scope.error())));
  c.scope = std::move(*scope);
  auto pattern = require_arg(std::move(args.pattern), "pattern");
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  auto regex = compile_pattern(*pattern);
  if (!regex) return std::unexpected(std::move(regex.error()));
  c.regex = std::move(*regex);
  c.glob = std::move(args.glob);
  if (c.glob && c.glob->size() > workspace::glob::kMaxPatternBytes) {
    return std::unexpected(errors::error_object(
        "InvalidArgument", fmt::format("glob must be at most {} bytes", workspace::glob::kMaxPatternBytes)));
  }
  const std::uint64_t around = args.context.value_or(0);
  if (around > 10) return std::unexpected(errors::error_object("InvalidArgument", "context must be 0..=10"));
  c.context = around;
  auto limit = page_limit(args.limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  c.limit = *limit;
  // The client can lower the workspace's limit but not raise it: with grep_files 500, asking for
  // 2000 gives 500 and asking for 20 gives 20. Zero is refused, as such a page could never
  // advance.
  c.max_files = std::min<std::uint64_t>(args.max_files.value_or(context.limits.grep_files), context.limits.grep_files);
  if (c.max_files == 0) return std::unexpected(errors::error_object("InvalidArgument", "max_files must be positive"));
  auto decoded = decode_cursor(args.cursor);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  if (*decoded) {
    auto pair = parse_grep_cursor(**decoded);
    if (!pair) return std::unexpected(grep_cursor_error());
    c.cursor_path = std::move(pair->first);
    c.cursor_line = pair->second;
  }
  return c;
}

struct Enumerated {
  std::vector<Candidate> candidates;
  // How far the listing got, including entries that gave no candidate.
  std::string scan_end;
  const char* source = "live";
  std::optional<std::int64_t> age;
  bool cut = false;
};

// The candidate files, under one backend permit that is given back before
// any file is read, so a workspace with one permit does not wait on itself.
asio::awaitable<ToolResult<Enumerated>> enumerate(const WorkspaceContext& context, const Checked& c) {
  runtime::Semaphore::Permit permit = co_await context.backend_permits->acquire();
  Enumerated out;
  // Starting from the cursor means an empty listing cannot move the scan backwards.
  out.scan_end = c.cursor_path;
  auto stating = workspace::ops::stat(*context.fs, c.scope);
  auto meta = co_await std::move(stating);
  if (!meta) co_return std::unexpected(errors::tool_error_from(std::move(meta.error())));
  // A scope that is itself a file is the sole candidate on every page; match_outcomes skips the
  // lines already returned.
  if (!meta->is_dir) {
    out.candidates.push_back(Candidate{path_text(c.scope), meta->size});
    co_return out;
  }
  // The last page ended inside this file. The scan below begins after the cursor's path, so the
  // file is added by hand; without this its remaining matches would be lost.
  if (c.cursor_line > 0) {
    auto at = workspace::path::parse(c.cursor_path);
    if (!at) co_return std::unexpected(grep_cursor_path_error());
    // The prefix ends in one slash, so that a scope of /m/src does not accept a cursor in /m/src2.
    std::string prefix = path_text(c.scope);
    while (prefix.ends_with('/')) prefix.pop_back();
    prefix += '/';
    std::string at_text = path_text(*at);
    if (at->mount != c.scope.mount || !at_text.starts_with(prefix)) {
      co_return std::unexpected(errors::error_object("InvalidArgument", "cursor is outside grep scope"));
    }
    // The size is asked for again because the budgets and the read range depend on it and the file
    // may have changed since the last page.
    auto again = workspace::ops::stat(*context.fs, *at);
    auto file = co_await std::move(again);
    if (!file) co_return std::unexpected(errors::tool_error_from(std::move(file.error())));
    out.candidates.push_back(Candidate{std::move(at_text), file->size});
  }
  std::optional<std::string> after;
  if (!c.cursor_path.empty()) after = c.cursor_path;
  // One entry more than the file budget: with max_files 2, a third readable file makes
  // select_candidates stop and mark the page cut.
  auto scanning = workspace::scan::scan_live(*context.fs, c.scope, std::move(after), c.max_files + 1, false);
  auto page = co_await std::move(scanning);
  if (!page) co_return std::unexpected(errors::tool_error_from(std::move(page.error())));
  out.source = page->source == workspace::ListSource::Live ? "live" : "index";
  out.age = page->age;
  // Must come before the loop, which moves the paths out of the entries.
  if (!page->entries.empty()) out.scan_end = page->entries.back().path;
  for (Entry& e : page->entries) {
    // Folders have no text to search, and the comparison keeps the cursor's own file from being
    // listed twice.
    if (e.is_dir || !(e.path > c.cursor_path)) continue;
    out.candidates.push_back(Candidate{std::move(e.path), e.size});
  }
  out.cut = page->next_cursor.has_value();
  co_return out;
}

// What the concurrent readers share. Each holds a shared_ptr to it, so it lives as long as the
// last reader does.
struct Reads {
  std::shared_ptr<WorkspaceContext> context;
  std::vector<Candidate> files;
  std::uint64_t file_bytes = 0;
  std::vector<ReadOutcome> outcomes;  // one slot per file, written by its reader only
  std::atomic<std::size_t> next{0};
};

// Takes a permit for each file rather than for the whole batch, so other calls can get their turn
// between reads.
asio::awaitable<Result<std::string>> read_one(const WorkspaceContext& context, const Candidate& file,
                                              std::uint64_t file_bytes) {
  runtime::Semaphore::Permit permit = co_await context.backend_permits->acquire();
  auto path = workspace::path::parse(file.path);
  if (!path) co_return std::unexpected(std::move(path.error()));
  const std::uint64_t end = std::min(file.size, file_bytes);
  // An empty file is a successful read of no bytes, not a failure, and needs no request to
  // storage.
  if (end == 0) co_return std::string();
  auto reading = workspace::ops::read_range(*context.fs, std::move(*path), workspace::ops::ByteRange{0, end});
  auto bytes = co_await std::move(reading);
  co_return bytes;
}

asio::awaitable<bool> reader(std::shared_ptr<Reads> reads) {
  // The atomic increment hands each index to one reader. With three files and two readers, 0, 1
  // and 2 go out once each, and a reader that draws 3 or more ends.
  for (std::size_t i = reads->next++; i < reads->files.size(); i = reads->next++) {
    auto reading = read_one(*reads->context, reads->files[i], reads->file_bytes);
    auto bytes = co_await std::move(reading);
    reads->outcomes[i].path = reads->files[i].path;
    // On failure `bytes` stays empty, which match_outcomes counts as "backend".
    if (bytes) reads->outcomes[i].bytes = std::move(*bytes);
  }
  co_return true;
}

// Every selected file read, in selection order, at most `in_flight` at once.
asio::awaitable<std::vector<ReadOutcome>> read_all(std::shared_ptr<WorkspaceContext> context,
                                                   std::vector<Candidate> files, std::uint64_t file_bytes,
                                                   std::size_t in_flight) {
  auto reads = std::make_shared<Reads>();
  reads->context = std::move(context);
  reads->files = std::move(files);
  reads->file_bytes = file_bytes;
  // Sized before any reader starts, because a later resize could move the slots while they are
  // being written.
  reads->outcomes.resize(reads->files.size());
  // At least one worker even if in_flight is 0, and no more than there are files: 8 allowed and 3
  // files give 3, no files give none.
  const std::size_t workers_n = std::min(std::max<std::size_t>(in_flight, 1), reads->files.size());
  {
    // Dropping the tasks (the call abandoned) cancels the reads in flight.
    std::vector<runtime::Task<bool>> workers;
    workers.reserve(workers_n);
    for (std::size_t w = 0; w < workers_n; ++w) workers.push_back(runtime::spawn([reads]() { return reader(reads); }));
    // Once each worker has been waited for, no one writes to the slots and they can be moved out.
    for (auto& w : workers) {
      auto done = w.result();
      co_await std::move(done);
    }
  }
  // A reader that never finished its file leaves the slot without a path.
  for (std::size_t i = 0; i < reads->outcomes.size(); ++i) reads->outcomes[i].path = reads->files[i].path;
  co_return std::move(reads->outcomes);
}

}  // namespace

asio::awaitable<ToolOutcome> grep(std::shared_ptr<WorkspaceContext> context, Args args) {
  ToolResult<Checked> checked = check_args(*context, std::move(args));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const Checked& c = *checked;

  auto enumerating = enumerate(*context, c);
  ToolResult<Enumerated> found = co_await std::move(enumerating);
  if (!found) co_return std::unexpected(std::move(found.error()));

  const workspace::agent_config::Limits& limits = context->limits;
  std::function<bool(std::string_view)> glob_test;
  if (c.glob) glob_test = [&c](std::string_view path) { return workspace::glob::glob_match(*c.glob, path); };
  Selection selection =
      select_candidates(found->candidates, c.glob ? &glob_test : nullptr,
                        Budgets{limits.grep_file_bytes, limits.grep_total_bytes, c.max_files}, c.cursor_path,
                        found->scan_end, found->cut, zero_skips());
  // Counted here because the list is moved into read_all next.
  const std::uint64_t scanned = selection.selected.size();

  auto reading = read_all(context, std::move(selection.selected), limits.grep_file_bytes,
                          static_cast<std::size_t>(limits.backend_concurrency));
  std::vector<ReadOutcome> outcomes = co_await std::move(reading);
  // match_outcomes expects path order, which the cursor's comparison by path also rests on.
  std::stable_sort(outcomes.begin(), outcomes.end(),
                   [](const ReadOutcome& a, const ReadOutcome& b) { return a.path < b.path; });
  std::uint64_t bytes = 0;
  // Counts what was read, binary files included; a failed read adds 0.
  for (const ReadOutcome& o : outcomes) bytes += o.bytes ? o.bytes->size() : 0;

  Json skipped = std::move(selection.skipped);
  MatchPage page = match_outcomes(*c.regex, outcomes, c.context, c.limit, c.cursor_path, c.cursor_line,
                                  selection.last_scanned, selection.cut, skipped);

  Json index{{"state", "unavailable"}};
  if (const workspace::Mount* m = context->fs->find(c.scope.mount)) {
    auto looking = query::index_state(*context, *m);
    auto state = co_await std::move(looking);
    if (!state) co_return std::unexpected(std::move(state.error()));
    index = std::move(*state);
  }

  // Built before `data`, which moves the index, the matches and the counters away.
  std::string text = "source=" + std::string(found->source) + " index=" + json_text(index) +
                     " scanned=" + std::to_string(scanned) + " bytes=" + std::to_string(bytes) +
                     " skipped=" + json_text(skipped) + " cut=" + (page.cut ? "true" : "false") + "\n";
  for (std::size_t i = 0; i < page.matches.size(); ++i) {
    const Json& m = page.matches[i];
    // The header line already ends in a newline, so one goes only between matches and the last has
    // none after it.
    if (i > 0) text += '\n';
    text += m["path"].get_ref<const std::string&>() + ":" + std::to_string(m["line"].get<std::uint64_t>()) + ":" +
            m["text"].get_ref<const std::string&>();
  }
  if (page.capped) text += "\n[response size cap of 8 MiB reached; continue with cursor]";
  // "cursor" is null when the page was not cut, which tells the client there is no more to fetch.
  Json data{{"bytes", bytes},
            {"cursor", page.cut ? Json(encode_cursor(grep_cursor_text(page.cursor_path, page.cursor_line))) : Json()},
            {"cut", page.cut},
            {"index", std::move(index)},
            {"index_age", found->age ? Json(*found->age) : Json()},
            {"matches", std::move(page.matches)},
            {"scanned", scanned},
            {"skipped", std::move(skipped)},
            {"source", found->source}};
  co_return ToolOutput{std::move(text), std::nullopt, std::move(data)};
}

}  // namespace orvo::tools::grep
