#pragma once
// agent.json: the coding-agent workspaces, each a name, mounts (a prefix of
// a bucket reached through a saved connection, with an access mode) and the
// limits of one agent session. The desktop program reads and writes it; the
// tool server reads it at start-up and again whenever it (or profiles.json)
// changes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "error/error.h"
#include "profiles/profile.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::agent_config {

using MountMode = workspace::MountMode;

struct MountConfig {
  std::string name;
  std::string profile;  // a saved profile's `name`, compared exactly
  std::string bucket;   // blank: the profile's own bucket
  std::string prefix;
  MountMode mode = MountMode::Read;
  bool operator==(const MountConfig&) const = default;
};

struct Limits {
  std::uint64_t max_read_bytes = 262144;
  std::uint64_t grep_file_bytes = 262144;
  std::uint64_t grep_total_bytes = 16777216;
  std::uint64_t grep_files = 1000;
  std::uint64_t rm_objects = 1000;
  std::uint64_t max_share_ttl = 86400;  // seconds
  std::uint64_t backend_concurrency = 8;
  bool operator==(const Limits&) const = default;
};

struct Workspace {
  std::string name;
  std::vector<MountConfig> mounts;
  Limits limits;
  bool operator==(const Workspace&) const = default;
};

struct Config {
  std::vector<Workspace> workspaces;
  bool operator==(const Config&) const = default;
};

// agent.json in the configuration folder through read_file.
Result<Config> load();
// A missing file or folder gives an empty Config. Errors: "reading {path}"
// over the system's error, "parsing {path}" over the reader's error with its
// line and column.
Result<Config> read_file(const std::filesystem::path& path);
// agent.json in the configuration folder through write_file.
Result<void> save(const Config& config);
// Checks every workspace's limits (the first failing rule's text), then
// replaces the file through "agent.json.{pid}.{nanos}.tmp". I/O errors come
// without a context. Saves within one process never overlap.
Result<void> write_file(const Config& config, const std::filesystem::path& path);
// load, `change`, save as one step under the process-wide save lock, so two
// edits made at once cannot lose one. Returns the saved Config.
Result<Config> modify(const std::function<Result<void>(Config&)>& change);

// The written form: two-space indentation, every member, no final newline.
std::string to_json(const Config& config);

// Replaces every workspace of the same name by `workspace`, placed last.
Result<void> upsert_workspace(Config& config, Workspace workspace);
// The one workspace named exactly `name`.
Result<const Workspace*> find_workspace(const Config& config, std::string_view name);
Result<void> validate_limits(const Limits& limits);
// Checks the limits, resolves each mount's profile by exact name and builds
// the mount table with workspace::validate_mounts (no limiter).
Result<workspace::WorkspaceFs> build_workspace_mounts(const Workspace& workspace, const profiles::ProfileList& profiles,
                                                db::Database db);

// For each mount in order, the one saved profile its "profile" names, or
// none when no profile or several have that name.
std::vector<std::optional<profiles::Profile>> mount_profiles(const Workspace& workspace,
                                                             const profiles::ProfileList& profiles);

// A workspace's mounts while a session runs: those whose profile
// (`resolved`, as mount_profiles gives) is there make the table; the others
// are left out and named in `unavailable` with the reason an agent reads,
// so the rest of the workspace goes on working.
struct AvailableMounts {
  workspace::WorkspaceFs fs;
  std::map<std::string, std::string> unavailable;  // mount name -> why
};
Result<AvailableMounts> build_available_mounts(const Workspace& workspace,
                                               const std::vector<std::optional<profiles::Profile>>& resolved,
                                               db::Database db);

}  // namespace orvo::workspace::agent_config
