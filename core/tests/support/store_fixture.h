#pragma once
// A fresh metadata database on a real file, with a recorder of the batches
// the store hands to the name index, for the store's tests.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "db/open.h"
#include "db/schema.h"
#include "search/registry.h"
#include "store/rows.h"
#include "support/test_env.h"

namespace orvo::test {

inline db::Connection fresh_store(std::filesystem::path* where = nullptr) {
  const auto path = fresh_dir("store") / "metadata.sqlite";
  auto c = db::open_connection(path);
  EXPECT_TRUE(c) << c.error().full();
  auto r = db::create_schema(*c);
  EXPECT_TRUE(r) << r.error().full();
  if (where != nullptr) *where = path;
  return std::move(*c);
}

template <class T>
T ok(Result<T> r) {
  EXPECT_TRUE(r) << r.error().full();
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline std::int64_t scalar(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().full();
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return st->int64(0);
}

inline std::string text(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().full();
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return std::string(st->text(0));
}

// Registers a name index that never finishes loading: every batch handed
// over then waits in the slot, where the test reads it.
class NameSpy {
 public:
  explicit NameSpy(std::int64_t ns) : ns_(ns) {
    search::begin_load(ns, [](std::int64_t) -> Result<search::NameIndex> { return fail("not loaded"); }, 1);
  }
  ~NameSpy() { search::forget_index(ns_); }
  std::vector<search::NameChanges> batches() const {
    auto slot = search::index_of(ns_);
    if (!slot) return {};
    std::shared_lock lock(slot->lock);
    return slot->pending;
  }

 private:
  std::int64_t ns_;
};

struct Totals {
  std::int64_t bytes, files, folders;
  bool operator==(const Totals&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Totals& t) {
  return o << "(" << t.bytes << ", " << t.files << ", " << t.folders << ")";
}

inline Totals totals_of(db::Connection& c, std::int64_t ns, const std::string& path) {
  auto t = store::dir_totals(c, ns, path);
  EXPECT_TRUE(t && *t) << "no folder row " << path;
  if (!t || !*t) return {-1, -1, -1};
  return {(*t)->bytes, (*t)->files, (*t)->folders};
}

// Every folder's totals recounted from the rows: the sizes and number of the
// files and the number of folder entries anywhere below it.
inline std::map<std::string, Totals> recount(db::Connection& c, std::int64_t ns) {
  std::map<std::string, Totals> out;
  auto st = c.prepare(
      "SELECT d.path, "
      "(SELECT COALESCE(SUM(CASE WHEN o.is_dir = 0 THEN o.size END), 0) FROM objects o JOIN dirs e ON e.id = o.dir"
      "  WHERE e.ns = d.ns AND substr(e.path, 1, length(d.path)) = d.path), "
      "(SELECT COUNT(*) FROM objects o JOIN dirs e ON e.id = o.dir"
      "  WHERE e.ns = d.ns AND o.is_dir = 0 AND substr(e.path, 1, length(d.path)) = d.path), "
      "(SELECT COUNT(*) FROM objects o JOIN dirs e ON e.id = o.dir"
      "  WHERE e.ns = d.ns AND o.is_dir = 1 AND substr(e.path, 1, length(d.path)) = d.path) "
      "FROM dirs d WHERE d.ns = ?1");
  st->bind(1, ns);
  while (*st->step()) out[std::string(st->text(0))] = {st->int64(1), st->int64(2), st->int64(3)};
  return out;
}

inline std::map<std::string, Totals> stored_totals(db::Connection& c, std::int64_t ns) {
  std::map<std::string, Totals> out;
  auto st = c.prepare("SELECT path, bytes, files, folders FROM dirs WHERE ns = ?1");
  st->bind(1, ns);
  while (*st->step()) out[std::string(st->text(0))] = {st->int64(1), st->int64(2), st->int64(3)};
  return out;
}

// Every row of the index tables, to tell that a failed operation changed
// nothing.
inline std::string dump(db::Connection& c) {
  std::string out;
  for (const char* sql :
       {"SELECT id || ns || path || coalesce(listed_at, '-') || last_used || seen_gen || bytes || files || folders "
        "FROM dirs ORDER BY id",
        "SELECT id || dir || name || is_dir || size || coalesce(modified, '-') || coalesce(etag, '-') || seen_gen "
        "FROM objects ORDER BY id",
        "SELECT id || key || coalesce(indexed_at, '-') || gen || totals_exact || totals_stamp FROM namespaces",
        "SELECT ns || gen || objects FROM index_runs", "SELECT ns || shard || coalesce(after, '-') || "
        "coalesce(until, '-') || done FROM index_shards"}) {
    auto st = c.prepare(sql);
    while (*st->step()) out.append(st->text(0)).push_back('\n');
    out += "--\n";
  }
  return out;
}

}  // namespace orvo::test
