#pragma once
// A workspace's validated mount table: the shared core of the agent's
// virtual tree "/<mount>/<key>", used by the tool server and by the desktop's
// restore from an agent's trash.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "error/error.h"
#include "profiles/profile.h"
#include "runtime/semaphore.h"
#include "storage/client.h"
#include "vfs/error.h"
#include "vfs/path.h"

namespace orvo::vfs {

// What an agent may do in a mount. This module stores it; the tool server
// enforces it.
enum class MountMode { Read, Write, Full };

struct ResolvedMount {
  std::string name;          // first segment of every workspace path into the mount
  profiles::Profile profile;  // the saved connection the mount names
  std::string bucket;        // override; blank means the profile's bucket
  std::string prefix;        // as configured; see path::dir_prefix
  MountMode mode = MountMode::Read;
};

// The storage clients of a workspace, built on first use. Mounts share a
// client only when identity, credentials and addressing style all match, so
// a read-only key and an admin key on one bucket never swap.
struct ClientCache {
  std::mutex mu;
  std::map<std::string, storage::StorageClient> clients;
};

// The workspace file system. The mount table never changes after
// validate_mounts; copies share the client cache, the database handle and
// the limiter.
struct WorkspaceFs {
  std::vector<ResolvedMount> mounts;  // configuration order, unique names
  std::shared_ptr<runtime::Semaphore> limiter;  // tool server only
  db::Database db;  // empty when the database could not be opened
  std::shared_ptr<ClientCache> cache = std::make_shared<ClientCache>();

  const ResolvedMount* find(std::string_view name) const;
};

// Endpoint, region, bucket (the trimmed override when not blank) and root,
// joined by the profile rule.
std::string storage_identity(const ResolvedMount& mount);

// The mount table, checked in order: "invalid mount name", a parse error of
// the name, "mount name must be NFC", a parse error of the prefix,
// "duplicate mount".
Result<WorkspaceFs> validate_mounts(std::vector<ResolvedMount> mounts,
                                    std::shared_ptr<runtime::Semaphore> limiter, db::Database db);

// The mount's client from the cache, built with checksums off on first use.
// A build error is returned and nothing is cached.
Result<storage::StorageClient> open_mount_operators(const WorkspaceFs& fs, const ResolvedMount& mount);

struct TrashLocation {
  std::string mount;
  std::string key;
  bool operator==(const TrashLocation&) const = default;
};

// A trash location given as a workspace path or as a storage key.
// Errors: VfsError InvalidPath or OutsideWorkspace.
Result<TrashLocation> resolve_path(const WorkspaceFs& fs, std::string_view location);

}  // namespace orvo::vfs
