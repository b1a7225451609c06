/*
 * Runs each change or read of the favourites on the blocking pool and answers with the resulting
 * list, so the caller can show it without a second read.
 */
#include "jobs/favorite_jobs.h"

#include <optional>
#include <utility>

#include "runtime/run_on_core.h"
#include "runtime/runtime.h"

namespace orvo::jobs {

namespace {

using List = favorites::FavoriteList;

// Owns the closure, which in turn owns the job's arguments, so nothing refers to the caller's
// strings. A cancelled pool job, seen as an empty optional, becomes an error.
template <class F>
boost::asio::awaitable<Result<List>> favorites_on_pool(F f) {
  std::optional<Result<List>> r = co_await runtime::run_blocking(std::move(f));
  if (!r) co_return Result<List>(fail(runtime::kJobCancelled));
  Result<List> out = std::move(*r);
  co_return out;
}

}  // namespace

boost::asio::awaitable<Result<List>> toggle_favorite(favorites::Favorite favorite) {
  return favorites_on_pool([favorite = std::move(favorite)] { return favorites::toggle(favorite); });
}

// Only removes, unlike `toggle_favorite`, so it does not add a favourite back.
boost::asio::awaitable<Result<List>> toggle_favorite_in_sidebar(favorites::Favorite favorite) {
  return favorites_on_pool([favorite = std::move(favorite)] { return favorites::remove(favorite); });
}

boost::asio::awaitable<Result<List>> move_favorites(std::string ns, std::string old_path, std::string new_path) {
  return favorites_on_pool([ns = std::move(ns), old_path = std::move(old_path), new_path = std::move(new_path)] {
    return favorites::move_paths(ns, old_path, new_path);
  });
}

boost::asio::awaitable<Result<List>> load_favorites() {
  return favorites_on_pool([] { return favorites::load(); });
}

}  // namespace orvo::jobs
