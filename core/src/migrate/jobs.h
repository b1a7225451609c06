#pragma once
// The database jobs of the migration store: each runs one store operation
// (or a fixed few, stopping at the first error) on the reader or the writer
// thread and answers through its reply; a job that is never run answers
// "database reader stopped" or "database writer stopped". Inputs are moved
// in. Jobs that take a time stamp use the caller's; the others read the
// clock on the database thread.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "migrate/store.h"
#include "objects/upkeep.h"

namespace orvo::db_jobs {

// --- The job rows ----------------------------------------------------------
db::Reply<std::int64_t> migration_insert(const db::Database& db, migrate::store::NewJob job, std::int64_t now);
db::Reply<void> migration_save_options(const db::Database& db, std::int64_t id, std::string options_json,
                                       std::int64_t now);
db::Reply<void> migration_save_preview(const db::Database& db, std::int64_t id, std::string preview_json,
                                       std::int64_t now);
db::Reply<void> migration_mark_job_running(const db::Database& db, std::int64_t id, std::int64_t now);
db::Reply<void> migration_mark_listed(const db::Database& db, std::int64_t id, std::int64_t now);
db::Reply<void> migration_counters(const db::Database& db, std::int64_t id, std::int64_t now);
// After a retry of failed objects: the recount, then "paused" only when it
// succeeded.
db::Reply<void> migration_refresh_counters(const db::Database& db, std::int64_t id, std::int64_t now);
db::Reply<void> migration_mark_verifying(const db::Database& db, std::int64_t id, std::int64_t now);
db::Reply<void> migration_mark_retiring(const db::Database& db, std::int64_t id, std::int64_t now);
db::Reply<void> migration_mark_retired(const db::Database& db, std::int64_t id, std::int64_t now);
// The end state of a run or a verification ("verified" also sets verified_at).
db::Reply<void> migration_finish_job(const db::Database& db, std::int64_t id, std::string state, std::int64_t now);
// Reader jobs. The loaded job's profiles hold their keys as stored.
db::Reply<std::vector<migrate::JobSummary>> migration_list(const db::Database& db);
db::Reply<migrate::Job> migration_load(const db::Database& db, std::int64_t id);

// --- The object rows -------------------------------------------------------

// A listing batch of the first listing: the new keys inserted, then their
// number and bytes added to the job's objects and bytes with updated_at =
// `now` (only when the insert succeeded). Counted by addition, as a
// recount after every batch would read the whole job each time; mark_listed
// recounts at the end.
db::Reply<void> migration_add_objects(const db::Database& db, std::int64_t id,
                                      std::vector<migrate::ListedObject> objects, std::int64_t now);
// True when the object was inserted or put back to "pending".
db::Reply<bool> migration_upsert_object(const db::Database& db, std::int64_t id, migrate::ListedObject object);
// Reader jobs.
db::Reply<std::uint64_t> migration_count_state(const db::Database& db, std::int64_t id);  // "pending"
db::Reply<std::optional<migrate::MigrationObject>> migration_next_pending(const db::Database& db, std::int64_t id,
                                                                          std::vector<std::int64_t> in_flight);
// The same, passing over the run's started ids read in place.
db::Reply<std::optional<migrate::MigrationObject>> migration_next_unstarted(
    const db::Database& db, std::int64_t id, std::shared_ptr<const migrate::StartedIds> started);
db::Reply<std::vector<migrate::MigrationObject>> migration_objects_after(const db::Database& db, std::int64_t id,
                                                                         std::int64_t cursor);

// One object copied: the row marked "copied" with the copied version, then
// the target's namespace (created when missing) records the object (a key
// ending in "/" as a folder) with a "write" row in the change journal, as
// every other write. A failure after the mark leaves the row copied.
struct CopiedObject {
  std::int64_t object_id = 0;
  std::int64_t attempts = 0;
  std::optional<std::string> checksum;
  std::uint64_t size = 0;  // of the version copied
  std::optional<std::string> source_etag;
  std::optional<std::int64_t> source_mtime;
  std::string target_identity;
  std::string target_key;
  std::optional<std::int64_t> modified;  // the target's time in the index; none: now
  std::optional<std::string> target_etag;  // after a server-side copy; none clears the row's
};
db::Reply<void> migration_record_copied(const db::Database& db, CopiedObject copied);

db::Reply<void> migration_skip_object(const db::Database& db, std::int64_t object_id);
// Attempts 1, "键不在前缀内".
db::Reply<void> migration_object_rejected(const db::Database& db, std::int64_t object_id);
// The row's attempts, "冲突：目标已存在".
db::Reply<void> migration_mark_conflict(const db::Database& db, std::int64_t object_id, std::int64_t attempts);
// At least 1 attempt.
db::Reply<void> migration_mark_object_failed(const db::Database& db, std::int64_t object_id, std::int64_t attempts,
                                             std::string error);
// The attempts as counted.
db::Reply<void> migration_mark_copy_failed(const db::Database& db, std::int64_t object_id, std::int64_t attempts,
                                           std::string error);
// Attempts 1 (a key that cannot be migrated, a target inside the source).
db::Reply<void> migration_mark_failed_once(const db::Database& db, std::int64_t object_id, std::string error);
// A failed verification; attempts untouched.
db::Reply<void> migration_object_failed(const db::Database& db, std::int64_t object_id, std::string error);
// With the target's ETag as verification saw it (none keeps the stored one).
db::Reply<void> migration_mark_verified(const db::Database& db, std::int64_t object_id,
                                        std::optional<std::string> checksum,
                                        std::optional<std::string> target_etag = std::nullopt);
// "verified" with exactly this checksum (none clears the stored one).
db::Reply<void> migration_mark_verified_as(const db::Database& db, std::int64_t object_id,
                                           std::optional<std::string> checksum,
                                           std::optional<std::string> target_etag = std::nullopt);
// A verified row whose source a retirement kept for its target's sake: back
// to "pending" with the reason as its error.
db::Reply<void> migration_requeue_for_target(const db::Database& db, std::int64_t object_id, std::string reason);
// A source object changed since its verification: the row back to
// "pending" as the object now is, with fresh attempts.
db::Reply<void> migration_requeue_changed(const db::Database& db, std::int64_t object_id,
                                          migrate::ListedObject now);
// The job's failed rows back to "pending" with fresh attempts; how many.
db::Reply<std::uint64_t> migration_retry_failed(const db::Database& db, std::int64_t id);

// The retirement's removal of deleted source paths from a namespace (created
// when missing), each with a "delete" row in the change journal.
db::Reply<void> delete_entries_by_key(const db::Database& db, std::string identity,
                                      std::vector<objects::DeleteItem> items);

// What a retirement deleted from the source, out of the index in one
// transaction, each removal with a "delete" row in the change journal as in
// delete_entries_by_key: every file key as a file; then each folder key,
// deepest first, as a folder only when nothing is indexed below it any more
// (a kept object keeps its folder). The namespace is created when missing.
db::Reply<void> retirement_index_removal(const db::Database& db, std::string identity,
                                         std::vector<std::string> files, std::vector<std::string> folders);

}  // namespace orvo::db_jobs

namespace orvo::migrate {

// The end state of a run or a verification through the writer
// (store::finish_job at the current time); "database writer stopped" when
// the writer is gone or drops the job.
boost::asio::awaitable<Result<void>> write_final_state(db::Database db, std::int64_t id, std::string state);

// The same, handing back the run's outcome so that the runner writes its
// end state and returns in one step.
template <class Outcome>
boost::asio::awaitable<Result<Outcome>> write_final_state(db::Database db, std::int64_t id, std::string state,
                                                          Outcome outcome) {
  auto written = write_final_state(std::move(db), id, std::move(state));
  Result<void> r = co_await std::move(written);
  if (!r) co_return Result<Outcome>(std::unexpected(std::move(r.error())));
  co_return Result<Outcome>(std::move(outcome));
}

// One listing batch into the job (db_jobs::migration_add_objects at the
// current time). The objects are moved out of `batch`, which is left empty
// for the next one; an empty batch sends nothing.
boost::asio::awaitable<Result<void>> add_listed_objects(db::Database db, std::int64_t id,
                                                        std::vector<ListedObject>& batch);

}  // namespace orvo::migrate
