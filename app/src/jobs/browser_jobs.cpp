/*
 * Wraps the storage operations on objects as jobs that own their arguments and answer with a
 * `Result`. Most pass straight on to the objects layer; deleting also hands it a step that cleans
 * up the favourites, and renaming goes through the transfer code.
 */
#include "jobs/browser_jobs.h"

#include <utility>

#include "favorites/favorites.h"
#include "transfer/copy_move.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "objects/delete.h"
#include "objects/read.h"
#include "objects/write.h"

namespace orvo::jobs {

namespace {
// On the blocking pool: the step waits on the favourites lock and on fsync.
// A plain function, so no lambda lives inside the caller's co_await.
boost::asio::awaitable<Result<void>> drop_favourites(std::string ns_key,
                                                     std::vector<objects::SelectionItem> deleted) {
  auto step = runtime::run_blocking([ns_key = std::move(ns_key), deleted = std::move(deleted)] {
    return favorites::remove_under(ns_key, deleted);
  });
  // Two layers of failure: an empty optional means the pool job was cancelled, an error inside
  // means the favourites could not be updated. On success the remaining list is dropped, since the
  // delete needs only to know whether the step worked.
  std::optional<Result<favorites::FavoriteList>> kept = co_await std::move(step);
  if (!kept) co_return Result<void>(fail(runtime::kJobCancelled));
  if (!*kept) co_return Result<void>(std::unexpected(std::move(kept->error())));
  co_return Result<void>();
}
}  // namespace

// The value of a successful creation is dropped; the caller learns only success or the error.
boost::asio::awaitable<Result<void>> create_folder(std::string folder, objects::Namespace ns) {
  auto op = objects::create_folder(ns, std::move(folder));
  auto made = co_await std::move(op);
  if (!made) co_return std::unexpected(std::move(made.error()));
  co_return Result<void>();
}

boost::asio::awaitable<Result<bool>> check_exists(std::string path, bool is_dir, objects::Namespace ns) {
  co_return co_await objects::exists(ns, std::move(path), is_dir);
}

boost::asio::awaitable<Result<objects::Properties>> read_properties(std::string path, objects::Namespace ns) {
  co_return co_await objects::properties(ns, std::move(path));
}

boost::asio::awaitable<Result<std::string>> presign_link(std::string path, objects::Namespace ns) {
  // The validity is fixed here at 604800 s; `presign_url` lets the caller choose it.
  co_return co_await objects::presign(ns, std::move(path), kLinkValidity);
}

boost::asio::awaitable<Result<std::string>> presign_url(std::string path, objects::Namespace ns,
                                                        std::chrono::seconds validity) {
  co_return co_await objects::presign(ns, std::move(path), validity);
}

// Reduces the entries to path and kind, then leaves the order of deleting and forgetting to the
// objects layer, which calls the favourites step with the items that are gone.
boost::asio::awaitable<Result<void>> delete_selection(std::vector<Entry> selection, std::string ns_key,
                                                      objects::Namespace ns) {
  std::vector<objects::SelectionItem> items;
  items.reserve(selection.size());
  for (auto& e : selection) items.emplace_back(std::move(e.path), e.is_dir);
  // The paths were moved out above, so the entries are no longer usable.
  selection.clear();
  // Owns the key, because it runs while the delete is under way. Each call passes on a copy of the
  // key, so the step can be called more than once, with a different set of items each time.
  objects::BeforeForgetting favourites = [ns_key = std::move(ns_key)](std::vector<objects::SelectionItem> deleted) {
    return drop_favourites(ns_key, std::move(deleted));
  };
  auto op = objects::delete_selection(ns, std::move(items), std::move(favourites));
  co_return co_await std::move(op);
}

// An unset `size` is passed on unset, and the source must then be looked up. A failed move returns
// its error; what a successful one reports is dropped.
boost::asio::awaitable<Result<void>> rename_or_move(std::string from, std::string to, objects::Namespace ns,
                                                    std::optional<std::uint64_t> size) {
  auto op = transfer::copy_or_move(std::move(ns), std::move(from), std::move(to), false, nullptr, size);
  auto moved = co_await std::move(op);
  if (!moved) co_return fail(std::move(moved.error()));
  co_return Result<void>();
}

}  // namespace orvo::jobs
