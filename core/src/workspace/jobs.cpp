/*
 * Starts delete, copy and move jobs for workspace paths and words the way they fail. The spawn
 * functions check access and refuse mount roots first, then create the JobProgress, install the
 * rights check on it and hand a coroutine to the runtime. While the job runs, progress->may_go_on
 * compares the current grant with the mounts the job started on, and RightsCheck keeps the first
 * refusal. When the engine stops with an error, revoked_or uses that refusal to turn a
 * cancellation into a Revoked error, and other engine errors are put in workspace terms. Progress
 * and check are shared pointers, as both the job and the progress callback use them.
 */
#include "workspace/jobs.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include <fmt/format.h>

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

const Revoked* as_revoked(const CoreError& error) { return error.find_detail<Revoked>(); }

std::optional<Revoked> still_granted(const Grant& grant, const WorkspaceFs& started_in, const std::string& mount,
                                     MountMode needs) {
  using K = VfsError::Kind;
  if (!grant.fs) return Revoked{K::OutsideWorkspace, grant.refusal};
  // Looked up before the mount table: such a mount is left out of grant.fs, so the next test would
  // wrongly report it as removed.
  if (auto gone = grant.unavailable.find(mount); gone != grant.unavailable.end()) {
    return Revoked{K::OutsideWorkspace, gone->second};
  }
  const Mount* now = grant.fs->find(mount);
  if (now == nullptr) return Revoked{K::OutsideWorkspace, fmt::format("mount {} was removed from the workspace", mount)};
  // The same name over another bucket or folder is not what the job was
  // allowed to work on.
  if (const Mount* then = started_in.find(mount);
      then != nullptr && (storage_identity(*now) != storage_identity(*then) ||
                          path::dir_prefix(now->prefix) != path::dir_prefix(then->prefix))) {
    return Revoked{K::OutsideWorkspace, fmt::format("mount {} now reaches another bucket or folder", mount)};
  }
  // A need of Read has no test here: it is met once the mount is found and still reaches the same
  // place.
  if (needs == MountMode::Write && now->mode == MountMode::Read) {
    return Revoked{K::ReadOnly, fmt::format("mount {} is read-only now", mount)};
  }
  if (needs == MountMode::Full && now->mode != MountMode::Full) {
    return Revoked{K::ReadOnly, fmt::format("mount {} no longer permits deletion", mount)};
  }
  return std::nullopt;
}

namespace {

// One mount a job works on and the least mode it must keep there until the end.
struct Need {
  std::string mount;
  MountMode mode = MountMode::Read;
};

// The rights one running job asks for again before each object and batch:
// the first refusal stops it for good and is kept to tell the agent why.
class RightsCheck {
 public:
  RightsCheck(GrantedNow now, std::shared_ptr<const WorkspaceFs> started_in, std::vector<Need> needs)
      : now_(std::move(now)), started_in_(std::move(started_in)), needs_(std::move(needs)) {}

  // Once this has returned false it stays false, even if the rights come back, because stopped_ is
  // tested before the grant is asked for. The grant is fetched once per call, so all needs are
  // judged against the same mount table.
  bool go_on() {
    if (stopped_.load()) return false;
    const Grant grant = now_();
    for (const Need& need : needs_) {
      std::optional<Revoked> why = still_granted(grant, *started_in_, need.mount, need.mode);
      if (!why) continue;
      // Two calls may find a refusal at the same time; under the lock only the first is kept. It
      // is stored before stopped_ is set, so a caller that sees the stop can also find its reason.
      std::lock_guard lock(mu_);
      if (!revoked_) revoked_ = std::move(*why);
      stopped_.store(true);
      return false;
    }
    return true;
  }

  // Returns a copy, so nothing refers to revoked_ once the lock is released.
  std::optional<Revoked> revoked() const {
    std::lock_guard lock(mu_);
    return revoked_;
  }

 private:
  GrantedNow now_;
  std::shared_ptr<const WorkspaceFs> started_in_;
  std::vector<Need> needs_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mu_;
  std::optional<Revoked> revoked_;  // under mu_
};

// The check installed on a new job's progress; none without `granted`.
std::shared_ptr<RightsCheck> watch_rights(JobProgress& progress, GrantedNow granted,
                                          std::shared_ptr<const WorkspaceFs> fs, std::vector<Need> needs) {
  if (!granted) return nullptr;
  auto check = std::make_shared<RightsCheck>(std::move(granted), std::move(fs), std::move(needs));
  // The callback owns a share of the check, so the check lives as long as the progress can call
  // it. The check holds no pointer back to the progress, which would keep both alive for good.
  progress.may_go_on = [check] { return check->go_on(); };
  return check;
}

// The job's error once it ended: a stop the rights check caused (not the
// agent's cancel, not a real failure) becomes the Revoked error, with how
// far the job got in `so_far`.
CoreError revoked_or(CoreError error, const RightsCheck* check, const JobProgress& progress,
                     const std::string& so_far) {
  // The agent's cancel wins: if the rights were revoked as well, the job still ends as cancelled.
  if (check == nullptr || progress.cancel.load() || error.kind() != ErrorKind::Cancelled) return error;
  std::optional<Revoked> why = check->revoked();
  if (!why) return error;
  // For example "rights revoked while the job ran: mount docs is read-only now; it stopped with 3
  // of 10 objects deleted".
  why->message = fmt::format("rights revoked while the job ran: {}; {}", why->message, so_far);
  const ErrorKind kind = why->kind == VfsError::Kind::ReadOnly ? ErrorKind::AccessDenied : ErrorKind::Other;
  // The message is copied for the error's text before the Revoked moves into the detail, where
  // as_revoked finds it.
  return CoreError(why->message, kind).with_detail(std::move(*why));
}

std::string objects_text(std::uint64_t n) { return fmt::format("{} object{}", n, n == 1 ? "" : "s"); }

// Runs the delete engine and rewrites only its error. The counters are read after the engine has
// ended, so the text gives the final numbers. A Revoked error passes from_objects unchanged, as it
// carries none of the details looked for there.
asio::awaitable<Result<void>> delete_job(std::vector<objects::TrashTarget> targets,
                                         std::vector<objects::TrashItem> items, unsigned limit,
                                         std::shared_ptr<JobProgress> progress, std::shared_ptr<RightsCheck> check) {
  auto op = objects::delete_to_trash(std::move(targets), std::move(items), limit, progress);
  auto done = co_await std::move(op);
  if (done) co_return done;
  co_return std::unexpected(from_objects(revoked_or(
      std::move(done.error()), check.get(), *progress,
      fmt::format("it stopped with {} of {} deleted", progress->done.load(), objects_text(progress->total.load())))));
}

// The source key as storage holds it: a composed path may name a key
// stored decomposed, which the stat found and the copy must read.
asio::awaitable<Result<std::string>> stored_source(const WorkspaceFs& fs, const ResolvedPath& src, bool folder) {
  // ASCII text has no composed or decomposed forms, so the key needs no lookup in storage.
  if (objects::plain_ascii(src.key)) co_return src.key;
  std::string key = src.key;
  // The slash serves the lookup only; what is returned is src.key as it was resolved.
  if (folder && !key.ends_with('/')) key.push_back('/');
  auto there_op = storage::exists(key, src.client, folder);
  auto there = co_await std::move(there_op);
  if (!there) co_return std::unexpected(there.error());
  if (*there) co_return src.key;
  auto other_op = ops::resolve_stored_key(fs, src);
  auto other = co_await std::move(other_op);
  if (!other) co_return std::unexpected(other.error());
  // If no other spelling is found either, the key goes on as given.
  co_return other->value_or(src.key);
}

// What the copy engine is asked, once the paths are checked; an error that
// stops the job before the engine starts.
asio::awaitable<Result<objects::TransferRequest>> prepare(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from,
                                                          ParsedPath to, bool move,
                                                          std::shared_ptr<JobProgress> progress) {
  // Both paths are resolved again inside the job, since spawn_transfer_job passes on only the
  // parsed paths and the mounts and clients are needed here.
  auto src = resolve_for_access(*fs, from, false, move);
  if (!src) co_return std::unexpected(src.error());
  auto dst = resolve_for_access(*fs, to, true, false);
  if (!dst) co_return std::unexpected(dst.error());
  auto stat = ops::stat(*fs, from);
  auto meta = co_await std::move(stat);
  if (!meta) co_return std::unexpected(meta.error());
  // A stop that arrived during the stat ends the job before the engine is asked for anything.
  if (progress->cancelled()) co_return fail(VfsError::Kind::Cancelled);

  objects::TransferRequest r{namespace_of(*fs, *src), {}, namespace_of(*fs, *dst), {}};
  r.folder = meta->is_dir;
  {
    auto stored_op = stored_source(*fs, *src, r.folder);
    auto stored = co_await std::move(stored_op);
    if (!stored) co_return std::unexpected(stored.error());
    r.from = r.folder ? entry::named_folder_key(*stored) : std::move(*stored);
  }
  // For a folder both keys go through named_folder_key, so the comparison below sees them in the
  // same form.
  r.to = r.folder ? entry::named_folder_key(dst->key) : dst->key;
  const bool same_storage = r.source.identity == r.dest.identity;
  // Refuses a copy onto itself and a folder copied into its own subtree, as when r.from is "a/"
  // and r.to is "a/b/". Equal keys in different storages are fine, which is why the identities are
  // compared first.
  if (same_storage && (r.to == r.from || (r.folder && r.to.starts_with(r.from)))) {
    co_return fail(VfsError::Kind::InvalidPath);
  }
  // A key ending in "/" has the form of a folder marker, so a single object may not be copied to
  // it.
  if (!r.folder && r.to.ends_with('/')) co_return fail(VfsError::Kind::InvalidPath);
  r.move = move;
  if (!r.folder) r.size = meta->size;
  r.skip_trash = true;
  r.max_entries = kMaxTransferEntries;
  co_return r;
}

// Prepares the request, runs the engine and chooses the error to report. A revoked right comes
// first, then an occupied destination as a conflict, and everything else goes through
// from_objects.
asio::awaitable<Result<void>> transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                           bool move, std::shared_ptr<JobProgress> progress,
                                           std::shared_ptr<RightsCheck> check) {
  auto preparing = prepare(fs, from, to, move, progress);
  auto request = co_await std::move(preparing);
  // The engine has not started yet, so "nothing was copied" holds for every error that gets here.
  if (!request) request.error() = revoked_or(std::move(request.error()), check.get(), *progress, "nothing was copied");
  if (!request) {
    // Checked as one job with the copy: either side is reported as the
    // engine reports both after it stopped.
    for (const auto& side : {from, to}) {
      // A side whose mount or client cannot be had is skipped and the result of a report is not
      // looked at, so the job always ends with the error from prepare.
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
  // Client and key are copied out now because the request is moved into the engine, and the
  // occupied case below still needs them.
  const storage::StorageClient dest = request->dest.client;
  const std::string to_key = request->to;
  auto op = objects::transfer(std::move(*request), progress);
  auto outcome = co_await std::move(op);
  if (outcome) co_return Result<void>();
  {
    objects::TransferStop& stop = outcome.error();
    // A move stopped after two copies with originals already removed reads "it stopped after
    // copying 2 objects, part of the source removed".
    std::string so_far = stop.copied == 0 ? std::string("nothing was copied")
                                          : "it stopped after copying " + objects_text(stop.copied);
    if (move) so_far += stop.originals_touched ? ", part of the source removed" : ", the source left whole";
    stop.error = revoked_or(std::move(stop.error), check.get(), *progress, so_far);
    // Must come before the stage is examined, or an Occupied stage would replace the revocation
    // with a conflict.
    if (as_revoked(stop.error)) co_return std::unexpected(std::move(stop.error));
  }
  if (outcome.error().stage == objects::TransferStage::Occupied) {
    auto head = dest.head(to_key);
    auto current = co_await std::move(head);
    // Stays empty when the head request fails; the conflict is then reported without a current
    // etag.
    std::optional<std::string> etag;
    if (current) etag = current->etag;
    co_return std::unexpected(VfsError::conflict(std::move(etag), false).error());
  }
  co_return std::unexpected(from_objects(std::move(outcome.error().error)));
}

}  // namespace

Result<StartedJob> spawn_delete_job(std::shared_ptr<const WorkspaceFs> fs, std::vector<ParsedPath> paths,
                                    GrantedNow granted) {
  std::vector<ResolvedPath> resolved;
  resolved.reserve(paths.size());
  std::vector<Need> needs;
  for (const auto& p : paths) {
    auto r = resolve_for_access(*fs, p, true, true);
    if (!r) return std::unexpected(r.error());
    if (p.rest.empty()) return fail(VfsError::Kind::InvalidPath);
    // One need per mount is enough: ten paths on the same mount cost one comparison per check, not
    // ten.
    if (std::none_of(needs.begin(), needs.end(), [&](const Need& n) { return n.mount == p.mount; })) {
      needs.push_back(Need{p.mount, MountMode::Full});
    }
    resolved.push_back(std::move(*r));
  }
  // The originals go mount by mount, in name order.
  std::vector<objects::TrashTarget> targets;
  // Sized up front and filled by index, so items keep the order of `paths` while targets follow
  // the mounts. Paths on mounts b, a, b give targets a = 0 and b = 1, and items pointing to 1, 0,
  // 1.
  std::vector<objects::TrashItem> items(resolved.size());
  for (const Mount* mount : list_mounts(*fs)) {
    std::optional<std::size_t> target;
    for (std::size_t i = 0; i < resolved.size(); ++i) {
      // Compares addresses, so the resolved paths and list_mounts must refer to the Mount objects
      // of the same `fs`.
      if (resolved[i].mount != mount) continue;
      // The target is made at the first path found on the mount, so a mount without paths gets
      // none.
      if (!target) {
        target = targets.size();
        targets.push_back(objects::TrashTarget{namespace_of(*fs, resolved[i]), "/" + mount->name + "/"});
      }
      // The key may be moved out here because a path belongs to one mount and is not visited
      // again.
      items[i] = objects::TrashItem{*target, std::move(resolved[i].key)};
    }
  }
  auto progress = std::make_shared<JobProgress>();
  // Set before the job starts, so the caller can read the total from the returned StartedJob at
  // once.
  progress->total.store(items.size());
  // Installed before the spawn; otherwise the job could start on objects with no check in place.
  auto check = watch_rights(*progress, std::move(granted), fs, std::move(needs));
  auto join = runtime::spawn([targets = std::move(targets), items = std::move(items), limit = fs->backend_concurrency,
                              progress, check]() mutable {
    return delete_job(std::move(targets), std::move(items), limit, progress, check);
  });
  return StartedJob{progress, std::move(join)};
}

Result<StartedJob> spawn_folder_delete_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath folder,
                                           std::vector<std::string> keys, GrantedNow granted) {
  auto resolved = resolve_for_access(*fs, folder, true, true);
  if (!resolved) return std::unexpected(resolved.error());
  if (folder.rest.empty()) return fail(VfsError::Kind::InvalidPath);
  // Greatest first: an object before the marker of its folder.
  std::sort(keys.begin(), keys.end(), std::greater<>());
  // Appended after the sort, so the folder stays last whatever keys the caller passed.
  keys.push_back(std::move(resolved->key));
  std::vector<objects::TrashTarget> targets{
      objects::TrashTarget{namespace_of(*fs, *resolved), "/" + resolved->mount->name + "/"}};
  std::vector<objects::TrashItem> items;
  items.reserve(keys.size());
  // All keys lie in one mount, so every item points to the only target, index 0.
  for (std::string& k : keys) items.push_back(objects::TrashItem{0, std::move(k)});
  auto progress = std::make_shared<JobProgress>();
  // Counts the folder's own marker too: three keys below it make a total of four.
  progress->total.store(items.size());
  auto check = watch_rights(*progress, std::move(granted), fs, {Need{folder.mount, MountMode::Full}});
  auto join = runtime::spawn([targets = std::move(targets), items = std::move(items), limit = fs->backend_concurrency,
                              progress, check]() mutable {
    return delete_job(std::move(targets), std::move(items), limit, progress, check);
  });
  return StartedJob{progress, std::move(join)};
}

Result<StartedJob> spawn_transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                      bool move, GrantedNow granted) {
  // Resolved here only so that a refusal reaches the caller at once; the results are dropped and
  // prepare resolves again.
  auto src = resolve_for_access(*fs, from, false, move);
  if (!src) return std::unexpected(src.error());
  auto dst = resolve_for_access(*fs, to, true, false);
  if (!dst) return std::unexpected(dst.error());
  if (from.rest.empty() || to.rest.empty()) return fail(VfsError::Kind::InvalidPath);
  auto progress = std::make_shared<JobProgress>();
  // Built before from and to are moved into the job below. A move within one mount lists that
  // mount twice, with Full and with Write, and a mount in Full mode meets both.
  std::vector<Need> needs{Need{from.mount, move ? MountMode::Full : MountMode::Read}, Need{to.mount, MountMode::Write}};
  auto check = watch_rights(*progress, std::move(granted), fs, std::move(needs));
  // Capturing `fs` keeps the mount table alive for the whole job, even after the session has
  // switched to another one.
  auto join = runtime::spawn([fs, from = std::move(from), to = std::move(to), move, progress, check]() mutable {
    return transfer_job(fs, std::move(from), std::move(to), move, progress, check);
  });
  return StartedJob{progress, std::move(join)};
}

}  // namespace orvo::workspace::jobs
