/*
 * Each storage change becomes one writer job that alters the index rows and journals the change in
 * the same job, and the coroutine that submitted it waits for the reply. An error in the reply
 * goes to the failure report, which logs it and submits a second job that lowers the namespace's
 * indexed time. Callers therefore get no error back. With no database handle the updates end at
 * once, and a failure report ends after its log line.
 */
#include "write_hook/write_hook.h"

#include "log/log.h"
#include "platform/clock.h"
#include "store/changes.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/totals.h"

namespace orvo::db_jobs {

// The path alone picks the branch: "docs/" goes to the folder call and its size is dropped, while
// "docs/a.txt" is stored with size and time. An error in either returns before the journal row is
// added.
db::Reply<void> record_write(const db::Database& db, std::string key, std::string path,
                                       std::uint64_t size, std::int64_t now) {
  return db.submit_write([key = std::move(key), path = std::move(path), size, now](
                             db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, key));
    if (!path.empty() && path.back() == '/') {
      ORVO_CHECK(store::upsert_entries(c, ns, path, now));
    } else {
      ORVO_CHECK(store::upsert_entry(c, ns, {{path, size, now}}, now));
    }
    ORVO_CHECK(store::record_change(c, ns, path, "write", now));
    return Result<void>{};
  });
}

db::Reply<void> record_delete(const db::Database& db, std::string key,
                                        std::vector<store::DeleteItem> items) {
  return db.submit_write([key = std::move(key), items = std::move(items)](
                             db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, key));
    ORVO_CHECK(store::delete_entries(c, ns, items));
    // One journal row per item, in the order given. The time is read when the job runs, unlike a
    // write, whose time was taken at submission.
    for (const auto& item : items) {
      ORVO_CHECK(store::record_change(c, ns, item.path, "delete", platform::unix_seconds()));
    }
    return Result<void>{};
  });
}

db::Reply<void> set_indexed_at(const db::Database& db, std::string key, std::int64_t now) {
  return db.submit_write([key = std::move(key), now](db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, key));
    ORVO_CHECK(store::lower_indexed_at(c, ns, now));
    return Result<void>{};
  });
}

}  // namespace orvo::db_jobs

namespace orvo::write_hook {

namespace {

boost::asio::awaitable<void> after(std::optional<db::Database> db, std::string key,
                                   db::Reply<void> reply) {
  auto r = co_await reply.result();
  if (!r) {
    // Named first: g++ 12 may destroy the arguments of a call inside a
    // co_await expression twice.
    auto report = report_index_failure(std::move(db), std::move(key), std::move(r.error()));
    co_await std::move(report);
  }
}

}  // namespace

boost::asio::awaitable<void> update_index_after_write(std::optional<db::Database> db, std::string key,
                                                      std::string path, std::uint64_t size) {
  if (!db) co_return;
  // The key is copied here, because the failure report still needs it after the job has taken its
  // own.
  auto reply = db_jobs::record_write(*db, key, std::move(path), size, platform::unix_seconds());
  auto wait = after(std::move(db), std::move(key), std::move(reply));
  co_await std::move(wait);
}

boost::asio::awaitable<void> update_index_after_delete(std::optional<db::Database> db, std::string key,
                                                       std::vector<store::DeleteItem> items) {
  if (!db) co_return;
  auto reply = db_jobs::record_delete(*db, key, std::move(items));
  auto wait = after(std::move(db), std::move(key), std::move(reply));
  co_await std::move(wait);
}

boost::asio::awaitable<void> report_index_failure(std::optional<db::Database> db, std::string key, CoreError error) {
  // Keys hold line feeds; a diagnostic stays one line.
  const std::string shown = store::one_line(key);
  log::warn("orvo::write_hook", "core index update failed for namespace {}: {}", shown, store::one_line(error.full()));
  if (!db) co_return;
  // This moves the key away, so the log line below relies on the text made from it earlier.
  auto reply = db_jobs::set_indexed_at(*db, std::move(key), platform::unix_seconds());
  auto r = co_await reply.result();
  // A second failure is only logged; nothing tries again.
  if (!r) {
    log::error("orvo::write_hook", "core could not mark namespace {} for re-index: {}", shown,
               store::one_line(r.error().full()));
  }
}

boost::asio::awaitable<void> report_unfinished(std::string key, std::optional<db::Database> db) {
  // No reply is awaited here, since the outcome is already known to be uncertain.
  auto report = report_index_failure(std::move(db), std::move(key), CoreError("backend operation did not finish"));
  co_await std::move(report);
}

}  // namespace orvo::write_hook
