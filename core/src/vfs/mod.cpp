/*
 * Turns a list of mounts into a checked WorkspaceFs and resolves names and trash locations against
 * it. Lookups rely on what validate_mounts establishes: mount names are unique, non-empty and free
 * of slashes.
 */
#include "vfs/mod.h"

namespace orvo::vfs {

// The pointer refers into `mounts`, so it lasts only while that vector is left unchanged.
const ResolvedMount* WorkspaceFs::find(std::string_view name) const {
  for (const auto& m : mounts) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string storage_identity(const ResolvedMount& mount) {
  const std::string_view bucket = profiles::trim_white_space(mount.bucket);
  const auto& p = mount.profile;
  // A mount whose bucket is blank after trimming falls back to the profile's bucket.
  return profiles::storage_identity(p.endpoint, p.region, bucket.empty() ? std::string_view(p.bucket) : bucket,
                                    p.root);
}

Result<WorkspaceFs> validate_mounts(std::vector<ResolvedMount> mounts, std::shared_ptr<runtime::Semaphore> limiter,
                                    db::Database db) {
  WorkspaceFs fs;
  for (auto& m : mounts) {
    if (m.name.empty() || m.name.find('/') != std::string::npos) return orvo::fail("invalid mount name");
    auto parsed = path::parse("/" + m.name);
    if (!parsed) return std::unexpected(parsed.error());
    // A name that parsing alters is refused, since a parsed path could then never match it.
    if (parsed->mount != m.name) return orvo::fail("mount name must be NFC");
    const std::string prefix = path::dir_prefix(m.prefix);
    if (!prefix.empty()) {
      // "mount" only fills the name position, so that the prefix goes through the same path
      // parsing.
      auto p = path::parse("/mount/" + prefix);
      if (!p) return std::unexpected(p.error());
    }
    // `fs` holds just the mounts accepted so far, so the second of two equal names is the one
    // refused.
    if (fs.find(m.name) != nullptr) return orvo::fail("duplicate mount");
    fs.mounts.push_back(std::move(m));
  }
  fs.limiter = std::move(limiter);
  fs.db = std::move(db);
  return fs;
}

Result<TrashLocation> resolve_path(const WorkspaceFs& fs, std::string_view location) {
  const std::string_view text = profiles::trim_white_space(location);
  if (text.starts_with('/')) {
    const std::string_view body = text.substr(1);
    const std::size_t slash = body.find('/');
    if (slash == std::string_view::npos) return fail(VfsError::Kind::InvalidPath);
    const ResolvedMount* m = fs.find(body.substr(0, slash));
    if (m == nullptr) return fail(VfsError::Kind::OutsideWorkspace);
    // With a mount docs whose prefix becomes "team/", "/docs/x/y" gives the key "team/x/y".
    std::string key = path::dir_prefix(m->prefix);
    key += body.substr(slash + 1);
    if (!path::has_trash_segment(key)) return fail(VfsError::Kind::InvalidPath);
    return TrashLocation{m->name, std::move(key)};
  }
  // Without a leading slash the text is taken as a full storage key. The first mount in list order
  // whose prefix matches wins, and an empty prefix matches any key.
  for (const auto& m : fs.mounts) {
    const std::string prefix = path::dir_prefix(m.prefix);
    if (!prefix.empty() && !text.starts_with(prefix)) continue;
    if (path::has_trash_segment(text)) return TrashLocation{m.name, std::string(text)};
  }
  return fail(VfsError::Kind::OutsideWorkspace);
}

}  // namespace orvo::vfs
