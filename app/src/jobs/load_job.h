#pragma once
// The workspace's start-up load: everything the main window shows from the
// start, read on the core runtime. File reads run on the blocking pool; the
// usage figures come from the metadata database's reader. Only the shell
// state file can fail the load, and only when it can be neither read nor
// moved aside.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "db/open.h"
#include "error/error.h"
#include "favorites/favorites.h"
#include "profiles/profile.h"
#include "state/order.h"
#include "state/state.h"

namespace orvo::jobs {

struct WorkspaceLoad {
  profiles::ProfileList profiles;
  favorites::FavoriteList favorites;
  state::State state;  // already synchronised with `profiles`
  state::UsageMap usage;
  bool has_migrations = false;
  // The state file could not be read or parsed and was moved aside; `state`
  // is then the default. The window says so but keeps every profile.
  std::optional<CoreError> state_error;
};

inline constexpr std::string_view kLogTarget = "orvo_next::workspace";

// Waits up to 5 s for the process's database.
boost::asio::awaitable<Result<WorkspaceLoad>> load_workspace();
boost::asio::awaitable<Result<WorkspaceLoad>> load_workspace(const db::OpenSlot& slot,
                                                             std::chrono::milliseconds db_wait);

// The file part alone, blocking: profiles, favourites, the shell state file
// (moved aside when broken) and the synchronised connections.
Result<WorkspaceLoad> load_files();

}  // namespace orvo::jobs
