#pragma once
// What the settings view holds and emits besides its own fields: the
// editable form of an agent workspace, one agent activity row, and the
// request the view hands to the main window. The three conversions below
// are pure: the loading of the settings and the pages share them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "workspace/agent_config.h"

namespace orvo::settings {

namespace agent_config = workspace::agent_config;

// The limit as typed: its text (white space kept) and its multiplier, 1,
// 1024 (KiB) or 1048576 (MiB). Counts, seconds and concurrency keep unit 1.
struct LimitField {
  std::string text;
  std::uint64_t unit = 1;
  bool operator==(const LimitField&) const = default;
};

inline constexpr std::size_t kLimitCount = 7;

// One row of the limit table, in the fixed order of the form's fields.
struct LimitRow {
  const char* input_id;
  const char* label;
  const char* signature_key;
  bool bytes;
  std::uint64_t default_value;
};
extern const std::array<LimitRow, kLimitCount> kLimitRows;

struct MountForm {
  std::string name;
  std::string connection;  // a saved connection's name; empty when none was chosen
  std::string bucket;      // blank: the connection's own bucket
  std::string prefix;
  std::uint64_t id = 0;     // unique within its form, not its position
  std::uint8_t mode = 0;    // 0 read, 1 write, 2 full
  bool operator==(const MountForm&) const = default;
};

struct WorkspaceForm {
  std::string name;  // as typed, untrimmed
  std::vector<MountForm> mounts;
  std::array<LimitField, kLimitCount> limits;
  std::string saved_signature;           // empty for one never stored
  std::optional<std::string> saved_name;  // absent for one never stored
  // Given when the form is made, never reused in one view: what a delete
  // confirmed for a form never stored finds it by.
  std::uint64_t serial = 0;
  bool operator==(const WorkspaceForm&) const = default;
};

struct AuditRow {
  std::string client;
  std::string tool;
  std::string paths;
  std::string result;
  std::vector<std::string> trash;
  std::int64_t at = 0;
  bool operator==(const AuditRow&) const = default;
};

// Entries whose original place was taken, waiting for "恢复为副本", in
// their restore order, each with the copy name offered; never empty.
struct RestoreConflict {
  struct Item {
    std::string entry;
    std::string suggested;
    bool operator==(const Item&) const = default;
  };
  std::vector<Item> items;
  bool operator==(const RestoreConflict&) const = default;
};

// What the view asks the main window to carry out; it exists only as an
// event of the view, delivered after the update that emitted it.
struct SaveWorkspace {
  agent_config::Workspace workspace;
  std::optional<std::string> previous_name;
  bool operator==(const SaveWorkspace&) const = default;
};
struct DeleteWorkspace {
  std::string name;
  bool operator==(const DeleteWorkspace&) const = default;
};
// The row as drawn: its position and, so a list changed meanwhile cannot
// send the flip to another connection, the connection's name as stored and
// its storage identity (profiles::storage_identity).
struct SetSharedThumbnails {
  std::size_t index = 0;
  bool enabled = false;
  std::string name;
  std::string identity;
  bool operator==(const SetSharedThumbnails&) const = default;
};
// Every trash entry of one activity row, restored one after another in one
// task: a folder's delete trashes each of its objects and its marker, and
// bringing back only one of them would leave the rest to be emptied.
struct RestoreItem {
  std::string workspace;
  std::vector<std::string> entries;
  bool as_copy = false;
  bool operator==(const RestoreItem&) const = default;
};
using HostRequest = std::variant<SaveWorkspace, DeleteWorkspace, SetSharedThumbnails, RestoreItem>;

// The label of a mode byte: 只读, 可写, 完全.
const char* mode_label(std::uint8_t mode);
std::uint8_t mode_byte(agent_config::MountMode mode);

namespace host {

using settings::HostRequest;
using settings::LimitField;
using settings::MountForm;
using settings::WorkspaceForm;

// MiB when n is a whole non-zero number of them, else KiB likewise, else bytes.
LimitField bytes_to_field(std::uint64_t n);
// The seven fields in table order: the byte sizes through bytes_to_field,
// the rest as decimal text with unit 1.
std::array<LimitField, kLimitCount> limits_to_fields(const agent_config::Limits& limits);
// Name, mounts and limits as one text; a form has unsaved changes exactly
// when this differs from its saved signature.
std::string form_signature(const WorkspaceForm& form);

}  // namespace host
}  // namespace orvo::settings
