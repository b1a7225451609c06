/*
 * Keeps the index database in step with writes, deletes and moves of objects, and marks a
 * namespace for re-index when that fails. The apply functions do the row and journal work on a
 * connection; the job functions wrap that work in closures handed to the database's write queue.
 * The record coroutines fill in identity and journal setting from the handle, submit the work and
 * pass the reply through one shared step, which decides whether an index failure reaches the
 * caller. A handle without a database makes the record calls succeed without doing anything.
 */
#include "objects/upkeep.h"

#include <algorithm>
#include <functional>

#include "log/log.h"
#include "platform/clock.h"
#include "store/changes.h"
#include "store/move.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/totals.h"

namespace orvo::objects {

namespace {

constexpr std::string_view kUpkeepTarget = "orvo::objects";

// The warning is logged even without a database; only the re-index mark needs one. A mark that
// fails is logged too and goes no further, so callers get no result to check. The printable name
// is built first because the identity is moved into the job.
boost::asio::awaitable<void> report(std::optional<db::Database> db, std::string identity, CoreError error) {
  // Keys hold line feeds; a diagnostic stays one line.
  const std::string shown = store::one_line(identity);
  log::warn(kUpkeepTarget, "core index update failed for namespace {}: {}", shown, store::one_line(error.full()));
  if (!db) co_return;
  auto reply = mark_for_reindex_job(*db, std::move(identity), platform::unix_seconds());
  auto r = co_await reply.result();
  if (!r) {
    log::error(kUpkeepTarget, "core could not mark namespace {} for re-index: {}", shown,
               store::one_line(r.error().full()));
  }
}

// Settles an index update. With `fails` set, the error goes back to the caller and no mark is
// made. Otherwise the failure is reported, the namespace marked for re-index, and success
// returned, so success here does not prove that the rows were written. Database and identity are
// taken by value, so they outlive the wait.
boost::asio::awaitable<Result<void>> after(std::optional<db::Database> db, std::string identity, bool fails,
                                           db::Reply<void> reply) {
  auto r = co_await reply.result();
  if (r || fails) co_return r;
  // Named first: g++ 12 may destroy the arguments of a call inside a
  // co_await expression twice.
  auto reported = report(std::move(db), std::move(identity), std::move(r.error()));
  co_await std::move(reported);
  co_return Result<void>();
}

// `Journal::Always` overrides a handle whose journal is off; otherwise the handle's own setting
// counts.
bool journalled(const Namespace& ns, Journal journal) { return journal == Journal::Always || ns.journal; }

}  // namespace

Result<void> apply_write(db::Connection& c, std::string_view identity, std::string_view key, std::uint64_t size,
                         std::int64_t now, bool journal, std::optional<std::int64_t> modified) {
  ORVO_TRY(ns, store::namespace_id(c, identity));
  // A folder key such as "docs/" is stored without size or modified time, so both arguments are
  // ignored for it. The empty test must come first, since back() on an empty string is undefined.
  if (!key.empty() && key.back() == '/') {
    ORVO_CHECK(store::upsert_entries(c, ns, key, now));
  } else {
    ORVO_CHECK(store::upsert_entry(c, ns, {{std::string(key), size, modified.value_or(now)}}, now));
  }
  if (journal) ORVO_CHECK(store::record_change(c, ns, key, "write", now));
  return Result<void>{};
}

Result<void> apply_delete(db::Connection& c, std::string_view identity, const std::vector<DeleteItem>& items,
                          std::int64_t now, bool journal) {
  // Looked up before the empty check, so a failed lookup is an error even when there is nothing to
  // delete.
  ORVO_TRY(ns, store::namespace_id(c, identity));
  if (items.empty()) return Result<void>{};
  ORVO_CHECK(store::delete_entries(c, ns, items));
  if (!journal) return Result<void>{};
  for (const auto& item : items) ORVO_CHECK(store::record_change(c, ns, item.path, "delete", now));
  return Result<void>{};
}

// The journal has no move kind here: moving "a.txt" to "b.txt" is recorded as a delete of "a.txt"
// followed by a write of "b.txt", both with the same time.
Result<void> apply_move(db::Connection& c, std::string_view identity, std::string_view from, std::string_view to,
                        std::int64_t now, bool journal) {
  ORVO_TRY(ns, store::namespace_id(c, identity));
  ORVO_CHECK(store::move_entries(c, ns, from, to, now));
  if (!journal) return Result<void>{};
  ORVO_CHECK(store::record_change(c, ns, from, "delete", now));
  ORVO_CHECK(store::record_change(c, ns, to, "write", now));
  return Result<void>{};
}

namespace {

// True when an object (a file or a folder marker) of the namespace lies at
// or below `folder` (a path ending in "/").
Result<bool> indexed_below(db::Connection& c, std::int64_t ns, const std::string& folder) {
  // Every path below "a/" sorts from "a/" up to, not including, "a0".
  std::string upper = folder;
  // Needs a non-empty path ending in "/", which the caller checks before calling.
  upper.back() = static_cast<char>('/' + 1);
  // The join drops directory rows that hold no objects, so empty directories below do not count.
  // Comparing a range instead of using LIKE keeps "%" and "_" in folder names literal.
  ORVO_TRY(st, c.prepare("SELECT 1 FROM dirs d JOIN objects o ON o.dir = d.id "
                         "WHERE d.ns = ?1 AND d.path >= ?2 AND d.path < ?3 LIMIT 1"));
  st.bind_all(ns, folder, upper);
  ORVO_TRY(row, st.step());
  return row;
}

}  // namespace

// Takes folders out of the index only where no object is indexed at or below them. With "a/" and
// "a/b/" given and "a/b/x.txt" indexed, both stay and neither gets a change record. There is no
// journal switch: each removal is recorded.
Result<void> apply_marker_delete(db::Connection& c, std::string_view identity, std::vector<std::string> folders,
                                 std::int64_t now) {
  if (folders.empty()) return Result<void>();
  ORVO_TRY(ns, store::namespace_id(c, identity));
  // Deepest first: "a/b/" goes before "a/" is looked at. The look and the
  // removal share one transaction, so nothing indexed in between is lost.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  return store::write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    for (const auto& folder : folders) {
      // Anything that is not a folder key is skipped without an error.
      if (folder.empty() || folder.back() != '/') continue;
      ORVO_TRY(below, indexed_below(c, ns, folder));
      if (below) continue;
      ORVO_CHECK(store::delete_subtree(c, ns, folder, changes.removed));
      ORVO_CHECK(store::record_change(c, ns, folder, "delete", now));
    }
    return Result<void>();
  });
}

db::Reply<void> record_write_job(const db::Database& db, std::string identity, std::string key, std::uint64_t size,
                                 std::int64_t now, bool journal, std::optional<std::int64_t> modified) {
  return db.submit_write(
      [identity = std::move(identity), key = std::move(key), size, now, journal, modified](db::Connection& c) {
        return apply_write(c, identity, key, size, now, journal, modified);
      });
}

// The deletion time is read when the job runs, whereas a write carries the time its caller passed
// in.
db::Reply<void> record_delete_job(const db::Database& db, std::string identity,
                                  std::vector<store::DeleteItem> items, bool journal) {
  return db.submit_write([identity = std::move(identity), items = std::move(items), journal](db::Connection& c) {
    return apply_delete(c, identity, items, platform::unix_seconds(), journal);
  });
}

db::Reply<void> mark_for_reindex_job(const db::Database& db, std::string identity, std::int64_t now) {
  return db.submit_write([identity = std::move(identity), now](db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, identity));
    ORVO_CHECK(store::lower_indexed_at(c, ns, now));
    return Result<void>{};
  });
}

// The handle is held by reference, so it must stay alive until this has been awaited.
boost::asio::awaitable<Result<void>> record_write(const Namespace& ns, std::string key, std::uint64_t size,
                                                  std::optional<std::int64_t> modified, Journal journal) {
  if (!ns.db) co_return Result<void>();
  auto reply = record_write_job(*ns.db, ns.identity, std::move(key), size, platform::unix_seconds(),
                                journalled(ns, journal), modified);
  auto wait = after(ns.db, ns.identity, ns.index_failure_fails, std::move(reply));
  co_return co_await std::move(wait);
}

boost::asio::awaitable<Result<void>> record_delete(const Namespace& ns, std::vector<store::DeleteItem> items,
                                                   Journal journal) {
  if (!ns.db) co_return Result<void>();
  auto reply = record_delete_job(*ns.db, ns.identity, std::move(items), journalled(ns, journal));
  auto wait = after(ns.db, ns.identity, ns.index_failure_fails, std::move(reply));
  co_return co_await std::move(wait);
}

// Takes no journal argument, so the handle's own setting always decides.
boost::asio::awaitable<Result<void>> record_move(const Namespace& ns, std::string from, std::string to) {
  if (!ns.db) co_return Result<void>();
  auto reply = ns.db->submit_write(
      [identity = ns.identity, from = std::move(from), to = std::move(to), journal = ns.journal](db::Connection& c) {
        return apply_move(c, identity, from, to, platform::unix_seconds(), journal);
      });
  auto wait = after(ns.db, ns.identity, ns.index_failure_fails, std::move(reply));
  co_return co_await std::move(wait);
}

boost::asio::awaitable<void> report_failure(const Namespace& ns, CoreError error) {
  auto reported = report(ns.db, ns.identity, std::move(error));
  co_await std::move(reported);
}

// For an operation that ended without an error of its own to report; a fixed one stands in for the
// log line.
boost::asio::awaitable<void> report_unfinished(const Namespace& ns) {
  auto reported = report(ns.db, ns.identity, CoreError("backend operation did not finish"));
  co_await std::move(reported);
}

// Unlike the reporting path, this logs nothing and returns a failed mark to the caller, whatever
// the handle says about index failures.
boost::asio::awaitable<Result<void>> mark_stale(const Namespace& ns) {
  if (!ns.db) co_return Result<void>();
  auto reply = mark_for_reindex_job(*ns.db, ns.identity, platform::unix_seconds());
  co_return co_await reply.result();
}

}  // namespace orvo::objects
