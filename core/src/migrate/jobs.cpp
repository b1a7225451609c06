/*
 * Turns each database step of a migration into one task submitted to the database's writer or
 * reader, and gives back a Reply for its result. The tasks own or share the data they need, since
 * they may run after the caller's arguments are gone. Most pass straight on to one store function;
 * a few join several steps so that they run within a single task. The coroutines at the end wrap
 * two of these replies for callers that simply await a result.
 */
#include "migrate/jobs.h"

#include <algorithm>

#include "objects/upkeep.h"
#include "platform/clock.h"

namespace orvo::db_jobs {

namespace ms = migrate::store;
using db::Connection;

namespace {

// Common path of the five failure calls below. It passes the attempt count on unchanged, so any
// minimum is up to the caller.
db::Reply<void> mark_failed(const db::Database& db, std::int64_t object_id, std::int64_t attempts, std::string error) {
  return db.submit_write(
      [=, error = std::move(error)](Connection& c) { return ms::mark_object_failed(c, object_id, attempts, error); });
}

}  // namespace

db::Reply<std::int64_t> migration_insert(const db::Database& db, ms::NewJob job, std::int64_t now) {
  return db.submit_write([job = std::move(job), now](Connection& c) { return ms::insert_job(c, job, now); });
}

db::Reply<void> migration_save_options(const db::Database& db, std::int64_t id, std::string options_json,
                                       std::int64_t now) {
  return db.submit_write(
      [=, json = std::move(options_json)](Connection& c) { return ms::update_options(c, id, json, now); });
}

db::Reply<void> migration_save_preview(const db::Database& db, std::int64_t id, std::string preview_json,
                                       std::int64_t now) {
  return db.submit_write(
      [=, json = std::move(preview_json)](Connection& c) { return ms::save_preview(c, id, json, now); });
}

db::Reply<void> migration_mark_job_running(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) { return ms::mark_job_running(c, id, now); });
}

db::Reply<void> migration_mark_listed(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) { return ms::mark_listed(c, id, now); });
}

// Refreshes the counters and leaves the job's state alone, unlike migration_refresh_counters.
db::Reply<void> migration_counters(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) { return ms::refresh_counters(c, id, now); });
}

// Does more than its name says: after the refresh it also sets the job to paused. If the refresh
// fails, the state is not touched.
db::Reply<void> migration_refresh_counters(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) -> Result<void> {
    ORVO_CHECK(ms::refresh_counters(c, id, now));
    return ms::set_job_state(c, id, migrate::job_state::kPaused, now);
  });
}

db::Reply<void> migration_mark_verifying(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) { return ms::set_job_state(c, id, migrate::job_state::kVerifying, now); });
}

db::Reply<void> migration_mark_retiring(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) { return ms::set_job_state(c, id, migrate::job_state::kRetiring, now); });
}

// Goes through finish_job, as other final states do, while verifying and retiring are steps on the
// way and use set_job_state.
db::Reply<void> migration_mark_retired(const db::Database& db, std::int64_t id, std::int64_t now) {
  return db.submit_write([=](Connection& c) { return ms::finish_job(c, id, migrate::job_state::kRetired, now); });
}

// The final state is the caller's choice and is passed on as given.
db::Reply<void> migration_finish_job(const db::Database& db, std::int64_t id, std::string state, std::int64_t now) {
  return db.submit_write([=, state = std::move(state)](Connection& c) { return ms::finish_job(c, id, state, now); });
}

db::Reply<std::vector<migrate::JobSummary>> migration_list(const db::Database& db) {
  return db.submit_read([](Connection& c) { return ms::list_jobs(c); });
}

db::Reply<migrate::Job> migration_load(const db::Database& db, std::int64_t id) {
  return db.submit_read([id](Connection& c) { return ms::load_job(c, id); });
}

db::Reply<void> migration_add_objects(const db::Database& db, std::int64_t id,
                                      std::vector<migrate::ListedObject> objects, std::int64_t now) {
  return db.submit_write([=, objects = std::move(objects)](Connection& c) -> Result<void> {
    // The counters are raised by what the insert reports, not by the size of the batch, so they
    // follow what was stored.
    ORVO_TRY(inserted, ms::insert_objects(c, id, objects));
    return ms::add_to_counters(c, id, inserted, now);
  });
}

db::Reply<bool> migration_upsert_object(const db::Database& db, std::int64_t id, migrate::ListedObject object) {
  return db.submit_write(
      [id, object = std::move(object)](Connection& c) { return ms::upsert_listed_object(c, id, object); });
}

// Despite the general name, it counts pending objects only.
db::Reply<std::uint64_t> migration_count_state(const db::Database& db, std::int64_t id) {
  return db.submit_read(
      [id](Connection& c) { return ms::count_objects_in_state(c, id, migrate::object_state::kPending); });
}

// The list of ids is owned by the task, so the caller may change its own list once the call has
// returned. An empty optional is an ordinary result, separate from an error.
db::Reply<std::optional<migrate::MigrationObject>> migration_next_pending(const db::Database& db, std::int64_t id,
                                                                          std::vector<std::int64_t> in_flight) {
  return db.submit_read(
      [id, in_flight = std::move(in_flight)](Connection& c) { return ms::next_pending_objects(c, id, in_flight); });
}

// Asks the same question as migration_next_pending, but shares the set of ids instead of copying
// it for each call. The pointer keeps the set alive until the query has run and must not be null,
// as it is dereferenced there.
db::Reply<std::optional<migrate::MigrationObject>> migration_next_unstarted(
    const db::Database& db, std::int64_t id, std::shared_ptr<const migrate::StartedIds> started) {
  return db.submit_read(
      [id, started = std::move(started)](Connection& c) { return ms::next_pending_objects(c, id, *started); });
}

db::Reply<std::vector<migrate::MigrationObject>> migration_objects_after(const db::Database& db, std::int64_t id,
                                                                         std::int64_t cursor) {
  return db.submit_read([=](Connection& c) { return ms::objects_after(c, id, cursor); });
}

// Records the finished copy and updates the target's object index in one transaction. The commit
// is reached only when all three writes succeed, so an object is not recorded as copied while the
// index lacks it.
db::Reply<void> migration_record_copied(const db::Database& db, CopiedObject copied) {
  return db.submit_write([o = std::move(copied)](Connection& c) -> Result<void> {
    ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Immediate));
    ORVO_CHECK(ms::mark_object_copied(c, o.object_id, o.checksum, o.attempts, o.size, o.source_etag, o.source_mtime));
    ORVO_CHECK(ms::set_target_etag(c, o.object_id, o.target_etag));
    // The current time is read when the task runs, not when it was queued; the object's own
    // modification time is passed separately.
    ORVO_CHECK(
        objects::apply_write(c, o.target_identity, o.target_key, o.size, platform::unix_seconds(), true, o.modified));
    return tx.commit();
  });
}

db::Reply<void> migration_skip_object(const db::Database& db, std::int64_t object_id) {
  return db.submit_write([object_id](Connection& c) { return ms::mark_object_skipped(c, object_id); });
}

// Counts as one attempt and stores a fixed text saying the key is not within the prefix.
db::Reply<void> migration_object_rejected(const db::Database& db, std::int64_t object_id) {
  return mark_failed(db, object_id, 1, "键不在前缀内");
}

// Stored as an ordinary failure whose text says the target already exists; the caller supplies the
// attempt count.
db::Reply<void> migration_mark_conflict(const db::Database& db, std::int64_t object_id, std::int64_t attempts) {
  return mark_failed(db, object_id, attempts, "冲突：目标已存在");
}

// Records at least one attempt: a count of 0 becomes 1, while 3 stays 3.
db::Reply<void> migration_mark_object_failed(const db::Database& db, std::int64_t object_id, std::int64_t attempts,
                                             std::string error) {
  return mark_failed(db, object_id, std::max<std::int64_t>(attempts, 1), std::move(error));
}

// Keeps the count exactly as given, so 0 stays 0 here, unlike in migration_mark_object_failed.
db::Reply<void> migration_mark_copy_failed(const db::Database& db, std::int64_t object_id, std::int64_t attempts,
                                           std::string error) {
  return mark_failed(db, object_id, attempts, std::move(error));
}

// For failures where the caller tracks no count: the attempts are set to 1.
db::Reply<void> migration_mark_failed_once(const db::Database& db, std::int64_t object_id, std::string error) {
  return mark_failed(db, object_id, 1, std::move(error));
}

// Records a failed verification, not a failed copy: it uses its own store function and passes no
// attempt count.
db::Reply<void> migration_object_failed(const db::Database& db, std::int64_t object_id, std::string error) {
  return db.submit_write([object_id, error = std::move(error)](Connection& c) {
    return ms::mark_object_verify_failed(c, object_id, error);
  });
}

// Checksum and ETag go to the store in one call, and absent values are handed over too.
// migration_mark_verified_as differs by leaving out an absent ETag.
db::Reply<void> migration_mark_verified(const db::Database& db, std::int64_t object_id,
                                        std::optional<std::string> checksum, std::optional<std::string> target_etag) {
  return db.submit_write(
      [object_id, checksum = std::move(checksum), target_etag = std::move(target_etag)](Connection& c) {
        return ms::mark_object_verified(c, object_id, checksum, target_etag);
      });
}

db::Reply<void> migration_mark_verified_as(const db::Database& db, std::int64_t object_id,
                                           std::optional<std::string> checksum,
                                           std::optional<std::string> target_etag) {
  return db.submit_write([object_id, checksum = std::move(checksum),
                          target_etag = std::move(target_etag)](Connection& c) -> Result<void> {
    ORVO_CHECK(ms::mark_object_verified_as(c, object_id, checksum));
    // With no new ETag the second write is skipped, so this call does not overwrite a stored ETag
    // with nothing.
    if (!target_etag) return {};
    return ms::set_target_etag(c, object_id, target_etag);
  });
}

db::Reply<void> migration_requeue_for_target(const db::Database& db, std::int64_t object_id, std::string reason) {
  return db.submit_write([object_id, reason = std::move(reason)](Connection& c) {
    return ms::requeue_for_target(c, object_id, reason);
  });
}

// Here now is the object as currently listed, not a time as in the other calls.
db::Reply<void> migration_requeue_changed(const db::Database& db, std::int64_t object_id,
                                          migrate::ListedObject now) {
  return db.submit_write(
      [object_id, now = std::move(now)](Connection& c) { return ms::requeue_changed_object(c, object_id, now); });
}

db::Reply<std::uint64_t> migration_retry_failed(const db::Database& db, std::int64_t id) {
  return db.submit_write([id](Connection& c) { return ms::requeue_failed_objects(c, id); });
}

db::Reply<void> delete_entries_by_key(const db::Database& db, std::string identity,
                                      std::vector<objects::DeleteItem> items) {
  return objects::record_delete_job(db, std::move(identity), std::move(items), true);
}

// Removes files and folder markers from the index in one transaction, so a failure in either step
// returns before the commit. The lambda is mutable because it moves its captured lists out, and so
// it can do its work only once.
db::Reply<void> retirement_index_removal(const db::Database& db, std::string identity,
                                         std::vector<std::string> files, std::vector<std::string> folders) {
  return db.submit_write([identity = std::move(identity), files = std::move(files),
                          folders = std::move(folders)](Connection& c) mutable -> Result<void> {
    // One timestamp serves both removals, so they carry the same time.
    const std::int64_t now = platform::unix_seconds();
    std::vector<objects::DeleteItem> items;
    items.reserve(files.size());
    // Each key becomes a delete item with its flag false: "a/1.txt" gives {"a/1.txt", false}.
    // Folders skip this list and go to apply_marker_delete.
    for (auto& f : files) items.push_back({std::move(f), false});
    ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Immediate));
    ORVO_CHECK(objects::apply_delete(c, identity, items, now));
    ORVO_CHECK(objects::apply_marker_delete(c, identity, std::move(folders), now));
    return tx.commit();
  });
}

}  // namespace orvo::db_jobs

namespace orvo::migrate {

namespace {

// Gives the empty batch an awaitable that succeeds at once, so callers can await the result in
// either case.
boost::asio::awaitable<Result<void>> done() { co_return Result<void>(); }

// The parameters are taken by value because the coroutine starts only when awaited; references
// could be dangling by then.
boost::asio::awaitable<Result<void>> add_batch(db::Database db, std::int64_t id, std::vector<ListedObject> objects,
                                               std::int64_t now) {
  auto reply = db_jobs::migration_add_objects(db, id, std::move(objects), now);
  co_return co_await reply.result();
}

}  // namespace

// The finish time is read when the coroutine runs, so a delay between the call and the await moves
// it.
boost::asio::awaitable<Result<void>> write_final_state(db::Database db, std::int64_t id, std::string state) {
  auto reply = db_jobs::migration_finish_job(db, id, std::move(state), platform::unix_seconds());
  co_return co_await reply.result();
}

// Not a coroutine: the batch is moved out when called, not when awaited.
boost::asio::awaitable<Result<void>> add_listed_objects(db::Database db, std::int64_t id,
                                                        std::vector<ListedObject>& batch) {
  // Nothing is submitted for an empty batch, so neither the rows nor the job's counters are
  // written.
  if (batch.empty()) return done();
  // Leaves the caller's vector empty and ready to refill, even before the await. The rows are not
  // handed back if the write fails, so the caller has to treat that error as a lost batch.
  std::vector<ListedObject> objects = std::exchange(batch, {});
  return add_batch(std::move(db), id, std::move(objects), platform::unix_seconds());
}

}  // namespace orvo::migrate
