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
};
using ToolOutcome = std::expected<ToolOutput, errors::ToolError>;

}  // namespace orvo::tools
