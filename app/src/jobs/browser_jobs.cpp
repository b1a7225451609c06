#include "jobs/browser_jobs.h"

#include <utility>

#include "favorites/favorites.h"
#include "objects/copy_move.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "store/listing_jobs.h"

namespace orvo::jobs {

namespace {
// On the blocking pool: the step waits on the favourites lock and on fsync.
// A plain function, so no lambda lives inside the caller's co_await.
boost::asio::awaitable<std::optional<Result<favorites::FavoriteList>>> drop_favourites(
    std::string ns_key, std::vector<storage::DeleteTarget> deleted) {
  return runtime::run_blocking([ns_key = std::move(ns_key), deleted = std::move(deleted)] {
    return favorites::remove_under(ns_key, deleted);
  });
}
}  // namespace

boost::asio::awaitable<Result<void>> create_folder(std::string folder, storage::StorageClient client,
                                                   std::optional<db::Database> db, std::optional<std::int64_t> ns) {
  auto made = co_await storage::create_folder(client, folder);
  if (!made) co_return made;
  if (!db || !ns) co_return Result<void>();
  auto reply = db_jobs::record_new_folder(*db, *ns, std::move(folder));
  auto recorded = co_await reply.result();
  co_return recorded;
}

boost::asio::awaitable<Result<bool>> check_exists(std::string path, bool is_dir, storage::StorageClient client) {
  co_return co_await storage::exists(std::move(path), client, is_dir);
}

boost::asio::awaitable<Result<storage::ObjectMeta>> read_properties(std::string path, storage::StorageClient client) {
  co_return co_await storage::stat(client, std::move(path));
}

boost::asio::awaitable<Result<std::string>> presign_link(std::string path, storage::StorageClient client) {
  co_return co_await storage::share_link(client, std::move(path));
}

boost::asio::awaitable<Result<std::string>> presign_url(std::string path, storage::StorageClient client,
                                                        std::chrono::seconds validity) {
  co_return co_await storage::presign_read(client, std::move(path), validity);
}

boost::asio::awaitable<Result<void>> delete_selection(std::vector<store::Entry> selection, std::string ns_key,
                                                      storage::StorageClient client, std::optional<db::Database> db,
                                                      std::optional<std::int64_t> ns) {
  std::vector<storage::DeleteTarget> targets;
  targets.reserve(selection.size());
  for (auto& e : selection) targets.emplace_back(std::move(e.path), e.is_dir);
  selection.clear();

  auto storage_step = storage::delete_paths(std::move(client), std::move(targets));
  storage::DeleteReport report = co_await std::move(storage_step);
  if (report.deleted.empty()) {
    if (report.error) co_return Result<void>(std::unexpected(std::move(*report.error)));
    co_return Result<void>();
  }

  auto favourites_step = drop_favourites(std::move(ns_key), report.deleted);
  std::optional<Result<favorites::FavoriteList>> kept = co_await std::move(favourites_step);
  if (!kept) co_return Result<void>(fail(runtime::kJobCancelled));
  if (!*kept) co_return Result<void>(std::unexpected(std::move(kept->error())));

  if (db && ns) {
    std::vector<store::DeleteItem> items;
    items.reserve(report.deleted.size());
    for (auto& t : report.deleted) items.push_back({std::move(t.first), t.second});
    auto reply = db_jobs::delete_entries(*db, *ns, std::move(items));
    auto removed = co_await reply.result();
    if (!removed) co_return removed;
  }
  if (report.error) co_return Result<void>(std::unexpected(std::move(*report.error)));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> rename_or_move(std::string from, std::string to, objects::Namespace ns,
                                                    std::optional<std::uint64_t> size) {
  auto op = objects::copy_or_move(std::move(ns), std::move(from), std::move(to), false, nullptr, size);
  auto moved = co_await std::move(op);
  if (!moved) co_return fail(std::move(moved.error()));
  co_return Result<void>();
}

boost::asio::awaitable<Result<std::vector<browser::operations::MovedFolder>>> refresh_after_move(
    browser::operations::MoveRefresh input) {
  auto run = browser::operations::refresh_moved_metadata(std::move(input));
  co_return co_await std::move(run);
}

}  // namespace orvo::jobs
