// The rm tool's job: every path goes into its mount's trash first, and only
// when every copy is there are the originals deleted, mount by mount, with
// the index following each mount.

// g++ 12 pairs the coroutine frame's aligned_alloc with asio's own
// operator delete across inlining and warns, though asio frees it with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>

#include "storage/objects.h"
#include "vfs/jobs.h"
#include "vfs/ops.h"
#include "vfs/trash.h"
#include "write_hook/write_hook.h"

namespace orvo::vfs::jobs {

namespace asio = boost::asio;

namespace {

using Paths = std::vector<ParsedPath>;

std::optional<db::Database> database_of(const WorkspaceFs& fs) {
  if (fs.db) return fs.db;
  return std::nullopt;
}

bool is_marker(std::string_view key) { return !key.empty() && key.back() == '/'; }

bool plain_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The key of each path as storage holds it, filled in by the trash stage:
// a composed path may name a key stored decomposed, and the deletion must
// take that one.
// Each step writes its own slot only.
struct StoredKeys {
  std::vector<std::string> keys;  // by position in the list
};

// Another spelling of a key that names nothing as given; the key itself
// otherwise.
asio::awaitable<Result<std::string>> respelt(const ResolvedPath& resolved) {
  auto other_op = ops::resolve_stored_key(resolved);
  auto other = co_await std::move(other_op);
  if (!other) co_return std::unexpected(other.error());
  co_return other->value_or(resolved.key);
}

asio::awaitable<Result<void>> trash_step(std::shared_ptr<const WorkspaceFs> fs, ParsedPath path, std::size_t index,
                                         std::shared_ptr<StoredKeys> stored, std::shared_ptr<JobProgress> progress) {
  auto resolved = resolve_for_access(*fs, path, true, true);
  if (!resolved) co_return std::unexpected(resolved.error());
  std::string key = resolved->key;
  // Keeping a marker reads nothing, so its spelling is checked first; an
  // object's shows when its copy finds nothing.
  if (is_marker(key) && !plain_ascii(key)) {
    auto there_op = storage::exists(key, resolved->client, true);
    auto there = co_await std::move(there_op);
    if (!there) co_return std::unexpected(there.error());
    if (!*there) {
      auto other_op = respelt(*resolved);
      auto other = co_await std::move(other_op);
      if (!other) co_return std::unexpected(other.error());
      key = std::move(*other);
    }
  }
  auto keep = ops::keep_in_trash(*resolved->mount, resolved->client, key);
  auto kept = co_await std::move(keep);
  if (!kept && kept.error().kind() == ErrorKind::NotFound && !is_marker(key) && !plain_ascii(key)) {
    auto other_op = respelt(*resolved);
    auto other = co_await std::move(other_op);
    if (!other) co_return std::unexpected(other.error());
    if (*other != key) {
      key = std::move(*other);
      auto again = ops::keep_in_trash(*resolved->mount, resolved->client, key);
      kept = co_await std::move(again);
    }
  }
  if (!kept) co_return std::unexpected(kept.error());
  stored->keys[index] = std::move(key);
  progress->add_trash_receipt(path::key_to_workspace_path(*resolved->mount, *kept));
  co_return Result<void>();
}

// Deletes the mount's share of the list and brings its index up to date.
asio::awaitable<Result<void>> delete_in_mount(std::shared_ptr<const WorkspaceFs> fs, const Mount* mount,
                                              std::shared_ptr<const Paths> paths, std::shared_ptr<StoredKeys> stored,
                                              std::shared_ptr<JobProgress> progress) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < paths->size(); ++i) {
    if ((*paths)[i].mount == mount->name) keys.push_back(stored->keys[i]);
  }
  if (keys.empty()) co_return Result<void>();
  auto client = open_mount_operators(*fs, *mount);
  if (!client) co_return std::unexpected(client.error());
  {
    auto batch = run_batch(keys, fs->backend_concurrency, *client, progress, true);
    auto deleted = co_await std::move(batch);
    if (!deleted) co_return deleted;
  }
  const std::string ns = storage_identity(*mount);
  const auto db = database_of(*fs);
  std::vector<store::DeleteItem> entries;
  for (auto& key : keys) {
    if (is_marker(key)) {
      // Something written below the folder since it was listed keeps the
      // folder alive: its index rows must not go.
      auto check = storage::exists(key, *client, true);
      auto left = co_await std::move(check);
      if (!left) co_return std::unexpected(left.error());
      if (*left) {
        auto report = write_hook::report_unfinished(ns, db);
        co_await std::move(report);
        continue;
      }
    }
    entries.push_back(store::DeleteItem{std::move(key), false});
  }
  auto hook = write_hook::update_index_after_delete(db, ns, std::move(entries));
  co_await std::move(hook);
  co_return Result<void>();
}

asio::awaitable<Result<void>> delete_body(std::shared_ptr<const WorkspaceFs> fs, std::shared_ptr<const Paths> paths,
                                          std::shared_ptr<JobProgress> progress) {
  auto stored = std::make_shared<StoredKeys>();
  stored->keys.resize(paths->size());
  {
    auto step = [fs, paths, stored, progress](std::size_t i) { return trash_step(fs, (*paths)[i], i, stored, progress); };
    auto stage = run_steps(paths->size(), fs->backend_concurrency, std::move(step), progress);
    auto trashed = co_await std::move(stage);
    if (!trashed) co_return trashed;
  }
  for (const Mount* mount : list_mounts(*fs)) {
    auto one = delete_in_mount(fs, mount, paths, stored, progress);
    auto done = co_await std::move(one);
    if (!done) co_return done;
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> delete_job(std::shared_ptr<const WorkspaceFs> fs, std::shared_ptr<const Paths> paths,
                                         std::shared_ptr<JobProgress> progress) {
  auto body = delete_body(fs, paths, progress);
  auto outcome = co_await std::move(body);
  if (outcome) co_return outcome;
  // Whatever stopped the job, the index of every mount it touched may be
  // behind storage now.
  const auto db = database_of(*fs);
  for (const auto& p : *paths) {
    const Mount* mount = fs->find(p.mount);
    if (mount == nullptr) continue;
    auto report = write_hook::report_unfinished(storage_identity(*mount), db);
    co_await std::move(report);
  }
  co_return outcome;
}

}  // namespace

Result<StartedJob> spawn_delete_job(std::shared_ptr<const WorkspaceFs> fs, std::vector<ParsedPath> paths) {
  for (const auto& p : paths) {
    auto resolved = resolve_for_access(*fs, p, true, true);
    if (!resolved) return std::unexpected(resolved.error());
    if (p.rest.empty()) return fail(VfsError::Kind::InvalidPath);
  }
  auto progress = std::make_shared<JobProgress>();
  progress->total.store(paths.size());
  auto list = std::make_shared<const Paths>(std::move(paths));
  auto join = runtime::spawn([fs, list, progress]() { return delete_job(fs, list, progress); });
  return StartedJob{progress, std::move(join)};
}

}  // namespace orvo::vfs::jobs
