#pragma once
// The durable log of what agents did: one agent_audit row per tool call and
// per finished job, written off the request path by the database writer,
// with every row older than 30 days removed after each insert.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "error/error.h"
#include "platform/clock.h"

namespace orvo::audit {

// Agent-controlled texts are cut to this many bytes (at a character
// boundary) before they are stored, so a client cannot grow the table
// without bound.
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::int64_t kRetentionSeconds = 2592000;

struct AuditRecord {
  std::string workspace;
  std::string client_name;
  std::string client_version;
  std::string tool;
  std::vector<std::string> paths;
  std::string result;
  nlohmann::json trash = nlohmann::json::array();
  std::uint64_t bytes = 0;
};

// The canonical workspace paths of the "path", "from" and "to" members, in
// that order; values that are not strings or do not parse are left out.
std::vector<std::string> paths_from_arguments(const nlohmann::json& arguments);

// A record and the second it was handed over.
struct Stamped {
  AuditRecord record;
  std::int64_t at = 0;
};

// Queues the record, stamped now, and returns at once. No database: nothing
// happens. Queued rows go to the writer together, at most 50 ms after the
// previous batch.
void spawn_audit(const std::optional<db::Database>& database, AuditRecord record);
// Writes the rows in one writer job, each insert and retention delete on
// its own; reports each failed row on standard error.
boost::asio::awaitable<void> send_audit(db::Database database, std::vector<Stamped> rows);
// The writer job: insert, then the retention delete.
Result<void> write_audit(const AuditRecord& record, std::int64_t at, db::Connection& connection);

// Waits until every row queued so far is written or has failed, at most `bound`.
// True when none is left. Called before the process exits.
bool wait_for_pending(std::chrono::steady_clock::duration bound);

// Seconds since the epoch for the row; 0 before 1970.
using platform::unix_seconds;

}  // namespace orvo::audit
