// The cp and mv tools' job: plan the objects of a path, copy them several
// at a time, make the folder markers, and for a move take away exactly what
// was copied. The index of both sides follows every step.

// g++ 12 pairs the coroutine frame's aligned_alloc with asio's own
// operator delete across inlining and warns, though asio frees it with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>

#include "listing/live.h"
#include "storage/objects.h"
#include "vfs/copy.h"
#include "vfs/jobs.h"
#include "vfs/ops.h"
#include "write_hook/write_hook.h"

namespace orvo::vfs::jobs {

namespace asio = boost::asio;

// Trash entries are left out of the plan, so a folder transfer neither copies them nor, in a move,
// removes them. After a failure the plan is incomplete and must not be run.
Result<void> add_to_plan(TransferPlan& plan, std::vector<listing::Entry> batch) {
  for (auto& e : batch) {
    if (path::has_trash_segment(e.path)) continue;
    if (e.is_dir) {
      plan.markers.push_back(std::move(e.path));
    } else {
      plan.objects.push_back(TransferPlan::Object{std::move(e.path), e.size});
    }
    // Objects and markers share one limit, checked after each addition: exactly
    // kMaxTransferEntries pass and one more fails.
    if (plan.objects.size() + plan.markers.size() > kMaxTransferEntries) return fail(VfsError::Kind::LimitReached);
  }
  return {};
}

namespace {

std::optional<db::Database> database_of(const WorkspaceFs& fs) {
  if (fs.db) return fs.db;
  return std::nullopt;
}

bool plain_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The source key as storage holds it: a composed path may name a key
// stored decomposed, which the stat found and the copy must read.
asio::awaitable<Result<std::string>> stored_source(const ResolvedPath& src, bool folder) {
  // NFC does not change ASCII, so such a key is used as given without a request.
  if (plain_ascii(src.key)) co_return src.key;
  std::string key = src.key;
  // The slash is needed for the existence check alone; the key is returned as it was, and
  // transfer_body adds the slash again.
  if (folder && !key.ends_with('/')) key.push_back('/');
  auto there_op = storage::exists(key, src.client, folder);
  auto there = co_await std::move(there_op);
  if (!there) co_return std::unexpected(there.error());
  if (*there) co_return src.key;
  auto other_op = ops::resolve_stored_key(src);
  auto other = co_await std::move(other_op);
  if (!other) co_return std::unexpected(other.error());
  // With no other spelling the given key stands, and the copy or walk that follows reports what it
  // meets.
  co_return other->value_or(src.key);
}

// One final "/" whatever came in: "docs" and "docs//" both give "docs/". Prefix tests and
// destination_of rely on it, since "docs/" does not match "docs2/a".
std::string as_folder(std::string key) {
  while (!key.empty() && key.back() == '/') key.pop_back();
  key.push_back('/');
  return key;
}

// Everything the copy steps share; fixed once the plan is made.
struct Transfer {
  // Takes both clients at once; transfer_body fills in the other fields and then shares the whole
  // as const.
  Transfer(storage::StorageClient source, storage::StorageClient dest)
      : source(std::move(source)), dest(std::move(dest)) {}
  // Holds the file system for as long as a copy step holds the Transfer.
  std::shared_ptr<const WorkspaceFs> fs;
  std::shared_ptr<JobProgress> progress;
  std::optional<db::Database> db;
  storage::StorageClient source;
  storage::StorageClient dest;
  std::string from;  // source key; a folder's ends in "/"
  std::string to;    // destination key, likewise
  // The destination's storage identity, under which its index rows are written.
  std::string dest_ns;
  bool folder = false;
  // Compares storage identities, not mounts, so two mounts over the same storage count as one.
  bool same_storage = false;
  TransferPlan plan;
};

// The destination of a key listed under the source folder.
Result<std::string> destination_of(const Transfer& t, const std::string& key) {
  // A single file has one target, whatever key is passed.
  if (!t.folder) return t.to;
  if (!key.starts_with(t.from)) return orvo::fail("outside source folder");
  // With from "a/old/" and to "b/new/", the key "a/old/x/1.txt" becomes "b/new/x/1.txt". The
  // prefix check above keeps the cut from falling inside an unrelated key.
  return t.to + key.substr(t.from.size());
}

// Steps run side by side, each reading its own index of a plan that no longer changes. The
// coroutine's share of the Transfer keeps `object` valid across the waits.
asio::awaitable<Result<void>> copy_step(std::shared_ptr<const Transfer> t, std::size_t i) {
  const auto& object = t->plan.objects[i];
  auto to = destination_of(*t, object.key);
  if (!to) co_return std::unexpected(to.error());
  {
    auto copy = copy_object(object.key, *to, t->source, t->dest, t->same_storage);
    auto copied = co_await std::move(copy);
    if (!copied) co_return copied;
  }
  auto hook = write_hook::update_index_after_write(t->db, t->dest_ns, *to, object.size);
  co_await std::move(hook);
  // Progress counts bytes and moves only after the object is copied and the index told, so a
  // failed copy adds nothing.
  t->progress->done.fetch_add(object.size);
  co_return Result<void>();
}

asio::awaitable<Result<void>> make_marker(const Transfer& t, std::string key) {
  auto create = t.dest.create_dir(key);
  auto made = co_await std::move(create);
  if (!made) co_return made;
  // The index is told only once the marker exists, with size 0 as a marker has no content.
  auto hook = write_hook::update_index_after_write(t.db, t.dest_ns, std::move(key), 0);
  co_await std::move(hook);
  co_return Result<void>();
}

// Takes away exactly the planned keys, never the whole prefix: objects
// written into the source meanwhile stay, and so do their index rows.
asio::awaitable<Result<void>> remove_source(const Transfer& t, const ResolvedPath& src) {
  std::vector<std::string> keys;
  keys.reserve(t.plan.objects.size() + t.plan.markers.size() + 1);
  for (const auto& o : t.plan.objects) keys.push_back(o.key);
  for (const auto& m : t.plan.markers) keys.push_back(m);
  // The folder's own key comes on top of the walked ones; the extra place reserved above is for
  // it.
  if (t.folder) keys.push_back(t.from);
  {
    auto batch = run_batch(keys, t.fs->backend_concurrency, t.source, t.progress, false);
    auto removed = co_await std::move(batch);
    if (!removed) co_return removed;
  }
  // These rows belong to the source, so the namespace comes from its mount and not from dest_ns.
  const std::string ns = storage_identity(*src.mount);
  std::vector<store::DeleteItem> items;
  if (!t.folder) {
    items.push_back(store::DeleteItem{t.from, false});
  } else {
    // Asked after the removal, because another writer may have added objects since the walk. Only
    // a clear "nothing left" lets one folder item stand for the whole prefix.
    auto check = storage::exists(t.from, t.source, true);
    auto left = co_await std::move(check);
    if (left && !*left) {
      items.push_back(store::DeleteItem{t.from, true});
    } else {
      // The folder lives on (or cannot be checked): forget only the objects
      // that went, and let the next index run settle the rest.
      for (const auto& o : t.plan.objects) items.push_back(store::DeleteItem{o.key, false});
      auto report = write_hook::report_unfinished(ns, t.db);
      co_await std::move(report);
    }
  }
  auto hook = write_hook::update_index_after_delete(t.db, ns, std::move(items));
  co_await std::move(hook);
  co_return Result<void>();
}

asio::awaitable<Result<void>> transfer_body(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                            bool move, std::shared_ptr<JobProgress> progress) {
  // Resolved again because spawn_transfer_job passes on just the paths, not the mounts and clients
  // it looked up.
  auto src = resolve_for_access(*fs, from, false, move);
  if (!src) co_return std::unexpected(src.error());
  auto dst = resolve_for_access(*fs, to, true, false);
  if (!dst) co_return std::unexpected(dst.error());
  auto stat = ops::stat(*fs, from);
  auto meta = co_await std::move(stat);
  if (!meta) co_return std::unexpected(meta.error());
  if (progress->cancelled()) co_return fail(VfsError::Kind::Cancelled);

  auto t = std::make_shared<Transfer>(src->client, dst->client);
  t->fs = fs;
  t->progress = progress;
  t->db = database_of(*fs);
  // Storage decides what the source is, not the path's spelling: "docs" without a slash is still a
  // folder if the stat says so.
  t->folder = meta->is_dir;
  {
    auto stored_op = stored_source(*src, t->folder);
    auto stored = co_await std::move(stored_op);
    if (!stored) co_return std::unexpected(stored.error());
    // Both keys get the same shape, a final "/" for folders and none added for files, so one can
    // replace the other as a prefix.
    t->from = t->folder ? as_folder(std::move(*stored)) : std::move(*stored);
  }
  t->to = t->folder ? as_folder(dst->key) : dst->key;
  t->dest_ns = storage_identity(*dst->mount);
  t->same_storage = storage_identity(*src->mount) == t->dest_ns;

  // Refuses a copy onto itself and a folder into itself, such as "a/" to "a/b/". The final slash
  // lets "a/" to "a2/" through. On different storages equal keys are no clash.
  if (t->same_storage && (t->to == t->from || (t->folder && t->to.starts_with(t->from)))) {
    co_return fail(VfsError::Kind::InvalidPath);
  }
  if (!t->folder && t->to.ends_with('/')) co_return fail(VfsError::Kind::InvalidPath);
  {
    // A transfer does not replace or merge: an occupied destination is a conflict, for a folder as
    // for a file. The head only adds an etag to that error and may fail without changing it.
    auto check = storage::exists(t->to, t->dest, t->folder);
    auto occupied = co_await std::move(check);
    if (!occupied) co_return std::unexpected(occupied.error());
    if (*occupied) {
      auto head = t->dest.head(t->to);
      auto current = co_await std::move(head);
      std::optional<std::string> etag;
      if (current) etag = current->etag;
      co_return std::unexpected(VfsError::conflict(std::move(etag), false).error());
    }
  }

  if (!t->folder) {
    // A file needs no walk; its size comes from the stat above.
    t->plan.objects.push_back(TransferPlan::Object{t->from, meta->size});
  } else {
    // The walk ends before the first copy starts, so a listing error, the entry limit or a cancel
    // seen here leaves the destination untouched. It also fixes the set of keys that a move will
    // remove.
    auto walk = std::make_shared<listing::ListingReceiver>(listing::spawn_walk(t->source, t->from));
    for (;;) {
      auto next = walk->next();
      auto batch = co_await std::move(next);
      if (!batch) break;
      if (!*batch) co_return std::unexpected(batch->error());
      if (progress->cancelled()) co_return fail(VfsError::Kind::Cancelled);
      auto added = add_to_plan(t->plan, std::move(**batch));
      if (!added) co_return added;
    }
  }
  // Set before the steps start adding to `done`. Markers have no size and do not count.
  std::uint64_t total = 0;
  for (const auto& o : t->plan.objects) total += o.size;
  progress->total.store(total);

  {
    // From here on the plan is only read. The lambda owns a share, so each copy_step gets one of
    // its own.
    std::shared_ptr<const Transfer> shared = t;
    auto step = [shared](std::size_t i) { return copy_step(shared, i); };
    auto phase = run_steps(t->plan.objects.size(), fs->backend_concurrency, std::move(step), progress);
    auto copied = co_await std::move(phase);
    if (!copied) co_return copied;
  }

  if (t->folder) {
    {
      // The destination folder gets a marker even when the source had none, so an empty folder or
      // one that was only a prefix exists there too.
      auto make = make_marker(*t, t->to);
      auto made = co_await std::move(make);
      if (!made) co_return made;
    }
    for (const auto& marker : t->plan.markers) {
      if (progress->cancelled()) co_return fail(VfsError::Kind::Cancelled);
      auto target = destination_of(*t, marker);
      if (!target) co_return std::unexpected(target.error());
      auto make = make_marker(*t, std::move(*target));
      auto made = co_await std::move(make);
      if (!made) co_return made;
    }
  }

  // Reached only when the copies and markers all succeeded; an earlier failure returns above and
  // leaves the source whole.
  if (move) {
    auto remove = remove_source(*t, *src);
    auto removed = co_await std::move(remove);
    if (!removed) co_return removed;
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                           bool move, std::shared_ptr<JobProgress> progress) {
  // The paths are passed as copies because both are needed again below if the body fails.
  auto body = transfer_body(fs, from, to, move, progress);
  auto outcome = co_await std::move(body);
  if (outcome) co_return outcome;
  // Either side may hold part of the work now.
  const auto db = database_of(*fs);
  const std::vector<ParsedPath> sides{from, to};
  for (const auto& side : sides) {
    // A side whose mount is unknown has no storage identity to report, and the other side is still
    // handled.
    const Mount* mount = fs->find(side.mount);
    if (mount == nullptr) continue;
    auto report = write_hook::report_unfinished(storage_identity(*mount), db);
    co_await std::move(report);
  }
  // The body's error is returned unchanged; the reports do not alter it.
  co_return outcome;
}

}  // namespace

// The access checks run before the job starts, so a refusal reaches the caller as this function's
// own result and not through the job.
Result<StartedJob> spawn_transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                      bool move) {
  auto src = resolve_for_access(*fs, from, false, move);
  if (!src) return std::unexpected(src.error());
  auto dst = resolve_for_access(*fs, to, true, false);
  if (!dst) return std::unexpected(dst.error());
  // A whole mount can be neither source nor destination.
  if (from.rest.empty() || to.rest.empty()) return fail(VfsError::Kind::InvalidPath);
  auto progress = std::make_shared<JobProgress>();
  // The task shares ownership of the file system, so the caller may drop its own handle while the
  // job runs. The paths are moved out on the call, so the lambda is good for one run.
  auto join = runtime::spawn([fs, from = std::move(from), to = std::move(to), move, progress]() mutable {
    return transfer_job(fs, std::move(from), std::move(to), move, progress);
  });
  // The caller holds the same progress object as the job, and can follow or cancel it there.
  return StartedJob{progress, std::move(join)};
}

}  // namespace orvo::vfs::jobs
