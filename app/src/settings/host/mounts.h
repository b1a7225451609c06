#pragma once
// The mount editor without a display: finding a mount's connection, its
// label and badge, and the mode cycle.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profiles/profile.h"
#include "profiles/providers.h"

namespace orvo::settings::host {

// The one connection named exactly `name`; null when none or several are.
const profiles::Profile* unique_connection(const profiles::ProfileList& connections, std::string_view name);
// The connection's name, or its bucket when the name is blank.
std::string connection_label(const profiles::Profile& connection);
// The connection button: the label of the first connection named exactly
// `name`, else "选择连接".
std::string connection_button_label(const profiles::ProfileList& connections, std::string_view name);
// The badge's colour seed: the name's bytes folded as h * 16777619 + byte.
std::uint64_t name_seed(std::string_view name);
// The badge of a connection in the drop-down.
providers::Avatar connection_avatar(const profiles::Profile& connection);
// 只读 → 可写 → 完全 → 只读.
std::uint8_t next_mode(std::uint8_t mode);

// "mount-{id}-{field}" read back: the id (decimal, one leading "+" allowed,
// 64 bits) and the field after it; none for any other shape.
struct MountInputId {
  std::uint64_t mount = 0;
  std::string_view field;
};
std::optional<MountInputId> parse_mount_input_id(std::string_view id);

}  // namespace orvo::settings::host
