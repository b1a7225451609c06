#pragma once
// Finding, opening, repairing and upgrading the metadata database file.
//
// The desktop program opens it on the thread "orvo-db-open" and publishes
// the handle in a process-wide slot that every user awaits with
// wait_ready(). The tool server opens it synchronously in shared mode, which
// never moves, deletes or recreates the file.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "db/connection.h"
#include "db/database.h"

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

 private:
  mutable std::mutex mutex_;
  bool set_ = false;
  std::optional<Database> value_;
};

// The process-wide slot (never destroyed).
OpenSlot& process_slot();

// The listing-cache eviction that the open thread runs once per start.
inline constexpr std::uint64_t kEvictionLimit = 5'000'000;
Reply<void> evict_listings_job(const Database& db);

// Starts "orvo-db-open", which fills the process slot. Called once by the
// desktop program's entry point, before the UI starts.
void spawn_open();
// Body of "orvo-db-open".
void open_thread_main();

// The way every desktop component reaches the database: waits (20 ms
// polls on the core runtime) for the slot up to `limit`, then prints the
// "not ready" line and gives none.
boost::asio::awaitable<std::optional<Database>> wait_ready(
    std::chrono::milliseconds limit = std::chrono::seconds(5));
boost::asio::awaitable<std::optional<Database>> wait_ready(const OpenSlot& slot, std::chrono::milliseconds limit);

}  // namespace orvo::db
