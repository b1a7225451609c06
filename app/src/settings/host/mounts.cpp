/*
 * Finds the connection a mount names, works out how the editor shows it, and reads a mount id back
 * out of an input's id. The functions work from their arguments and keep no state here.
 */
#include "settings/host/mounts.h"

#include "text/text.h"

namespace orvo::settings::host {

const profiles::Profile* unique_connection(const profiles::ProfileList& connections, std::string_view name) {
  const profiles::Profile* found = nullptr;
  for (const auto& p : connections) {
    if (p.name != name) continue;
    if (found) return nullptr;
    found = &p;
  }
  return found;
}

std::string connection_label(const profiles::Profile& connection) {
  return text::is_blank(connection.name) ? connection.bucket : connection.name;
}

std::string connection_button_label(const profiles::ProfileList& connections, std::string_view name) {
  for (const auto& p : connections) {
    if (p.name == name) return connection_label(p);
  }
  return "选择连接";
}

std::uint64_t name_seed(std::string_view name) {
  std::uint64_t h = 0;
  // Read as unsigned, so UTF-8 bytes above 127 add rather than subtract; overflow wraps modulo
  // 2^64. "ab" gives 97 * 16777619 + 98 = 1627429141.
  for (unsigned char c : name) h = h * 16777619u + c;
  return h;
}

providers::Avatar connection_avatar(const profiles::Profile& connection) {
  std::string key;
  if (!connection.icon) {
    key = std::string(providers::detect_from_endpoint(connection.endpoint));
  } else if (*connection.icon == "letter" || providers::preset(*connection.icon)) {
    key = *connection.icon;
  } else {
    // An icon that is neither "letter" nor a known preset falls back to the letter badge.
    key = "letter";
  }
  return providers::avatar(key, name_seed(connection.name), connection_label(connection));
}

std::uint8_t next_mode(std::uint8_t mode) { return mode >= 2 ? 0 : static_cast<std::uint8_t>(mode + 1); }

std::optional<MountInputId> parse_mount_input_id(std::string_view id) {
  if (!id.starts_with("mount-")) return std::nullopt;
  std::string_view rest = id.substr(6);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(0, dash);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + d cannot wrap.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // The field is a view into `id`, which must outlive the result. It may be empty or hold more
  // dashes: "mount-3-a-b" gives 3 and "a-b".
  return MountInputId{n, rest.substr(dash + 1)};
}

}  // namespace orvo::settings::host
