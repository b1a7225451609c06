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
#include <utility>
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

// The compact form of the records a migration row stores (its options and
// preview): no white space anywhere, members in the caller's order. Each
// field writer appends one member: a comma unless it is the first, the key,
// a colon and the value; an absent optional value is written null, never
// left out. end() closes the object. Strings are escaped as in the pretty
// form (bad UTF-8 replaced); numbers take the shortest text that reads back
// to the same double, a whole number keeping ".0" and a value that is not
// finite written null.
class CompactObject {
 public:
  // Appends "{" to `out`, which must outlive the writer.
  explicit CompactObject(std::string& out);

  CompactObject& boolean(std::string_view key, bool value);
  CompactObject& unsigned_integer(std::string_view key, std::uint64_t value);
  CompactObject& number(std::string_view key, double value);
  CompactObject& string(std::string_view key, std::string_view value);
  CompactObject& optional_number(std::string_view key, std::optional<double> value);
  CompactObject& optional_string(std::string_view key, const std::optional<std::string>& value);
  CompactObject& optional_unsigned(std::string_view key, std::optional<std::uint64_t> value);
  // "rates": {"name", "egress_per_gb", "requests_per_thousand"}.
  CompactObject& rates(std::string_view name, double egress_per_gb, double requests_per_thousand);
  // "conflict_sample": an array of keys.
  CompactObject& conflict_sample(const std::vector<std::string>& keys);
  // "rejected_sample": an array of [key, reason] pairs.
  CompactObject& rejected_sample(const std::vector<std::pair<std::string, std::string>>& pairs);
  // Appends "}".
  void end();

 private:
  void key(std::string_view name);
  std::string& out_;
  bool first_ = true;
};

// The pieces of the compact form, for values outside an object.
void append_compact_string(std::string& out, std::string_view text);
void append_compact_number(std::string& out, double value);
void append_compact_strings(std::string& out, const std::vector<std::string>& texts);

}  // namespace orvo::profiles::json
