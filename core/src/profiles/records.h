#pragma once
// The desktop shell's saved-connection records and their JSON mapping on the
// strict reader: the value readers they share with other stored records, the
// sort order and the saved-connection list, and the pretty form the shell
// state is written in. Each reader stops at its first error and gives no
// partial record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "profiles/strict_json.h"

namespace orvo::profiles {

// Sort order of the connection list; written and read by name.
enum class SortMode : std::uint8_t { Manual = 0, Name = 1, Recent = 2, Usage = 3 };

// "Manual", "Name", "Recent", "Usage".
std::string_view sort_mode_name(SortMode mode);

// One saved connection as the shell knows it.
struct SavedConnection {
  std::uint64_t id = 0;
  std::string ns;  // "namespace" in the file: the profile's storage identity
  std::uint64_t last_used = 0;  // Unix seconds; 0 = never

  bool operator==(const SavedConnection&) const = default;
};

// The installer entry of a release manifest, for copies that an installer
// manages: its file name, SHA-256 text, size and Base64 signature.
struct InstallerEntry {
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  std::string signature;

  bool operator==(const InstallerEntry&) const = default;
};

}  // namespace orvo::profiles

namespace orvo::profiles::json {

// Value readers: an unsigned 64-bit integer, true or false, a string.
std::expected<std::uint64_t, Error> read_u64(const Node& node);
std::expected<bool, Error> read_bool(const Node& node);
std::expected<std::string, Error> read_string(const Node& node);

// "Recent" or {"Recent": null}.
std::expected<SortMode, Error> read_sort_mode(const Node& node);

// An array of connections, each an object ("id", "namespace", "last_used",
// other members skipped) or an array of those three values.
std::expected<std::vector<SavedConnection>, Error> read_connections(const Node& node);

// The optional installer entry: null gives none; an object ("file",
// "sha256", "size", "signature", other members skipped) or an array of
// those four values.
std::expected<std::optional<InstallerEntry>, Error> read_installer_entry(const Node& node);

// The pretty form of configuration files: two-space indentation, ": "
// between key and value, non-ASCII text as raw UTF-8, control characters
// escaped, no final line break. Bad UTF-8 is replaced, never thrown on.
std::string pretty(const nlohmann::ordered_json& value);

// {"id", "namespace", "last_used"} in that order.
nlohmann::ordered_json connection_json(const SavedConnection& connection);

}  // namespace orvo::profiles::json
