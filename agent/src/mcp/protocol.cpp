/*
 * Stateless checks on the protocol version and capabilities a client declares.
 */
#include "mcp/protocol.h"

#include <array>

namespace orvo::server {

bool is_known_protocol_version(std::string_view version) {
  constexpr std::array<std::string_view, 5> kKnown = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                      "2026-07-28"};
  for (std::string_view known : kKnown) {
    if (version == known) return true;
  }
  return false;
}

bool protocol_at_least_2026_07_28(std::optional<std::string_view> version) {
  // Dates in this form sort as text in time order; other text is compared too, so "draft" passes.
  return version && *version >= std::string_view("2026-07-28");
}

bool client_supports_tasks(const nlohmann::json* capabilities) {
  if (capabilities == nullptr || !capabilities->is_object()) return false;
  auto extensions = capabilities->find("extensions");
  // Only the key's presence counts, so even a null value under it passes.
  return extensions != capabilities->end() && extensions->is_object() &&
         extensions->contains("io.modelcontextprotocol/tasks");
}

}  // namespace orvo::server
