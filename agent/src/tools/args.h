#pragma once
// The one record every tool reads its arguments from: the union of all the
// tools' arguments, each optional. The reader is strict (unknown key, wrong
// JSON type, negative count: failure) and applies no defaults.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

// Each member's type is the JSON kind its value takes: a string, an
// unsigned integer or a boolean.
using ArgMember = std::variant<std::optional<std::string> Args::*, std::optional<std::uint64_t> Args::*,
                               std::optional<bool> Args::*>;

// One accepted argument: its JSON name, the member it fills and what the
// catalogue says of it where a tool says nothing of its own.
struct ArgSpec {
  std::string_view name;
  ArgMember member;
  std::string_view description;
};

// Every accepted argument, in record order.
std::span<const ArgSpec> arg_specs();

// "string", "integer" or "boolean": the JSON Schema type of the argument.
const char* json_type(const ArgSpec& arg);

// Numbers must come from parsed JSON text: a count is accepted only as an
// unsigned integer as the parser read it, so -0, 1e3 and 10.0 are refused.
Result<Args> parse_args(nlohmann::json value);

// A record goes on; any failure becomes InvalidArgument "invalid tool arguments".
std::expected<Args, errors::ToolError> args_error(Result<Args> parsed);

}  // namespace orvo::tools
