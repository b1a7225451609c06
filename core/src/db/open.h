#pragma once
// Finding, opening, repairing and upgrading the metadata database file.
//
// The desktop program opens it on the thread "orvo-db-open" and publishes
// the handle in a process-wide slot that every user awaits with
// wait_ready(). The tool server opens it synchronously in shared mode, which
// never moves, deletes or recreates the file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "db/connection.h"
#include "db/database.h"
#include "runtime/watched.h"

namespace orvo::db {

// SQLITE_OPEN_READWRITE | CREATE | URI | NOMUTEX.
inline constexpr int kOpenFlags = 0x8046;

// One connection with the fixed settings (pragmas, probe query).
Result<Connection> open_connection(const std::filesystem::path& path);
// Whether an error of open_connection means the file is damaged.
bool is_corruption(const CoreError& error);
// Opens or creates the database at `path` and starts its threads. `shared`
// is the tool server's mode.
Result<Database> open(const std::filesystem::path& path, bool shared);

// The desktop program's file: <local app data>/tavik/metadata.sqlite.
std::optional<std::filesystem::path> default_path();

// Desktop opener at the default path; errors are printed, never returned.
std::optional<Database> open_default();
// Tool-server opener at the default path; errors are printed.
std::optional<Database> open_shared_default();

// A set-once cell: unset while the open runs, then a handle or none.
class OpenSlot {
 public:
  // Keeps the first value; a later one is released.
  void set(std::optional<Database> db);
  // nullopt while unset; otherwise the value (a handle or none).
  std::optional<std::optional<Database>> get() const;
  // Waits until the slot is set; false when the wait was cancelled.
  boost::asio::awaitable<bool> wait_set() const;

 private:
  runtime::Watched<std::optional<std::optional<Database>>> value_{std::nullopt};
};

// The process-wide slot (never destroyed).
OpenSlot& process_slot();

// Work the open thread does once the handle is published, on that thread:
// the program's start-up upkeep (the desktop's listing-cache eviction).
using AfterOpen = std::move_only_function<void(const Database&)>;

// Starts "orvo-db-open", which fills the process slot and then runs
// `after_open` when there is a database. Called once by the desktop
// program's entry point, before the UI starts.
void spawn_open(AfterOpen after_open = {});
// Body of "orvo-db-open".
void open_thread_main(AfterOpen after_open);

// The way every desktop component reaches the database: waits for the slot
// to be set, raced with `limit`; when the limit wins it prints the "not
// ready" line and gives none. Any executor.
boost::asio::awaitable<std::optional<Database>> wait_ready(
    std::chrono::milliseconds limit = std::chrono::seconds(5));
boost::asio::awaitable<std::optional<Database>> wait_ready(const OpenSlot& slot, std::chrono::milliseconds limit);

}  // namespace orvo::db
