#include "db/schema.h"

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace orvo::db {

namespace {

// Statement texts shared by the create batch and the upgrade steps, so both
// paths build the same objects.
constexpr const char* kAgentAudit =
    "CREATE TABLE IF NOT EXISTS agent_audit (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  at INTEGER NOT NULL,\n"
    "  workspace TEXT NOT NULL,\n"
    "  client_name TEXT NOT NULL,\n"
    "  client_version TEXT NOT NULL,\n"
    "  tool TEXT NOT NULL,\n"
    "  paths TEXT NOT NULL,\n"
    "  bytes INTEGER NOT NULL,\n"
    "  result TEXT NOT NULL,\n"
    "  trash TEXT NOT NULL\n"
    ");";
constexpr const char* kAgentAuditAt = "CREATE INDEX IF NOT EXISTS idx_agent_audit_at ON agent_audit(at);";
// The desktop's activity page takes one workspace's highest ids; without it
// a workspace with few rows walks the whole table backwards.
constexpr const char* kAgentAuditWorkspaceId =
    "CREATE INDEX IF NOT EXISTS idx_agent_audit_workspace_id ON agent_audit(workspace, id);";

constexpr const char* kChanges =
    "CREATE TABLE IF NOT EXISTS changes (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  ns INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,\n"
    "  path TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  at INTEGER NOT NULL\n"
    ");";
constexpr const char* kChangesAt = "CREATE INDEX IF NOT EXISTS idx_changes_at ON changes(at);";
constexpr const char* kChangesNsId = "CREATE INDEX IF NOT EXISTS idx_changes_ns_id ON changes(ns, id);";

constexpr const char* kNamespaces =
    "CREATE TABLE IF NOT EXISTS namespaces (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  key TEXT NOT NULL UNIQUE,\n"
    "  indexed_at INTEGER,\n"
    "  gen INTEGER NOT NULL DEFAULT 0,\n"
    "  totals_exact INTEGER NOT NULL DEFAULT 0,\n"
    "  totals_stamp INTEGER NOT NULL DEFAULT 0\n"
    ");";

constexpr const char* kDirs =
    "CREATE TABLE IF NOT EXISTS dirs (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  ns INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,\n"
    "  path TEXT NOT NULL,\n"
    "  listed_at INTEGER,\n"
    "  last_used INTEGER NOT NULL,\n"
    "  seen_gen INTEGER NOT NULL DEFAULT 0,\n"
    "  bytes INTEGER NOT NULL DEFAULT 0,\n"
    "  files INTEGER NOT NULL DEFAULT 0,\n"
    "  folders INTEGER NOT NULL DEFAULT 0,\n"
    "  UNIQUE (ns, path)\n"
    ");";
constexpr const char* kDirsNsId = "CREATE INDEX IF NOT EXISTS idx_dirs_ns_id ON dirs(ns, id);";

constexpr const char* kObjects =
    "CREATE TABLE IF NOT EXISTS objects (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  dir INTEGER NOT NULL REFERENCES dirs(id) ON DELETE CASCADE,\n"
    "  name TEXT NOT NULL,\n"
    "  is_dir INTEGER NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  modified INTEGER,\n"
    "  etag TEXT,\n"
    "  seen_gen INTEGER NOT NULL DEFAULT 0,\n"
    "  unsorted INTEGER NOT NULL DEFAULT 0,\n"
    "  UNIQUE (dir, name, is_dir)\n"
    ");";

constexpr const char* kIndexRuns =
    "CREATE TABLE IF NOT EXISTS index_runs (\n"
    "  ns INTEGER PRIMARY KEY REFERENCES namespaces(id) ON DELETE CASCADE,\n"
    "  gen INTEGER NOT NULL,\n"
    "  started_at INTEGER NOT NULL,\n"
    "  objects INTEGER NOT NULL DEFAULT 0\n"
    ");";

constexpr const char* kIndexShards =
    "CREATE TABLE IF NOT EXISTS index_shards (\n"
    "  ns INTEGER NOT NULL REFERENCES index_runs(ns) ON DELETE CASCADE,\n"
    "  shard INTEGER NOT NULL,\n"
    "  after TEXT,\n"
    "  until TEXT,\n"
    "  done INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (ns, shard)\n"
    ");";

constexpr const char* kTotalsRebuild =
    "CREATE TABLE IF NOT EXISTS totals_rebuild (\n"
    "  ns INTEGER PRIMARY KEY REFERENCES namespaces(id) ON DELETE CASCADE,\n"
    "  phase INTEGER NOT NULL,\n"
    "  cursor INTEGER NOT NULL DEFAULT 0,\n"
    "  depth INTEGER NOT NULL DEFAULT 0,\n"
    "  seen INTEGER NOT NULL DEFAULT 0,\n"
    "  passes INTEGER NOT NULL DEFAULT 0\n"
    ");";

constexpr const char* kTotalsStage =
    "CREATE TABLE IF NOT EXISTS totals_stage (\n"
    "  dir INTEGER PRIMARY KEY REFERENCES dirs(id) ON DELETE CASCADE,\n"
    "  ns INTEGER NOT NULL,\n"
    "  parent INTEGER,\n"
    "  bytes INTEGER NOT NULL,\n"
    "  files INTEGER NOT NULL,\n"
    "  folders INTEGER NOT NULL,\n"
    "  depth INTEGER NOT NULL\n"
    ");";
constexpr const char* kTotalsStageNsDepth =
    "CREATE INDEX IF NOT EXISTS idx_totals_stage_ns_depth ON totals_stage(ns, depth, dir);";
constexpr const char* kTotalsStageNsParent =
    "CREATE INDEX IF NOT EXISTS idx_totals_stage_ns_parent ON totals_stage(ns, parent);";

constexpr const char* kGatewayMetrics =
    "CREATE TABLE IF NOT EXISTS gateway_metrics (\n"
    "  hour INTEGER NOT NULL,\n"
    "  bucket TEXT NOT NULL,\n"
    "  access_key TEXT NOT NULL,\n"
    "  operation TEXT NOT NULL,\n"
    "  requests INTEGER NOT NULL DEFAULT 0,\n"
    "  bytes_in INTEGER NOT NULL DEFAULT 0,\n"
    "  bytes_out INTEGER NOT NULL DEFAULT 0,\n"
    "  error_count INTEGER NOT NULL DEFAULT 0,\n"
    "  latency_sum_us INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (hour, bucket, access_key, operation)\n"
    ");";
constexpr const char* kGatewayLatency =
    "CREATE TABLE IF NOT EXISTS gateway_latency (\n"
    "  hour INTEGER NOT NULL,\n"
    "  bucket TEXT NOT NULL,\n"
    "  access_key TEXT NOT NULL,\n"
    "  operation TEXT NOT NULL,\n"
    "  bin INTEGER NOT NULL,\n"
    "  count INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (hour, bucket, access_key, operation, bin)\n"
    ");";
constexpr const char* kGatewayErrors =
    "CREATE TABLE IF NOT EXISTS gateway_errors (\n"
    "  hour INTEGER NOT NULL,\n"
    "  bucket TEXT NOT NULL,\n"
    "  access_key TEXT NOT NULL,\n"
    "  code TEXT NOT NULL,\n"
    "  count INTEGER NOT NULL DEFAULT 0,\n"
    "  PRIMARY KEY (hour, bucket, access_key, code)\n"
    ");";

// The current column order; an upgraded file has source_base and
// source_items last (added by a later step).
constexpr const char* kMigrations =
    "CREATE TABLE IF NOT EXISTS migrations (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  source_namespace TEXT NOT NULL,\n"
    "  source_prefix TEXT NOT NULL,\n"
    "  source_base TEXT NOT NULL DEFAULT '',\n"
    "  source_items TEXT NOT NULL DEFAULT '',\n"
    "  target_namespace TEXT NOT NULL,\n"
    "  target_prefix TEXT NOT NULL,\n"
    "  source_profile TEXT NOT NULL,\n"
    "  target_profile TEXT NOT NULL,\n"
    "  options TEXT NOT NULL,\n"
    "  state TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  started_at INTEGER,\n"
    "  finished_at INTEGER,\n"
    "  verified_at INTEGER,\n"
    "  listed INTEGER NOT NULL DEFAULT 0,\n"
    "  objects INTEGER NOT NULL DEFAULT 0,\n"
    "  bytes INTEGER NOT NULL DEFAULT 0,\n"
    "  copied_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  copied_bytes INTEGER NOT NULL DEFAULT 0,\n"
    "  failed_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  skipped_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  verified_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  preview TEXT\n"
    ");";
constexpr const char* kMigrationsBeforeSelection =
    "CREATE TABLE IF NOT EXISTS migrations (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  source_namespace TEXT NOT NULL,\n"
    "  source_prefix TEXT NOT NULL,\n"
    "  target_namespace TEXT NOT NULL,\n"
    "  target_prefix TEXT NOT NULL,\n"
    "  source_profile TEXT NOT NULL,\n"
    "  target_profile TEXT NOT NULL,\n"
    "  options TEXT NOT NULL,\n"
    "  state TEXT NOT NULL,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  started_at INTEGER,\n"
    "  finished_at INTEGER,\n"
    "  verified_at INTEGER,\n"
    "  listed INTEGER NOT NULL DEFAULT 0,\n"
    "  objects INTEGER NOT NULL DEFAULT 0,\n"
    "  bytes INTEGER NOT NULL DEFAULT 0,\n"
    "  copied_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  copied_bytes INTEGER NOT NULL DEFAULT 0,\n"
    "  failed_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  skipped_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  verified_objects INTEGER NOT NULL DEFAULT 0,\n"
    "  preview TEXT\n"
    ");";
constexpr const char* kMigrationObjects =
    "CREATE TABLE IF NOT EXISTS migration_objects (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  job INTEGER NOT NULL REFERENCES migrations(id) ON DELETE CASCADE,\n"
    "  key TEXT NOT NULL,\n"
    "  size INTEGER NOT NULL,\n"
    "  source_etag TEXT,\n"
    "  source_mtime INTEGER,\n"
    "  state TEXT NOT NULL,\n"
    "  checksum TEXT,\n"
    "  attempts INTEGER NOT NULL DEFAULT 0,\n"
    "  last_error TEXT,\n"
    "  target_etag TEXT,\n"
    "  UNIQUE (job, key)\n"
    ");";
// What a job knows of an object it wrote: the target's ETag after its own
// server-side copy, and as verification saw it (added by a later step;
// older rows hold NULL).
constexpr const char* kMigrationTargetEtag = "ALTER TABLE migration_objects ADD COLUMN target_etag TEXT;";
constexpr const char* kMigrationObjectsJobState =
    "CREATE INDEX IF NOT EXISTS idx_migration_objects_job_state ON migration_objects(job, state, id);";

constexpr std::array kDashboardIndexes = {
    "CREATE INDEX IF NOT EXISTS objects_files_by_size ON objects(size DESC, dir, name, modified) WHERE is_dir = 0;",
    "CREATE INDEX IF NOT EXISTS objects_files_by_modified ON objects(modified DESC, dir, name, size) "
    "WHERE is_dir = 0 AND modified IS NOT NULL;",
    "CREATE INDEX IF NOT EXISTS objects_files_by_dir ON objects(dir, size) WHERE is_dir = 0;",
};

// The two sort indexes take each row at a random place, so an index run
// leaves its new files out of them (`unsorted` = 1) and merges them in index
// order when it finishes (store/index_run.cpp). The indexes never go away:
// a run that stops half way leaves its rows out until it finishes.
constexpr const char* kObjectsUnsorted = "ALTER TABLE objects ADD COLUMN unsorted INTEGER NOT NULL DEFAULT 0;";
constexpr const char* kFilesBySize =
    "CREATE INDEX IF NOT EXISTS objects_files_by_size ON objects(size DESC, dir, name, modified) "
    "WHERE is_dir = 0 AND unsorted = 0;";
constexpr const char* kFilesByModified =
    "CREATE INDEX IF NOT EXISTS objects_files_by_modified ON objects(modified DESC, dir, name, size) "
    "WHERE is_dir = 0 AND modified IS NOT NULL AND unsorted = 0;";

// A folder whose names are all ASCII lists in the same order by key as by
// workspace path (normalising changes no name), so a page of its stored
// listing can be read by key after a cursor. This index holds only the rows
// of other names, so asking whether a folder has one is a single seek, and
// SQLite keeps it for every writer. Triggers keeping a mark on the folder
// cost index runs about 40% of their speed; this costs them nothing
// measurable.
constexpr const char* kWideNamesByDir =
    "CREATE INDEX IF NOT EXISTS objects_wide_names_by_dir ON objects(dir) "
    "WHERE length(name) <> length(CAST(name AS BLOB));";
// A folder's subfolders without a pass over its files.
constexpr const char* kFoldersByDir = "CREATE INDEX IF NOT EXISTS objects_folders_by_dir ON objects(dir, name) WHERE is_dir = 1;";

// Multipart uploads this system started and has not yet completed or
// aborted, with the process that owns each, so that a later start can abort
// those whose process is gone. `connection` is the storage identity of the
// namespace key; `key` is the object key as sent.
constexpr const char* kMultipartUploads =
    "CREATE TABLE IF NOT EXISTS multipart_uploads (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  connection TEXT NOT NULL,\n"
    "  bucket TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  upload_id TEXT NOT NULL,\n"
    "  pid INTEGER NOT NULL,\n"
    "  pid_started INTEGER NOT NULL,\n"
    "  started_at INTEGER NOT NULL,\n"
    "  UNIQUE (connection, upload_id)\n"
    ");";

// Partial files of downloads under way, with the process that writes each,
// so that a later start deletes those a killed process left, and only while
// they are still the file it made: `path` holds the name's bytes as the
// system has them; `device`, `inode` and `born_ns` (none where the file
// system keeps no birth time) tell that file from one made later under the
// same name, and no file larger than `size_bound` was ever written there.
constexpr const char* kPartialDownloads =
    "CREATE TABLE IF NOT EXISTS partial_downloads (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  path TEXT NOT NULL UNIQUE,\n"
    "  device INTEGER NOT NULL,\n"
    "  inode INTEGER NOT NULL,\n"
    "  born_ns INTEGER,\n"
    "  size_bound INTEGER NOT NULL,\n"
    "  pid INTEGER NOT NULL,\n"
    "  pid_started INTEGER NOT NULL,\n"
    "  started_at INTEGER NOT NULL\n"
    ");";

// A namespace's index held stale while a folder move changes its storage:
// indexed_at was lowered when the first hold came and goes back to
// `indexed_before` when the last one is released after a move that ended
// well. A hold whose process is gone is simply dropped, leaving the index
// stale. Every hold of a namespace carries the same two times.
constexpr const char* kIndexHolds =
    "CREATE TABLE IF NOT EXISTS index_holds (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  ns INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,\n"
    "  indexed_before INTEGER,\n"
    "  lowered_to INTEGER,\n"
    "  pid INTEGER NOT NULL,\n"
    "  pid_started INTEGER NOT NULL\n"
    ");";
constexpr const char* kIndexHoldsNs = "CREATE INDEX IF NOT EXISTS idx_index_holds_ns ON index_holds(ns);";

// "ALTER TABLE t ADD COLUMN c ..." -> ("t", "c"); nullopt for other text.
std::optional<std::pair<std::string, std::string>> added_column(std::string_view sql) {
  constexpr std::string_view kAlter = "ALTER TABLE ";
  constexpr std::string_view kAdd = " ADD COLUMN ";
  if (!sql.starts_with(kAlter)) return std::nullopt;
  const auto add = sql.find(kAdd);
  if (add == std::string_view::npos) return std::nullopt;
  std::string table(sql.substr(kAlter.size(), add - kAlter.size()));
  std::string_view rest = sql.substr(add + kAdd.size());
  return std::pair{std::move(table), std::string(rest.substr(0, rest.find(' ')))};
}

Result<bool> has_column(Connection& conn, const std::string& table, const std::string& column) {
  auto st = conn.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind_all(table, column);
  return st->step();
}

// Runs each statement in turn, stopping at the first failure. A column that
// an earlier, interrupted upgrade already added is not added again: the
// steps have no enclosing transaction, and SQLite refuses a duplicate column,
// which would otherwise stop every later opening at the same step.
template <class Batch>
Result<void> run_batch(Connection& conn, const Batch& batch) {
  for (const char* sql : batch) {
    if (auto col = added_column(sql)) {
      auto has = has_column(conn, col->first, col->second);
      if (!has) return std::unexpected(std::move(has.error()));
      if (*has) continue;
    }
    if (auto r = conn.exec(sql); !r) return r;
  }
  return {};
}

Result<void> labelled(Result<void> r, const char* label) {
  if (!r && label != nullptr) return std::unexpected(std::move(r.error()).context(label));
  return r;
}

Result<void> set_version(Connection& conn) {
  return conn.exec(fmt::format("PRAGMA user_version = {};", kSchemaVersion));
}

}  // namespace

Result<void> create_schema(Connection& conn) {
  if (auto r = conn.exec("PRAGMA foreign_keys = ON;"); !r) return r;
  const std::array tables = {
      kAgentAudit,     kAgentAuditAt,       kAgentAuditWorkspaceId, kChanges,          kChangesAt,          kChangesNsId,
      kNamespaces,     kDirs,               kDirsNsId,         kObjects,            kIndexRuns,
      kIndexShards,    kTotalsRebuild,      kTotalsStage,      kTotalsStageNsDepth, kTotalsStageNsParent,
      kGatewayMetrics, kGatewayLatency,     kGatewayErrors,    kMigrations,         kMigrationObjects,
      kMigrationObjectsJobState, kMultipartUploads, kIndexHolds,   kIndexHoldsNs, kPartialDownloads,
  };
  if (auto r = run_batch(conn, tables); !r) return r;
  const std::array indexes = {kFilesBySize, kFilesByModified, kDashboardIndexes[2],
                              kFoldersByDir, kWideNamesByDir};
  if (auto r = run_batch(conn, indexes); !r) return r;
  return set_version(conn);
}

Result<void> upgrade_schema(Connection& conn, int found) {
  const std::array step1 = {
      "ALTER TABLE dirs ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;",
      "ALTER TABLE dirs ADD COLUMN files INTEGER NOT NULL DEFAULT 0;",
      "ALTER TABLE dirs ADD COLUMN folders INTEGER NOT NULL DEFAULT 0;",
      "ALTER TABLE namespaces ADD COLUMN totals_exact INTEGER NOT NULL DEFAULT 0;",
      "ALTER TABLE namespaces ADD COLUMN totals_stamp INTEGER NOT NULL DEFAULT 0;",
      kTotalsRebuild,
      kTotalsStage,
      kDirsNsId,
      kTotalsStageNsDepth,
      kTotalsStageNsParent,
  };
  const std::array step3 = {kGatewayMetrics, kGatewayLatency, kGatewayErrors};
  const std::array step4 = {kMigrationsBeforeSelection, kMigrationObjects, kMigrationObjectsJobState};
  const std::array step5 = {
      "ALTER TABLE migrations ADD COLUMN source_base TEXT NOT NULL DEFAULT '';",
      "ALTER TABLE migrations ADD COLUMN source_items TEXT NOT NULL DEFAULT '';",
  };
  const std::array step6 = {kChanges, kChangesAt, kChangesNsId};
  const std::array step7 = {kAgentAudit, kAgentAuditAt};
  // One transaction, so no reader of the file ever finds the objects
  // without their sort indexes; the indexes are dropped before they are
  // made again, which also makes the step safe to run twice.
  const std::array step8 = {
      "BEGIN IMMEDIATE;",
      kObjectsUnsorted,
      "DROP INDEX IF EXISTS objects_files_by_size;",
      "DROP INDEX IF EXISTS objects_files_by_modified;",
      kFilesBySize,
      kFilesByModified,
      "COMMIT;",
  };
  const std::array step9 = {kFoldersByDir, kWideNamesByDir};
  const std::array step10 = {kMultipartUploads, kIndexHolds, kIndexHoldsNs};
  const std::array step11 = {kAgentAuditWorkspaceId};
  const std::array step12 = {kMigrationTargetEtag};
  const std::array step13 = {kPartialDownloads};

  const int from = found < 1 ? 1 : found;
  if (from <= 1) {
    if (auto r = labelled(run_batch(conn, step1), "adding folder totals"); !r) return r;
  }
  if (from <= 2) {
    if (auto r = labelled(run_batch(conn, kDashboardIndexes), "adding the dashboard indexes"); !r) return r;
  }
  if (from <= 3) {
    if (auto r = labelled(run_batch(conn, step3), "adding gateway metrics"); !r) return r;
  }
  if (from <= 4) {
    if (auto r = labelled(run_batch(conn, step4), "adding migration jobs"); !r) return r;
  }
  if (from <= 5) {
    if (auto r = labelled(run_batch(conn, step5), "adding migration selection"); !r) return r;
  }
  if (from <= 6) {
    if (auto r = run_batch(conn, step6); !r) return r;
  }
  if (from <= 7) {
    if (auto r = run_batch(conn, step7); !r) return r;
  }
  if (from <= 8) {
    auto r = labelled(run_batch(conn, step8), "staging the sort indexes");
    if (!r) {
      if (!conn.autocommit()) (void)conn.exec("ROLLBACK;");
      return r;
    }
  }
  if (from <= 9) {
    if (auto r = labelled(run_batch(conn, step9), "indexing folders for paged listings"); !r) return r;
  }
  if (from <= 10) {
    if (auto r = labelled(run_batch(conn, step10), "adding crash records"); !r) return r;
  }
  if (from <= 11) {
    if (auto r = labelled(run_batch(conn, step11), "indexing agent activity by workspace"); !r) return r;
  }
  if (from <= 12) {
    if (auto r = labelled(run_batch(conn, step12), "recording migration targets"); !r) return r;
  }
  if (from <= 13) {
    if (auto r = labelled(run_batch(conn, step13), "recording partial downloads"); !r) return r;
  }
  return set_version(conn);
}

Result<void> drop_sort_indexes(Connection& conn) {
  return conn.exec("DROP INDEX IF EXISTS objects_files_by_size; DROP INDEX IF EXISTS objects_files_by_modified;");
}

Result<void> create_sort_indexes(Connection& conn) {
  const std::array indexes = {kFilesBySize, kFilesByModified};
  return run_batch(conn, indexes);
}

}  // namespace orvo::db
