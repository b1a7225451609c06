#pragma once
// favorites.json jobs, run through runtime::run_on_core. The file work goes
// to the blocking pool, so no core-runtime worker waits on the file lock or
// on fsync. Each answers the whole list after the change.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "favorites/favorites.h"

namespace orvo::jobs {

// From the browser's context menu.
boost::asio::awaitable<Result<favorites::FavoriteList>> toggle_favorite(favorites::Favorite favorite);
// The sidebar's remove button: removes only, never adds back a favourite
// already removed elsewhere.
boost::asio::awaitable<Result<favorites::FavoriteList>> toggle_favorite_in_sidebar(favorites::Favorite favorite);
boost::asio::awaitable<Result<favorites::FavoriteList>> move_favorites(std::string ns, std::string old_path,
                                                                       std::string new_path);
boost::asio::awaitable<Result<favorites::FavoriteList>> load_favorites();

}  // namespace orvo::jobs
