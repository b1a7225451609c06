/*
 * Trims cached folders of namespaces that have neither an indexed_at time nor a row in index_runs.
 * Counting, choosing and deleting share one transaction, and the search side hears of the removed
 * ids only after the commit. The start-up entry point submits this as a write job, blocks on it
 * and logs a failure instead of returning it.
 */
#include "store/evict.h"

#include <map>

#include "log/log.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::store {

Result<void> evict_cached_listings(db::Connection& c, std::uint64_t limit) {
  std::map<std::int64_t, search::NameChanges> batches;
  // Immediate takes the write lock up front, so no other writer can change the count or the folder
  // order before the deletes.
  auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
  if (!tx) return std::unexpected(std::move(tx.error()));
  std::int64_t count = 0;
  {
    ORVO_TRY(st, c.prepare("SELECT COUNT(*) FROM objects o\n"
                           "JOIN dirs d ON d.id = o.dir\n"
                           "JOIN namespaces n ON n.id = d.ns\n"
                           "WHERE n.indexed_at IS NULL\n"
                           "AND NOT EXISTS (SELECT 1 FROM index_runs r WHERE r.ns = n.id)"));
    ORVO_CHECK(st.step());
    count = st.int64(0);
  }
  if (count < 0 || static_cast<std::uint64_t>(count) <= limit) return tx->commit();
  std::vector<std::pair<std::int64_t, std::int64_t>> folders;
  {
    ORVO_TRY(st, c.prepare("SELECT d.id, (SELECT COUNT(*) FROM objects o WHERE o.dir = d.id)\n"
                           "FROM dirs d\n"
                           "JOIN namespaces n ON n.id = d.ns\n"
                           "WHERE n.indexed_at IS NULL\n"
                           "AND NOT EXISTS (SELECT 1 FROM index_runs r WHERE r.ns = n.id)\n"
                           "ORDER BY d.last_used ASC, d.id ASC"));
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      folders.emplace_back(st.int64(0), st.int64(1));
    }
  }
  std::vector<std::int64_t> doomed;
  for (const auto& [dir, objects] : folders) {
    // Tested before each folder, and folders go whole: with limit 100, count 130 and folders of
    // 20, 20 and 50 objects, the first two go and 90 remain.
    if (static_cast<std::uint64_t>(count) <= limit) break;
    ORVO_TRY(ns_st, c.prepare("SELECT ns FROM dirs WHERE id = ?1"));
    ns_st.bind(1, dir);
    ORVO_TRY(row, ns_st.step());
    if (!row) continue;
    auto& removed = batches[ns_st.int64(0)].removed;
    // The ids are collected before any folder is deleted, for the flush at the end.
    ORVO_TRY(ids, c.prepare("SELECT id FROM objects WHERE dir = ?1"));
    ids.bind(1, dir);
    for (;;) {
      ORVO_TRY(more, ids.step());
      if (!more) break;
      removed.push_back(ids.int64(0));
    }
    doomed.push_back(dir);
    if (objects > 0) count = objects >= count ? 0 : count - objects;
  }
  for (std::int64_t dir : doomed) {
    ORVO_TRY(del, c.prepare("DELETE FROM dirs WHERE id = ?1"));
    ORVO_CHECK(del.bind(1, dir).run());
  }
  ORVO_CHECK(tx->commit());
  // A failed commit returns above, so no removal is passed on for rows that stayed.
  for (auto& [ns, batch] : batches) flush_search_changes(ns, std::move(batch));
  return {};
}

db::Reply<void> evict_listings_job(const db::Database& db) {
  return db.submit_write([](db::Connection& c) { return evict_cached_listings(c, kEvictionLimit); });
}

void evict_listings(const db::Database& db) {
  auto done = evict_listings_job(db).wait();
  if (!done) log::warn("orvo::store", "metadata eviction failed: {}", done.error().full());
}

}  // namespace orvo::store
