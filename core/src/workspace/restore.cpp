#include "workspace/restore.h"

#include "objects/trash.h"
#include "text/text.h"
#include "workspace/error.h"

namespace orvo::workspace::ops {

boost::asio::awaitable<Result<std::string>> restore(std::string location, WorkspaceFs fs, bool as_copy) {
  auto where = resolve_path(fs, location);
  if (!where) co_return std::unexpected(where.error());
  const std::string_view text = text::trim_white_space(location);
  if (!text.starts_with('/')) {
    // A bare key names no mount: one that several mounts could hold is
    // refused rather than restored into the first of them.
    int matches = 0;
    for (const auto& m : fs.mounts) {
      const std::string prefix = path::dir_prefix(m.prefix);
      if ((prefix.empty() || text.starts_with(prefix)) && objects::has_trash_segment(text)) ++matches;
    }
    if (matches > 1) co_return fail(VfsError::Kind::InvalidPath);
  }
  const ResolvedMount* mount = fs.find(where->mount);
  if (mount == nullptr) co_return fail(VfsError::Kind::OutsideWorkspace);
  auto client = open_mount_operators(fs, *mount);
  if (!client) co_return std::unexpected(client.error());
  const objects::Namespace ns = namespace_of(fs, ResolvedPath{mount, std::move(*client), {}});
  // The item must lie at the top of this mount's own trash, and come back
  // to a path the workspace can name.
  auto rel = objects::trash_item_path(ns, where->key);
  if (!rel) co_return std::unexpected(from_objects(std::move(rel.error())));
  if (!path::parse("/" + mount->name + "/" + *rel)) co_return fail(VfsError::Kind::InvalidPath);
  auto op = objects::restore_from_trash(ns, std::move(where->key), as_copy);
  auto restored = co_await std::move(op);
  if (!restored) co_return std::unexpected(from_objects(std::move(restored.error())));
  co_return path::key_to_workspace_path(*mount, *restored);
}

}  // namespace orvo::workspace::ops
