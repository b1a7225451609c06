#pragma once
// What a tool hands back: its output on success, its error object on failure.

#include <expected>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>

#include "errors/errors.h"

namespace orvo::tools {

struct ToolOutput {
  std::string summary;
  std::optional<std::pair<std::string, std::string>> image;  // MIME type, base64 data
  nlohmann::json data;
  // Large data written straight as JSON text; when set, `data` is null.
  // Its text is `data_json` followed by the pieces of `data_json_more`, so a
  // tool need not copy a long part into one string.
  std::string data_json;
  std::vector<std::string> data_json_more;
  // The summary already quoted as a JSON string, when the tool wrote it
  // beside `data_json`; the answer line then takes it as it stands.
  std::string summary_json;
};

// The data as a tree, whichever way the tool gave it.
inline nlohmann::json data_of(const ToolOutput& out) {
  if (out.data_json.empty()) return out.data;
  std::string text = out.data_json;
  for (const std::string& more : out.data_json_more) text += more;
  return nlohmann::json::parse(text);
}
using ToolOutcome = std::expected<ToolOutput, errors::ToolError>;

}  // namespace orvo::tools
