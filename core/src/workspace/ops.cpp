/*
 * Turns a parsed workspace path into one storage operation of the objects layer and hands its
 * result back in workspace terms. Apart from the spelling lookup, which is given a resolved path,
 * the calls first resolve the path with the access they need and return that error before storage
 * is touched. They then build the namespace and await a single objects operation on the resolved
 * key. No state is kept between calls.
 */
#include "workspace/ops.h"

#include "objects/spelling.h"

namespace orvo::workspace::ops {

boost::asio::awaitable<Result<std::optional<std::string>>> resolve_stored_key(const WorkspaceFs& fs,
                                                                             ResolvedPath resolved) {
  // Built before the key is moved out of the resolved path. As a local of the coroutine it stays
  // alive until the awaited operation has finished.
  const objects::Namespace ns = namespace_of(fs, resolved);
  auto op = objects::stored_spelling(ns, std::move(resolved.key));
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<Metadata>> stat(const WorkspaceFs& fs, ParsedPath path) {
  auto resolved = resolve_for_access(fs, path, false, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  // The root and a bare mount have no key of their own, so they are answered as existing folders
  // without asking storage, though only after resolution has succeeded.
  if (path.rest.empty()) co_return Metadata{true};
  const objects::Namespace ns = namespace_of(fs, *resolved);
  auto op = objects::stat(ns, std::move(resolved->key));
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<std::string>> read_range(const WorkspaceFs& fs, ParsedPath path,
                                                       std::optional<ByteRange> range) {
  auto resolved = resolve_for_access(fs, path, false, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  std::optional<storage::ByteRange> window;
  if (range) {
    // Checked before the subtraction below, which is unsigned and would wrap to a huge length. An
    // empty range such as 7 to 7 then returns an empty string without a storage call.
    if (range->first > range->second) co_return fail(VfsError::Kind::InvalidPath);
    if (range->first == range->second) co_return std::string();
    // Storage takes an offset and a length, not two ends: the range 10 to 15 becomes offset 10,
    // length 5. Without a range the window stays empty.
    window = storage::ByteRange{range->first, range->second - range->first};
  }
  const objects::Namespace ns = namespace_of(fs, *resolved);
  auto op = objects::read(ns, std::move(resolved->key), window);
  co_return co_await std::move(op);
}

boost::asio::awaitable<Result<WriteOutcome>> write_file(const WorkspaceFs& fs, ParsedPath path, std::string content,
                                                        WriteCondition condition) {
  auto resolved = resolve_for_access(fs, path, true, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  // A write needs a file key, so a bare mount and a path spelled as a folder with a trailing "/"
  // are both refused.
  if (path.rest.empty() || resolved->key.ends_with('/')) co_return fail(VfsError::Kind::InvalidPath);
  // Refers to the mount behind the resolved path, not to the key, so it can still be used after
  // the key has been moved into the write.
  const Mount& mount = *resolved->mount;
  const objects::Namespace ns = namespace_of(fs, *resolved);
  auto op = objects::write(ns, std::move(resolved->key), std::move(content), std::move(condition),
                           {.keep_replaced = mount.mode == MountMode::Full, .resolve_spelling = true});
  auto written = co_await std::move(op);
  if (!written) co_return std::unexpected(from_objects(std::move(written.error())));
  WriteOutcome out;
  out.etag = std::move(written->etag);
  // The objects layer reports the kept copy by its storage key, while callers work with workspace
  // paths.
  if (written->trash) out.trash = path::key_to_workspace_path(mount, *written->trash);
  out.weak = written->weak;
  co_return out;
}

boost::asio::awaitable<Result<void>> create_dir(const WorkspaceFs& fs, ParsedPath path) {
  auto resolved = resolve_for_access(fs, path, true, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  // A trailing "/" is accepted here, unlike in write_file; only the mount itself or the root is
  // refused.
  if (path.rest.empty()) co_return fail(VfsError::Kind::InvalidPath);
  const objects::Namespace ns = namespace_of(fs, *resolved);
  auto op = objects::create_folder(ns, std::move(resolved->key));
  auto made = co_await std::move(op);
  if (!made) co_return std::unexpected(made.error());
  co_return Result<void>();
}

boost::asio::awaitable<Result<std::string>> share_link(const WorkspaceFs& fs, ParsedPath path,
                                                       std::chrono::seconds validity) {
  auto resolved = resolve_for_access(fs, path, false, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  const objects::Namespace ns = namespace_of(fs, *resolved);
  auto op = objects::presign(ns, std::move(resolved->key), validity);
  co_return co_await std::move(op);
}

}  // namespace orvo::workspace::ops
