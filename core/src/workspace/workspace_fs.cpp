/*
 * Turns mounts and paths into what storage operations need: a mount, a client and a key.
 * validate_mounts builds the WorkspaceFs that the other functions read; resolve_for_access then
 * checks the mode, takes a client from open_mount_operators and computes the key. storage_identity
 * ties these together, as it starts the client cache key, names the namespace and decides which
 * mounts share a storage. The client cache is shared state behind its own mutex. Trash locations
 * take a separate way, through resolve_path.
 */
#include "workspace/workspace_fs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "storage/build.h"
#include "text/text.h"
#include "workspace/agent_config.h"

namespace orvo::workspace {

// Exact byte comparison. The pointer leads into `mounts`, so it is good only while this
// WorkspaceFs lives and the vector does not change; ResolvedPath carries the same pointer.
const ResolvedMount* WorkspaceFs::find(std::string_view name) const {
  for (const auto& m : mounts) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string storage_identity(const ResolvedMount& mount) {
  const std::string_view bucket = text::trim_white_space(mount.bucket);
  const auto& p = mount.profile;
  // A mount's own bucket wins over the profile's; one of only white space counts as not set.
  return profiles::storage_identity(p.endpoint, p.region, bucket.empty() ? std::string_view(p.bucket) : bucket,
                                    p.root);
}

Result<storage::StorageClient> open_mount_operators(const WorkspaceFs& fs, const ResolvedMount& mount) {
  profiles::Profile profile = mount.profile;
  if (const auto b = text::trim_white_space(mount.bucket); !b.empty()) profile.bucket = std::string(b);
  // Everything the client is built from beyond the identity: two mounts on
  // one bucket with different keys get two clients. Kept in memory only.
  std::string key = storage_identity(mount);
  // The NUL bytes keep neighbouring fields apart: without them the pairs "ab", "c" and "a", "bc"
  // would give one key, and one mount would get the other's client.
  key += '\0';
  key += text::trim_white_space(profile.access_key_id);
  key += '\0';
  key += text::trim_white_space(profile.secret_access_key);
  key += '\0';
  key += profile.virtual_host_style ? '1' : '0';
  // Held from the lookup to the insert, so two callers with the same key do not both build a
  // client. A failed build is not stored, and the next call tries again.
  std::lock_guard lock(fs.cache->mu);
  if (auto it = fs.cache->clients.find(key); it != fs.cache->clients.end()) return it->second;
  auto client = storage::build_operator(profile, false);
  if (!client) return client;
  // Every client of the workspace draws on the one request budget.
  if (fs.limiter) client = client->with_request_limit(fs.limiter);
  fs.cache->clients.emplace(std::move(key), *client);
  return client;
}

Result<void> set_backend_concurrency(WorkspaceFs& fs, unsigned n) {
  if (n == 0) return orvo::fail("concurrency must be positive");
  auto limit = std::make_shared<runtime::Semaphore>(n);
  {
    std::lock_guard lock(fs.cache->mu);
    // Cached clients are switched here and later ones pick up `fs.limiter`; doing only one of the
    // two would leave old and new clients on separate budgets.
    for (auto& [key, client] : fs.cache->clients) client = client.with_request_limit(limit);
  }
  fs.limiter = std::move(limit);
  fs.backend_concurrency = n;
  return {};
}

std::vector<const Mount*> list_mounts(const WorkspaceFs& fs) {
  std::vector<const Mount*> out;
  out.reserve(fs.mounts.size());
  for (const auto& m : fs.mounts) out.push_back(&m);
  std::sort(out.begin(), out.end(), [](const Mount* a, const Mount* b) { return a->name < b->name; });
  return out;
}

// The mode is checked before a client is built, so a refused access opens nothing. A mode that is
// neither Read nor Full passes `needs_write` but fails `needs_full`. A path without a mount, such
// as the workspace root, is OutsideWorkspace.
Result<ResolvedPath> resolve_for_access(const WorkspaceFs& fs, const ParsedPath& path, bool needs_write,
                                        bool needs_full) {
  const Mount* mount = path.mount.empty() ? nullptr : fs.find(path.mount);
  if (mount == nullptr) return fail(VfsError::Kind::OutsideWorkspace);
  if (needs_write && mount->mode == MountMode::Read) return fail(VfsError::Kind::ReadOnly);
  if (needs_full && mount->mode != MountMode::Full) return fail(VfsError::Kind::ReadOnly);
  auto client = open_mount_operators(fs, *mount);
  if (!client) return std::unexpected(std::move(client.error()));
  auto key = path::storage_key(*mount, path);
  if (!key) return std::unexpected(std::move(key.error()));
  return ResolvedPath{mount, std::move(*client), std::move(*key)};
}

std::vector<std::string> mount_trash_folders(const std::vector<ResolvedMount>& mounts, std::string_view identity) {
  std::vector<std::string> out;
  for (const auto& m : mounts) {
    if (storage_identity(m) != identity) continue;
    std::string folder = objects::trash_folder(path::dir_prefix(m.prefix));
    // Mounts with the same prefix share one trash folder, which is listed once, in the order of
    // the mounts.
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  }
  return out;
}

std::vector<std::string> configured_trash_folders(std::string_view identity) {
  auto config = agent_config::load();
  if (!config) {
    log::warn("orvo::workspace", "agent trash not collected: {}", config.error().full());
    return {};
  }
  // Only what names a storage, read without the keys: the profile loaders
  // ask the Secret Service and reset what later saves may remove.
  profiles::ProfileList profiles;
  if (auto bytes = platform::read_file(paths::config_file("profiles.json")); bytes) {
    // Parsing without exceptions: malformed JSON gives a discarded value, which is no array, so no
    // profiles are read and the result is empty.
    const auto list = nlohmann::json::parse(*bytes, nullptr, false);
    if (list.is_array()) {
      for (const auto& item : list) {
        if (auto p = profiles::profile_from_json(item.dump()); p) profiles.push_back(std::move(*p));
      }
    }
  }
  std::vector<ResolvedMount> mounts;
  for (const auto& w : config->workspaces) {
    for (const auto& m : w.mounts) {
      const auto named = [&](const profiles::Profile& p) { return p.name == m.profile; };
      const auto found = std::find_if(profiles.begin(), profiles.end(), named);
      // A profile name that is missing or carried by several profiles does not say which storage
      // is meant, so the mount is left out.
      if (found == profiles.end() || std::count_if(profiles.begin(), profiles.end(), named) != 1) continue;
      mounts.push_back(ResolvedMount{m.name, *found, m.bucket, m.prefix, m.mode});
    }
  }
  return mount_trash_folders(mounts, identity);
}

objects::Namespace namespace_of(const WorkspaceFs& fs, const ResolvedPath& resolved) {
  std::optional<db::Database> db;
  if (fs.db) db = fs.db;
  // Every change of the tool server is journalled for the desktop to see.
  return objects::Namespace{resolved.client,         storage_identity(*resolved.mount),
                            path::dir_prefix(resolved.mount->prefix), std::move(db),
                            fs.backend_concurrency,  /*journal=*/true};
}

// On one storage, "a/" and "a/b/" overlap while "a/" and "ab/" do not, thanks to the closing
// slash. An empty prefix overlaps with every other.
bool mounts_overlap(const Mount& a, const Mount& b) {
  if (storage_identity(a) != storage_identity(b)) return false;
  const std::string pa = path::dir_prefix(a.prefix);
  const std::string pb = path::dir_prefix(b.prefix);
  return pa.starts_with(pb) || pb.starts_with(pa);
}

Result<WorkspaceFs> validate_mounts(std::vector<ResolvedMount> mounts, std::shared_ptr<runtime::Semaphore> limiter,
                                    db::Database db) {
  WorkspaceFs fs;
  for (auto& m : mounts) {
    if (m.name.empty() || m.name.find('/') != std::string::npos) return orvo::fail("invalid mount name");
    auto parsed = path::parse("/" + m.name);
    if (!parsed) return std::unexpected(parsed.error());
    // Lookups compare a parsed mount name byte for byte, so a name that parsing changes could
    // never be found again.
    if (parsed->mount != m.name) return orvo::fail("mount name must be NFC");
    const std::string prefix = path::dir_prefix(m.prefix);
    if (!prefix.empty()) {
      auto p = path::parse("/mount/" + prefix);
      if (!p) return std::unexpected(p.error());
    }
    // Must come before the push_back, or each mount would be found as its own duplicate.
    if (fs.find(m.name) != nullptr) return orvo::fail("duplicate mount");
    fs.mounts.push_back(std::move(m));
  }
  fs.limiter = std::move(limiter);
  fs.db = std::move(db);
  return fs;
}

// Takes "/mount/rest", where the rest is put behind the mount's prefix, or a bare storage key used
// as it stands. Both need a trash segment, but the errors differ: a path without one is
// InvalidPath, a bare key OutsideWorkspace.
Result<TrashLocation> resolve_path(const WorkspaceFs& fs, std::string_view location) {
  const std::string_view text = text::trim_white_space(location);
  if (text.starts_with('/')) {
    const std::string_view body = text.substr(1);
    const std::size_t slash = body.find('/');
    if (slash == std::string_view::npos) return fail(VfsError::Kind::InvalidPath);
    const ResolvedMount* m = fs.find(body.substr(0, slash));
    if (m == nullptr) return fail(VfsError::Kind::OutsideWorkspace);
    std::string key = path::dir_prefix(m->prefix);
    key += body.substr(slash + 1);
    if (!objects::has_trash_segment(key)) return fail(VfsError::Kind::InvalidPath);
    return TrashLocation{m->name, std::move(key)};
  }
  // The first mount whose prefix fits wins. Whether others fit too is not reported, so restore
  // counts the matches itself before it acts on the result.
  for (const auto& m : fs.mounts) {
    const std::string prefix = path::dir_prefix(m.prefix);
    if (!prefix.empty() && !text.starts_with(prefix)) continue;
    if (objects::has_trash_segment(text)) return TrashLocation{m.name, std::string(text)};
  }
  return fail(VfsError::Kind::OutsideWorkspace);
}

}  // namespace orvo::workspace
