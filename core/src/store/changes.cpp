#include "store/changes.h"

#include "store/rows.h"

namespace orvo::store {

Result<void> record_change(db::Connection& c, std::int64_t ns, std::string_view path, std::string_view kind,
                           std::int64_t at) {
  ORVO_TRY(st, c.prepare("INSERT INTO changes (ns, path, kind, at) VALUES (?1, ?2, ?3, ?4)"));
  ORVO_CHECK(st.bind_all(ns, path, kind, at).run());
  return {};
}

Result<void> prune_changes_at(db::Connection& c, std::int64_t now) {
  const std::int64_t cut = now < INT64_MIN + kJournalKeep ? INT64_MIN : now - kJournalKeep;
  ORVO_TRY(st, c.prepare("DELETE FROM changes WHERE at < ?1"));
  ORVO_CHECK(st.bind(1, cut).run());
  return {};
}

db::Reply<void> prune_changes(const db::Database& db, std::int64_t now) {
  return db.submit_write([now](db::Connection& c) -> Result<void> {
    ORVO_CHECK(prune_changes_at(c, now));
    return Result<void>{};
  });
}

}  // namespace orvo::store
