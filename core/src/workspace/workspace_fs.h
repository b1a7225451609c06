#pragma once
// WorkspaceFs, a workspace's validated mount table: the shared core of the
// agent's virtual tree "/<mount>/<key>", used by the tool server and by the
// desktop's restore from an agent's trash.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "error/error.h"
#include "objects/namespace.h"
#include "profiles/profile.h"
#include "runtime/guarded.h"
#include "runtime/semaphore.h"
#include "storage/client.h"
#include "workspace/error.h"
#include "workspace/path.h"

namespace orvo::workspace {

// What an agent may do in a mount. This module stores it; the tool server
// enforces it.
enum class MountMode { Read, Write, Full };

struct Mount {
  std::string name;          // first segment of every workspace path into the mount
  profiles::Profile profile;  // the saved connection the mount names
  std::string bucket;        // override; blank means the profile's bucket
  std::string prefix;        // as configured; see path::dir_prefix
  MountMode mode = MountMode::Read;
};
using ResolvedMount = Mount;

// What a loaded name index of one namespace was built from.
struct NameIndexStamp {
  std::int64_t generation = 0;
  std::int64_t indexed_at = 0;     // Unix seconds, 0 when never indexed
  std::int64_t latest_change = 0;  // 0 when the journal has no row
  std::chrono::steady_clock::time_point loaded_at;
};

// By namespace key text.
using NameIndexStamps = runtime::Guarded<std::map<std::string, NameIndexStamp>>;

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
  std::shared_ptr<NameIndexStamps> name_index = std::make_shared<NameIndexStamps>();
  std::shared_ptr<runtime::Semaphore> limiter;  // tool server only
  db::Database db;  // empty when the database could not be opened
  std::shared_ptr<ClientCache> cache = std::make_shared<ClientCache>();
  // Objects in flight of the background jobs; the set-up overwrites it with
  // the workspace's limit.
  unsigned backend_concurrency = 8;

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

// At most n storage requests in flight across every client of the
// workspace, those already cached and those built later. Call it before the
// handle is shared. Fails on 0 ("concurrency must be positive") and then
// leaves the handle unchanged.
Result<void> set_backend_concurrency(WorkspaceFs& fs, unsigned n);

// Every mount, sorted by name in byte order.
std::vector<const Mount*> list_mounts(const WorkspaceFs& fs);

struct ResolvedPath {
  const Mount* mount = nullptr;
  storage::StorageClient client;
  std::string key;  // relative to the client's root
};

// The mount, its client and the storage key of a parsed path, after the
// mode check; no storage request. Errors: VfsError OutsideWorkspace (also
// for the workspace root), ReadOnly (needs_write on a read mount, needs_full
// on a mount that is not full), InvalidPath (key over 1024 bytes), client
// build errors.
Result<ResolvedPath> resolve_for_access(const WorkspaceFs& fs, const ParsedPath& path, bool needs_write,
                                        bool needs_full);

// The trash folders ("<mount prefix>.tavik-trash/", relative to the storage
// root) of the mounts that reach the storage `identity`, without repeats:
// what the index runs of that storage keep out of the index and expire.
std::vector<std::string> mount_trash_folders(const std::vector<ResolvedMount>& mounts, std::string_view identity);
// The same for the mounts agent.json holds now, each over the saved profile
// it names; a mount whose profile is missing or ambiguous is left out, and an
// unreadable agent.json gives none (logged).
std::vector<std::string> configured_trash_folders(std::string_view identity);

// The objects-layer handle of a resolved path's mount: its client, its
// namespace, its directory prefix, the workspace's database and job width.
objects::Namespace namespace_of(const WorkspaceFs& fs, const ResolvedPath& resolved);

// Whether two mounts show some of the same objects: one storage identity,
// and one directory prefix starting with the other.
bool mounts_overlap(const Mount& a, const Mount& b);

struct TrashLocation {
  std::string mount;
  std::string key;
  bool operator==(const TrashLocation&) const = default;
};

// A trash location given as a workspace path or as a storage key.
// Errors: VfsError InvalidPath or OutsideWorkspace.
Result<TrashLocation> resolve_path(const WorkspaceFs& fs, std::string_view location);

}  // namespace orvo::workspace
