#pragma once
// The change journal: one row per path changed by either program, read by
// the other in id order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/database.h"

namespace orvo::store {

inline constexpr std::int64_t kJournalKeep = 86'400;

Result<void> record_change(db::Connection& c, std::int64_t ns, std::string_view path, std::string_view kind,
                           std::int64_t at);
// Drops the rows more than a day older than `now`.
Result<void> prune_changes_at(db::Connection& c, std::int64_t now);
db::Reply<void> prune_changes(const db::Database& db, std::int64_t now);

// One journal row as the change feed reads it.
struct Change {
  std::int64_t id = 0;
  std::int64_t ns = 0;
  std::string path;
  std::string kind;  // "write" or "delete"

  bool operator==(const Change&) const = default;
};

}  // namespace orvo::store

// The change feed's reader jobs: the desktop follows the journal that both
// programs write.
namespace orvo::db_jobs {

// A batch is capped so that a backlog is read, and applied, a page at a time.
inline constexpr std::size_t kChangePage = 10'000;

struct ChangeBatch {
  // Where the next read starts: the journal's end when the first statement
  // ran, or the last row's id when the page was full. Rows committed after
  // that first read may carry larger ids and come again next time.
  std::int64_t max_id = 0;
  std::vector<store::Change> rows;  // after the caller's last id, in id order
};

struct ResolvedName {
  std::int64_t ns = 0;
  std::string name;
  std::int64_t id = 0;   // objects.id
  std::int64_t dir = 0;  // dirs.id

  bool operator==(const ResolvedName&) const = default;
};

struct ResolvedChanges {
  std::vector<ResolvedName> found;  // written paths that have an index row
  std::vector<std::int64_t> reload;  // per deleted or unknown path, in order, repeats kept
};

// The bodies, on a connection of the caller's.
Result<std::int64_t> read_changes_max_id(db::Connection& c);
Result<ChangeBatch> read_changes_since(db::Connection& c, std::int64_t last, std::size_t page = kChangePage);
Result<ResolvedChanges> read_resolved_changes(db::Connection& c, const std::vector<store::Change>& rows);

db::Reply<std::int64_t> changes_max_id(const db::Database& db);
db::Reply<ChangeBatch> changes_since(const db::Database& db, std::int64_t last);
db::Reply<ResolvedChanges> resolve_changes(const db::Database& db, std::vector<store::Change> rows);

}  // namespace orvo::db_jobs
