#pragma once
// What a tool hands back: its output on success, its error object on failure.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "errors/errors.h"

namespace orvo::tools {

struct ToolOutput {
  std::string summary;
  std::optional<std::pair<std::string, std::string>> image;  // MIME type, base64 data
  nlohmann::json data;
  // Large data written straight as JSON text; when set, `data` is null.
  std::string data_json;
  // The summary already quoted as a JSON string, when the tool wrote it
  // beside `data_json`; the answer line then takes it as it stands.
  std::string summary_json;
};

// The data as a tree, whichever way the tool gave it.
inline nlohmann::json data_of(const ToolOutput& out) {
  return out.data_json.empty() ? out.data : nlohmann::json::parse(out.data_json);
}
using ToolOutcome = std::expected<ToolOutput, errors::ToolError>;

}  // namespace orvo::tools
