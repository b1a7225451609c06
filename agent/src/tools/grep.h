#pragma once
// The grep tool: a regular expression over the text of the stored files
// below one workspace path, within the workspace's file, byte and
// concurrency budgets, paged by a cursor naming the last path scanned.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <boost/asio/awaitable.hpp>

#include "tools/args.h"
#include "tools/context.h"
#include "tools/mod.h"

namespace orvo::tools::grep {

// A JSON pair of a string and an unsigned 64-bit integer.
std::optional<std::pair<std::string, std::uint64_t>> parse_grep_cursor(std::string_view text);
errors::ToolError grep_cursor_error();
// The cursor's path did not parse as a workspace path.
errors::ToolError grep_cursor_path_error();
// The compact text of a cursor: ["<path>",<line>].
std::string grep_cursor_text(std::string_view path, std::uint64_t line);

// RE2 bounds the compiled program, not its parse, which for Unicode classes
// takes tens of kB each: a longer pattern is refused before RE2 sees it.
inline constexpr std::size_t kMaxPatternBytes = 1024;

// Linear-time matching with the compiled program bounded to 2 MiB; any
// failure, a pattern over kMaxPatternBytes included, is InvalidArgument
// "invalid or oversized regex".
ToolResult<std::unique_ptr<RE2>> compile_pattern(std::string_view pattern);

struct Candidate {
  std::string path;
  std::uint64_t size = 0;
};

struct Budgets {
  std::uint64_t file_bytes = 0;   // grep_file_bytes
  std::uint64_t total_bytes = 0;  // grep_total_bytes
  std::uint64_t max_files = 0;
};

struct Selection {
  std::vector<Candidate> selected;
  std::string last_scanned;
  bool cut = false;
  nlohmann::json skipped;  // all five counters
};

nlohmann::json zero_skips();

// The files to read, in candidate order, and the skip counts of the others.
// `glob` tells whether a whole path passes the optional workspace glob.
Selection select_candidates(const std::vector<Candidate>& candidates,
                            const std::function<bool(std::string_view)>* glob, const Budgets& budgets,
                            std::string last_scanned, const std::string& scan_end, bool cut, nlohmann::json skipped);

// One read's result: the bytes, or none when the read failed.
struct ReadOutcome {
  std::string path;
  std::optional<std::string> bytes;
};

struct MatchPage {
  nlohmann::json matches = nlohmann::json::array();
  bool cut = false;
  std::string cursor_path;
  std::uint64_t cursor_line = 0;
  bool capped = false;  // stopped by the response size cap
};

// Longest line text returned; a longer one is cut and marked.
inline constexpr std::size_t kMaxLineBytes = 4096;
// What the matches and their text may take of one response.
inline constexpr std::size_t kMaxResponseBytes = 8u << 20;

std::string capped_line(std::string_view line);

// Matches in path order; `outcomes` must already be sorted by path.
// Updates the skip counters for failed and binary reads.
MatchPage match_outcomes(const RE2& regex, const std::vector<ReadOutcome>& outcomes, std::size_t context,
                         std::size_t limit, const std::string& cursor_path, std::uint64_t cursor_line,
                         const std::string& last_scanned, bool cut, nlohmann::json& skipped);

// The tool: argument checks, enumeration under one backend permit, the
// budgets, reads with at most backend_concurrency in flight, matching.
boost::asio::awaitable<ToolOutcome> grep(std::shared_ptr<WorkspaceContext> context, Args args);

}  // namespace orvo::tools::grep
