#pragma once
// The protocol decisions the MCP session makes from what a client sends.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::server {

// One of the five versions this server knows, compared as whole texts.
bool is_known_protocol_version(std::string_view version);
// Present and not below "2026-07-28" in byte order.
bool protocol_at_least_2026_07_28(std::optional<std::string_view> version);
// The capabilities carry an extensions map holding the tasks extension.
bool client_supports_tasks(const nlohmann::json* capabilities);

}  // namespace orvo::server
