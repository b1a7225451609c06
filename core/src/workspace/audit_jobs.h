#pragma once
// The agents' activity as the desktop reads it: the newest agent_audit rows
// of one workspace, read on the database reader thread. The tool server
// writes these rows (its audit flusher); the desktop only reads them.
//
// The columns are NOT NULL by the schema, but the file is shared with any
// local program, so every column's type is checked: one of another type
// ends the whole read with that error.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "db/open.h"
#include "error/error.h"

namespace orvo::db_jobs {

inline constexpr const char* kAgentAuditList =
    "SELECT at, client_name, client_version, tool, paths, result, trash FROM agent_audit WHERE workspace = ?1 "
    "ORDER BY id DESC LIMIT 200";

// One row's columns as stored.
struct AuditColumns {
  std::int64_t at = 0;
  std::string client_name;
  std::string client_version;
  std::string tool;
  std::string paths;
  std::string result;
  std::string trash;
  bool operator==(const AuditColumns&) const = default;
};

// The rows of the workspace named exactly `workspace`, highest id first, at
// most 200.
Result<std::vector<AuditColumns>> read_agent_audit(db::Connection& connection, std::string_view workspace);
db::Reply<std::vector<AuditColumns>> agent_audit_list(const db::Database& db, std::string workspace);

// The same on the database of `slot` once it is open; none there (disabled,
// or not open within `limit`) gives an empty list. Any executor.
boost::asio::awaitable<Result<std::vector<AuditColumns>>> agent_audit_when_ready(
    std::string workspace, const db::OpenSlot& slot = db::process_slot(),
    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace orvo::db_jobs
