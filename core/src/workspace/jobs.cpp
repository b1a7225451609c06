#include "workspace/jobs.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "entry/keys.h"
#include "objects/delete.h"
#include "objects/spelling.h"
#include "objects/transfer.h"
#include "objects/upkeep.h"
#include "storage/objects.h"
#include "workspace/error.h"
#include "workspace/ops.h"

namespace orvo::workspace::jobs {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result<void>> delete_job(std::vector<objects::TrashTarget> targets,
                                         std::vector<objects::TrashItem> items, unsigned limit,
                                         std::shared_ptr<JobProgress> progress) {
  auto op = objects::delete_to_trash(std::move(targets), std::move(items), limit, std::move(progress));
  auto done = co_await std::move(op);
  co_return from_objects(std::move(done));
}

// The source key as storage holds it: a composed path may name a key
// stored decomposed, which the stat found and the copy must read.
asio::awaitable<Result<std::string>> stored_source(const WorkspaceFs& fs, const ResolvedPath& src, bool folder) {
  if (objects::plain_ascii(src.key)) co_return src.key;
  std::string key = src.key;
  if (folder && !key.ends_with('/')) key.push_back('/');
  auto there_op = storage::exists(key, src.client, folder);
  auto there = co_await std::move(there_op);
  if (!there) co_return std::unexpected(there.error());
  if (*there) co_return src.key;
  auto other_op = ops::resolve_stored_key(fs, src);
  auto other = co_await std::move(other_op);
  if (!other) co_return std::unexpected(other.error());
  co_return other->value_or(src.key);
}

// What the copy engine is asked, once the paths are checked; an error that
// stops the job before the engine starts.
asio::awaitable<Result<objects::TransferRequest>> prepare(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from,
                                                          ParsedPath to, bool move,
                                                          std::shared_ptr<JobProgress> progress) {
  auto src = resolve_for_access(*fs, from, false, move);
  if (!src) co_return std::unexpected(src.error());
  auto dst = resolve_for_access(*fs, to, true, false);
  if (!dst) co_return std::unexpected(dst.error());
  auto stat = ops::stat(*fs, from);
  auto meta = co_await std::move(stat);
  if (!meta) co_return std::unexpected(meta.error());
  if (progress->cancelled()) co_return fail(VfsError::Kind::Cancelled);

  objects::TransferRequest r{namespace_of(*fs, *src), {}, namespace_of(*fs, *dst), {}};
  r.folder = meta->is_dir;
  {
    auto stored_op = stored_source(*fs, *src, r.folder);
    auto stored = co_await std::move(stored_op);
    if (!stored) co_return std::unexpected(stored.error());
    r.from = r.folder ? entry::named_folder_key(*stored) : std::move(*stored);
  }
  r.to = r.folder ? entry::named_folder_key(dst->key) : dst->key;
  const bool same_storage = r.source.identity == r.dest.identity;
  if (same_storage && (r.to == r.from || (r.folder && r.to.starts_with(r.from)))) {
    co_return fail(VfsError::Kind::InvalidPath);
  }
  if (!r.folder && r.to.ends_with('/')) co_return fail(VfsError::Kind::InvalidPath);
  r.move = move;
  if (!r.folder) r.size = meta->size;
  r.skip_trash = true;
  r.max_entries = kMaxTransferEntries;
  co_return r;
}

asio::awaitable<Result<void>> transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                           bool move, std::shared_ptr<JobProgress> progress) {
  auto preparing = prepare(fs, from, to, move, progress);
  auto request = co_await std::move(preparing);
  if (!request) {
    // Checked as one job with the copy: either side is reported as the
    // engine reports both after it stopped.
    for (const auto& side : {from, to}) {
      const Mount* mount = fs->find(side.mount);
      if (mount == nullptr) continue;
      auto client = open_mount_operators(*fs, *mount);
      if (!client) continue;
      const objects::Namespace ns = namespace_of(*fs, ResolvedPath{mount, std::move(*client), {}});
      auto report = objects::report_unfinished(ns);
      co_await std::move(report);
    }
    co_return std::unexpected(request.error());
  }
  const storage::StorageClient dest = request->dest.client;
  const std::string to_key = request->to;
  auto op = objects::transfer(std::move(*request), progress);
  auto outcome = co_await std::move(op);
  if (outcome) co_return Result<void>();
  if (outcome.error().stage == objects::TransferStage::Occupied) {
    auto head = dest.head(to_key);
    auto current = co_await std::move(head);
    std::optional<std::string> etag;
    if (current) etag = current->etag;
    co_return std::unexpected(VfsError::conflict(std::move(etag), false).error());
  }
  co_return std::unexpected(from_objects(std::move(outcome.error().error)));
}

}  // namespace

Result<StartedJob> spawn_delete_job(std::shared_ptr<const WorkspaceFs> fs, std::vector<ParsedPath> paths) {
  std::vector<ResolvedPath> resolved;
  resolved.reserve(paths.size());
  for (const auto& p : paths) {
    auto r = resolve_for_access(*fs, p, true, true);
    if (!r) return std::unexpected(r.error());
    if (p.rest.empty()) return fail(VfsError::Kind::InvalidPath);
    resolved.push_back(std::move(*r));
  }
  // The originals go mount by mount, in name order.
  std::vector<objects::TrashTarget> targets;
  std::vector<objects::TrashItem> items(resolved.size());
  for (const Mount* mount : list_mounts(*fs)) {
    std::optional<std::size_t> target;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
      if (resolved[i].mount != mount) continue;
      if (!target) {
        target = targets.size();
        targets.push_back(objects::TrashTarget{namespace_of(*fs, resolved[i]), "/" + mount->name + "/"});
      }
      items[i] = objects::TrashItem{*target, std::move(resolved[i].key)};
    }
  }
  auto progress = std::make_shared<JobProgress>();
  progress->total.store(items.size());
  auto join = runtime::spawn([targets = std::move(targets), items = std::move(items), limit = fs->backend_concurrency,
                              progress]() mutable {
    return delete_job(std::move(targets), std::move(items), limit, progress);
  });
  return StartedJob{progress, std::move(join)};
}

Result<StartedJob> spawn_folder_delete_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath folder,
                                           std::vector<std::string> keys) {
  auto resolved = resolve_for_access(*fs, folder, true, true);
  if (!resolved) return std::unexpected(resolved.error());
  if (folder.rest.empty()) return fail(VfsError::Kind::InvalidPath);
  // Greatest first: an object before the marker of its folder.
  std::sort(keys.begin(), keys.end(), std::greater<>());
  keys.push_back(std::move(resolved->key));
  std::vector<objects::TrashTarget> targets{
      objects::TrashTarget{namespace_of(*fs, *resolved), "/" + resolved->mount->name + "/"}};
  std::vector<objects::TrashItem> items;
  items.reserve(keys.size());
  for (std::string& k : keys) items.push_back(objects::TrashItem{0, std::move(k)});
  auto progress = std::make_shared<JobProgress>();
  progress->total.store(items.size());
  auto join = runtime::spawn([targets = std::move(targets), items = std::move(items), limit = fs->backend_concurrency,
                              progress]() mutable {
    return delete_job(std::move(targets), std::move(items), limit, progress);
  });
  return StartedJob{progress, std::move(join)};
}

Result<StartedJob> spawn_transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                      bool move) {
  auto src = resolve_for_access(*fs, from, false, move);
  if (!src) return std::unexpected(src.error());
  auto dst = resolve_for_access(*fs, to, true, false);
  if (!dst) return std::unexpected(dst.error());
  if (from.rest.empty() || to.rest.empty()) return fail(VfsError::Kind::InvalidPath);
  auto progress = std::make_shared<JobProgress>();
  auto join = runtime::spawn([fs, from = std::move(from), to = std::move(to), move, progress]() mutable {
    return transfer_job(fs, std::move(from), std::move(to), move, progress);
  });
  return StartedJob{progress, std::move(join)};
}

}  // namespace orvo::workspace::jobs
