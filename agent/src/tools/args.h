#pragma once
// The one record every tool reads its arguments from: the union of all the
// tools' arguments, each optional. The reader is strict (unknown key, wrong
// JSON type, negative count: failure) and applies no defaults.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "error/error.h"
#include "errors/errors.h"

namespace orvo::tools {

struct Args {
  std::optional<std::string> path;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> cursor;
  std::optional<std::size_t> limit;
  std::optional<std::size_t> depth;
  std::optional<bool> fresh;
  std::optional<std::size_t> offset;
  std::optional<std::string> content;
  std::optional<std::string> if_match;
  std::optional<bool> overwrite;
  std::optional<std::string> old;
  std::optional<std::string> new_;  // "new"
  std::optional<bool> replace_all;
  std::optional<std::string> pattern;
  std::optional<std::string> query;
  std::optional<std::string> glob;
  std::optional<std::size_t> context;
  std::optional<std::size_t> max_files;
  std::optional<bool> recursive;
  std::optional<std::size_t> expect_count;
  std::optional<bool> dry_run;
  std::optional<std::uint64_t> ttl;
  std::optional<std::string> id;
  std::optional<std::string> action;

  bool operator==(const Args&) const = default;
};

// The 25 accepted names, in record order.
inline constexpr const char* kArgNames[] = {
    "path",    "from",        "to",      "cursor",  "limit",     "depth",     "fresh",        "offset",  "content",
    "if_match", "overwrite",  "old",     "new",     "replace_all", "pattern", "query",        "glob",    "context",
    "max_files", "recursive", "expect_count", "dry_run", "ttl",   "id",        "action"};

// Numbers must come from parsed JSON text: a count is accepted only as an
// unsigned integer as the parser read it, so -0, 1e3 and 10.0 are refused.
Result<Args> parse_args(nlohmann::json value);

// A record goes on; any failure becomes InvalidArgument "invalid tool arguments".
std::expected<Args, errors::ToolError> args_error(Result<Args> parsed);

}  // namespace orvo::tools
