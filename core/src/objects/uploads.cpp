/*
 * Ties the multipart uploads of a storage client to rows in the multipart_uploads table, which is
 * the state both halves of the code share. The client from recording_uploads carries a journal
 * that inserts a row when an upload starts and deletes it when the upload ends. Either form of
 * abort_abandoned_uploads reads the rows back and hands them to abort_records, which skips rows of
 * running processes, aborts the upload through the client and only then deletes the row. Database
 * errors are logged here and do not reach the caller as errors.
 */
#include "objects/uploads.h"

#include <algorithm>
#include <set>
#include <string>

#include "log/log.h"
#include "objects/connect.h"
#include "platform/clock.h"
#include "platform/process_stamp.h"
#include "store/paths.h"

namespace orvo::objects {

namespace {

constexpr std::string_view kUploadsTarget = "orvo::objects";

// Holds its own copies of the database handle, the connection identity and the bucket name, so it
// does not depend on the Namespace it was built from. The identity stored here is the value the
// clean-up later selects by.
class RecordedUploads final : public storage::UploadJournal {
 public:
  RecordedUploads(db::Database db, std::string connection, std::string bucket)
      : db_(std::move(db)), connection_(std::move(connection)), bucket_(std::move(bucket)) {}

  boost::asio::awaitable<void> started(std::string key, std::string upload_id) override {
    // The stamp pairs the pid with the process's start time, because the system can give the pid
    // of a dead process to a new one.
    const platform::ProcessStamp owner = platform::current_process();
    auto reply = db_.submit_write([connection = connection_, bucket = bucket_, key, upload_id,
                                   owner](db::Connection& c) -> Result<void> {
      // OR REPLACE lets a row that collides on a unique key take the place of the old one instead
      // of failing the insert.
      ORVO_TRY(st, c.prepare("INSERT OR REPLACE INTO multipart_uploads"
                             " (connection, bucket, key, upload_id, pid, pid_started, started_at)"
                             " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
      ORVO_CHECK(st.bind_all(connection, bucket, key, upload_id, owner.pid, static_cast<std::int64_t>(owner.started),
                             platform::unix_seconds())
                     .run());
      return Result<void>{};
    });
    // Waiting here means the insert has succeeded or failed before the coroutine finishes. The
    // function returns nothing, so a failure can only be logged.
    auto r = co_await reply.result();
    if (!r) {
      log::warn(kUploadsTarget, "multipart upload of {} not recorded: {}", store::one_line(key), r.error().full());
    }
  }

  boost::asio::awaitable<void> ended(std::string key, std::string upload_id) override {
    auto reply = forget(db_, connection_, std::move(upload_id));
    auto r = co_await reply.result();
    if (!r) {
      log::warn(kUploadsTarget, "record of the multipart upload of {} not removed: {}", store::one_line(key),
                r.error().full());
    }
  }

  // Static so that abort_records can delete rows without a journal object. The row is matched by
  // connection and upload id, not by key, since one key can have several uploads open. Deleting a
  // row that is already gone is not an error.
  static db::Reply<void> forget(const db::Database& db, std::string connection, std::string upload_id) {
    return db.submit_write([connection = std::move(connection), upload_id = std::move(upload_id)](
                               db::Connection& c) -> Result<void> {
      ORVO_TRY(st, c.prepare("DELETE FROM multipart_uploads WHERE connection = ?1 AND upload_id = ?2"));
      ORVO_CHECK(st.bind_all(connection, upload_id).run());
      return Result<void>{};
    });
  }

 private:
  db::Database db_;
  std::string connection_;
  std::string bucket_;
};

struct Recorded {
  std::string connection;
  std::string bucket;
  std::string key;
  std::string upload_id;
  platform::ProcessStamp owner;
};

// Records of `connection`, or of every connection when none is given.
db::Reply<std::vector<Recorded>> read_records(const db::Database& db, std::optional<std::string> connection) {
  return db.submit_read([connection = std::move(connection)](db::Connection& c) -> Result<std::vector<Recorded>> {
    // With no connection given, ?1 is NULL and the first half of the condition is true for each
    // row; otherwise only rows of that connection match.
    ORVO_TRY(st, c.prepare("SELECT connection, bucket, key, upload_id, pid, pid_started FROM multipart_uploads"
                           " WHERE ?1 IS NULL OR connection = ?1 ORDER BY id"));
    st.bind(1, connection);
    std::vector<Recorded> out;
    for (;;) {
      ORVO_TRY(row, st.step());
      if (!row) break;
      // The columns are copied into strings because SQLite's column text does not outlive the next
      // step. The start time is stored as a signed 64-bit integer, and the cast here reverses the
      // one made on insert.
      out.push_back(Recorded{std::string(st.text(0)), std::string(st.text(1)), std::string(st.text(2)),
                             std::string(st.text(3)),
                             platform::ProcessStamp{st.int64(4), static_cast<std::uint64_t>(st.int64(5))}});
    }
    return out;
  });
}

// Takes its arguments by reference, so the caller must keep the client and the records alive until
// the coroutine has finished. Both callers await it from the frame that owns them. One record's
// failure does not stop the rest.
boost::asio::awaitable<UploadCleanup> abort_records(const db::Database& db, const storage::StorageClient& client,
                                                    const std::vector<Recorded>& records) {
  UploadCleanup out;
  for (const Recorded& r : records) {
    // Checked again for each record, although callers have already asked any_abandoned: that only
    // says at least one owner is gone, and the list can also hold uploads still in progress.
    if (platform::process_running(r.owner)) continue;
    const std::string shown = store::one_line(r.key);
    if (r.bucket != client.config().bucket) {
      // The connection now names another bucket: the upload is not its to abort.
      log::warn(kUploadsTarget, "multipart upload of {} in bucket {} left: the connection now names {}", shown,
                r.bucket, client.config().bucket);
      ++out.failed;
      continue;
    }
    auto abort = client.abort_multipart(r.key, r.upload_id);
    auto aborted = co_await std::move(abort);
    // The abort comes before the delete because the row holds the upload id needed to try again.
    // Skipping the rest here leaves the row for the next run.
    if (!aborted) {
      log::warn(kUploadsTarget, "abandoned multipart upload of {} not aborted, tried again next time: {}", shown,
                aborted.error().full());
      ++out.failed;
      continue;
    }
    auto reply = RecordedUploads::forget(db, r.connection, r.upload_id);
    auto forgotten = co_await reply.result();
    // The upload itself is gone by now, so it still counts as aborted. The row that stayed behind
    // is picked up again by a later run.
    if (!forgotten) {
      log::warn(kUploadsTarget, "record of the aborted multipart upload of {} not removed: {}", shown,
                forgotten.error().full());
    }
    log::emit(log::Level::Info, kUploadsTarget, "aborted the multipart upload of {} left by process {}", shown,
              r.owner.pid);
    ++out.aborted;
  }
  co_return out;
}

// Lets callers stop early, in the case of the saved connections before a client is even made.
bool any_abandoned(const std::vector<Recorded>& records) {
  return std::any_of(records.begin(), records.end(),
                     [](const Recorded& r) { return !platform::process_running(r.owner); });
}

}  // namespace

storage::StorageClient recording_uploads(const Namespace& ns) {
  if (!ns.db || !*ns.db) return ns.client;
  // The bucket is taken from the client's configuration now. abort_records compares it with the
  // bucket configured at clean-up time, so a connection pointed elsewhere in between is noticed.
  return ns.client.with_upload_journal(
      std::make_shared<RecordedUploads>(*ns.db, ns.identity, ns.client.config().bucket));
}

// The Namespace is taken by value, so its client and database stay valid in this coroutine's frame
// while abort_records holds references to them.
boost::asio::awaitable<UploadCleanup> abort_abandoned_uploads(Namespace ns) {
  if (!ns.db || !*ns.db) co_return UploadCleanup{};
  auto reply = read_records(*ns.db, ns.identity);
  auto records = co_await reply.result();
  if (!records) {
    log::warn(kUploadsTarget, "multipart upload records not read: {}", records.error().full());
    co_return UploadCleanup{};
  }
  if (!any_abandoned(*records)) co_return UploadCleanup{};
  auto run = abort_records(*ns.db, ns.client, *records);
  co_return co_await std::move(run);
}

boost::asio::awaitable<UploadCleanup> abort_abandoned_uploads(db::Database db,
                                                              std::vector<profiles::Profile> profiles) {
  UploadCleanup out;
  if (!db) co_return out;
  // All records are read once and then divided among the profiles in memory.
  auto reply = read_records(db, std::nullopt);
  auto records = co_await reply.result();
  if (!records) {
    log::warn(kUploadsTarget, "multipart upload records not read: {}", records.error().full());
    co_return out;
  }
  std::set<std::string> done;
  for (const profiles::Profile& p : profiles) {
    const std::string identity = profiles::storage_identity(p);
    // Two profiles can share one identity, and the first of them handles its records. Without
    // this, the second would go through the same list, read before the first clean-up, and try to
    // abort those uploads again.
    if (!done.insert(identity).second) continue;
    std::vector<Recorded> mine;
    for (const Recorded& r : *records) {
      if (r.connection == identity) mine.push_back(r);
    }
    if (!any_abandoned(mine)) continue;
    auto client = connect(p);
    if (!client) {
      log::warn(kUploadsTarget, "abandoned multipart uploads of {} left: {}", store::one_line(identity),
                client.error().full());
      out.failed += mine.size();
      continue;
    }
    auto run = abort_records(db, *client, mine);
    const UploadCleanup one = co_await std::move(run);
    out.aborted += one.aborted;
    out.failed += one.failed;
  }
  co_return out;
}

}  // namespace orvo::objects
