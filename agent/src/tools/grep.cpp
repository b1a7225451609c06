#include "tools/grep.h"

#include <algorithm>
#include <set>

#include "tools/content.h"

namespace orvo::tools::grep {
namespace {

using Json = nlohmann::json;

void bump(Json& skipped, const char* reason) { skipped[reason] = skipped[reason].get<std::uint64_t>() + 1; }

// Lines split at "\n", a "\r" before it dropped; a final terminator starts
// no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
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

std::optional<std::pair<std::string, std::uint64_t>> parse_grep_cursor(std::string_view text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return std::pair{v[0].get<std::string>(), v[1].get<std::uint64_t>()};
}

errors::ToolError grep_cursor_error() { return errors::error_object("InvalidArgument", "invalid grep cursor"); }

errors::ToolError grep_cursor_path_error() { return grep_cursor_error(); }

std::string grep_cursor_text(std::string_view path, std::uint64_t line) {
  return "[" + json_text(Json(std::string(path))) + "," + std::to_string(line) + "]";
}

ToolResult<std::unique_ptr<RE2>> compile_pattern(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  // RE2 gives the compiled program about two thirds of max_mem; the rest
  // bounds the lazy DFA, which falls back to the linear NFA when full.
  options.set_max_mem(std::int64_t{3} << 20);
  auto regex = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) return std::unexpected(errors::error_object("InvalidArgument", "invalid or oversized regex"));
  return regex;
}

Json zero_skips() { return Json{{"backend", 0}, {"binary", 0}, {"budget", 0}, {"glob", 0}, {"too_large", 0}}; }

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
  if (!stopped && scan_end > last_scanned) last_scanned = scan_end;
  s.last_scanned = std::move(last_scanned);
  return s;
}

std::string capped_line(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return std::string(line);
  std::size_t end = kMaxLineBytes;
  // Back up to the start of a character so the cut text stays UTF-8.
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return std::string(line.substr(0, end)) + "\u2026[line cut: " + std::to_string(line.size()) + " bytes]";
}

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
      if (page.matches.size() >= limit) {
        page.cut = true;
        stop = true;
        break;
      }
      std::set<std::size_t> window;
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
      std::size_t cost = json_text(match).size() + outcome.path.size() + match["text"].get_ref<const std::string&>().size() + 24;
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
  if (page.matches.size() < limit && !page.capped) {
    page.cursor_path = last_scanned;
    page.cursor_line = 0;
  }
  return page;
}

}  // namespace orvo::tools::grep
