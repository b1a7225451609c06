#include "objects/upkeep.h"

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

bool journalled(const Namespace& ns, Journal journal) { return journal == Journal::Always || ns.journal; }

}  // namespace

db::Reply<void> record_write_job(const db::Database& db, std::string identity, std::string key, std::uint64_t size,
                                 std::int64_t now, bool journal, std::optional<std::int64_t> modified) {
  return db.submit_write([identity = std::move(identity), key = std::move(key), size, now, journal, modified](
                             db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, identity));
    if (!key.empty() && key.back() == '/') {
      ORVO_CHECK(store::upsert_entries(c, ns, key, now));
    } else {
      ORVO_CHECK(store::upsert_entry(c, ns, {{key, size, modified.value_or(now)}}, now));
    }
    if (journal) ORVO_CHECK(store::record_change(c, ns, key, "write", now));
    return Result<void>{};
  });
}

db::Reply<void> record_delete_job(const db::Database& db, std::string identity,
                                  std::vector<store::DeleteItem> items, bool journal) {
  return db.submit_write([identity = std::move(identity), items = std::move(items), journal](
                             db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, identity));
    ORVO_CHECK(store::delete_entries(c, ns, items));
    if (!journal) return Result<void>{};
    for (const auto& item : items) {
      ORVO_CHECK(store::record_change(c, ns, item.path, "delete", platform::unix_seconds()));
    }
    return Result<void>{};
  });
}

db::Reply<void> mark_for_reindex_job(const db::Database& db, std::string identity, std::int64_t now) {
  return db.submit_write([identity = std::move(identity), now](db::Connection& c) -> Result<void> {
    ORVO_TRY(ns, store::namespace_id(c, identity));
    ORVO_CHECK(store::lower_indexed_at(c, ns, now));
    return Result<void>{};
  });
}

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

boost::asio::awaitable<Result<void>> record_move(const Namespace& ns, std::string from, std::string to) {
  if (!ns.db) co_return Result<void>();
  auto reply = ns.db->submit_write([identity = ns.identity, from = std::move(from), to = std::move(to),
                                    journal = ns.journal](db::Connection& c) -> Result<void> {
    const std::int64_t now = platform::unix_seconds();
    ORVO_TRY(id, store::namespace_id(c, identity));
    ORVO_CHECK(store::move_entries(c, id, from, to, now));
    if (!journal) return Result<void>{};
    ORVO_CHECK(store::record_change(c, id, from, "delete", now));
    ORVO_CHECK(store::record_change(c, id, to, "write", now));
    return Result<void>{};
  });
  auto wait = after(ns.db, ns.identity, ns.index_failure_fails, std::move(reply));
  co_return co_await std::move(wait);
}

boost::asio::awaitable<void> report_failure(const Namespace& ns, CoreError error) {
  auto reported = report(ns.db, ns.identity, std::move(error));
  co_await std::move(reported);
}

boost::asio::awaitable<void> report_unfinished(const Namespace& ns) {
  auto reported = report(ns.db, ns.identity, CoreError("backend operation did not finish"));
  co_await std::move(reported);
}

boost::asio::awaitable<Result<void>> mark_stale(const Namespace& ns) {
  if (!ns.db) co_return Result<void>();
  auto reply = mark_for_reindex_job(*ns.db, ns.identity, platform::unix_seconds());
  co_return co_await reply.result();
}

}  // namespace orvo::objects
