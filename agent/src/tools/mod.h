#pragma once
// The small helpers every tool shares: required arguments, the page limit,
// the cursor token and the one-line summary of a result.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tools/output.h"
#include "errors/errors.h"
#include "workspace/path.h"

namespace orvo::tools {

template <class T>
using ToolResult = std::expected<T, errors::ToolError>;

// The text, or InvalidArgument "missing <name>". An empty text is present.
ToolResult<std::string> require_arg(std::optional<std::string> arg, std::string_view name);

// Page size of the listing tools: 200 by default, else 1..=1000.
ToolResult<std::uint64_t> page_limit(std::optional<std::uint64_t> limit);

// Canonical unpadded base64url of the cursor text.
std::string encode_cursor(std::string_view text);
// No argument: no cursor. A token that is not canonical unpadded base64url
// or not UTF-8: InvalidArgument "invalid cursor".
ToolResult<std::optional<std::string>> decode_cursor(const std::optional<std::string>& token);

// "/" for the workspace root, else "/<mount>/<rest>".
std::string path_text(const workspace::ParsedPath& path);

// Compact JSON of a value; bad UTF-8 is replaced rather than thrown on.
std::string json_text(const nlohmann::json& value);

// The output of stat, write, edit, mkdir, share and the job tools, and of
// read's image and binary answers: the text is chosen by the data's members.
ToolOutput summary_text(nlohmann::json data);

}  // namespace orvo::tools
