#pragma once
// Index runs on a real metadata database file: opening it, a namespace,
// running one run to its end, and reading back what the run left.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "db/open.h"
#include "indexer/run.h"
#include "store/rows.h"
#include "support/storage_client.h"
#include "support/store_fixture.h"
#include "support/test_env.h"

namespace orvo::test {

inline db::Database open_index_db() {
  auto db = db::open(fresh_dir("index") / "metadata.sqlite", false);
  EXPECT_TRUE(db) << db.error().full();
  return std::move(*db);
}

inline std::int64_t namespace_of(const db::Database& db, std::string key) {
  auto id = db.submit_write([key](db::Connection& c) { return store::namespace_id(c, key); }).wait();
  EXPECT_TRUE(id) << id.error().full();
  return id.value_or(-1);
}

// Progress and cancel as one connection's, with a hook called at every
// publish (a test cancels from there at a chosen point).
struct TestControl : indexer::RunControl {
  std::shared_ptr<indexer::IndexProgress> progress = std::make_shared<indexer::IndexProgress>();
  std::atomic<bool> cancel{false};
  std::function<void(TestControl&)> on_publish;
  bool cancelled() override { return cancel.load(); }
  void publish(std::uint64_t objects, std::uint64_t shards, std::int64_t started_at) override {
    progress->objects = objects;
    progress->shards = shards;
    progress->started_at = started_at;
    if (on_publish) on_publish(*this);
  }
};

inline indexer::RunOutcome run_index(const db::Database& db, std::int64_t ns, indexer::RunIo io,
                                     std::shared_ptr<indexer::RunControl> control) {
  return await([db, ns, io = std::move(io), control]() mutable {
    return indexer::index_with(db, ns, std::move(io), control);
  });
}

template <class F>
auto read_db(const db::Database& db, F f) {
  auto r = db.submit_read([f = std::move(f)](db::Connection& c) mutable { return Result<decltype(f(c))>(f(c)); })
               .wait();
  EXPECT_TRUE(r) << r.error().full();
  return std::move(*r);
}

// Every indexed row as a path: folder path, name, and "/" for a folder.
inline std::set<std::string> indexed_paths(const db::Database& db, std::int64_t ns) {
  return read_db(db, [ns](db::Connection& c) {
    std::set<std::string> out;
    auto st = c.prepare(
        "SELECT d.path || o.name || CASE WHEN o.is_dir = 1 THEN '/' ELSE '' END "
        "FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1");
    st->bind(1, ns);
    while (*st->step()) EXPECT_TRUE(out.insert(std::string(st->text(0))).second) << "twice: " << st->text(0);
    return out;
  });
}

// The rows an index of these keys must hold: each key, and every folder
// above it ("a//b" has the folders "a/" and "a//").
inline std::set<std::string> rows_for(const std::vector<std::string>& keys) {
  std::set<std::string> out;
  for (const auto& k : keys) {
    out.insert(k);
    for (std::size_t i = k.find('/'); i != std::string::npos && i + 1 < k.size(); i = k.find('/', i + 1)) {
      out.insert(k.substr(0, i + 1));
    }
  }
  return out;
}

// Folder totals as stored against a recount from the rows.
inline void expect_exact_totals(const db::Database& db, std::int64_t ns) {
  read_db(db, [ns](db::Connection& c) {
    const auto stored = stored_totals(c, ns);
    const auto counted = recount(c, ns);
    EXPECT_EQ(stored.size(), counted.size());
    for (const auto& [path, t] : counted) {
      auto it = stored.find(path);
      if (it == stored.end()) {
        ADD_FAILURE() << "no row for " << path;
        continue;
      }
      EXPECT_EQ(it->second, t) << path;
    }
    EXPECT_EQ(scalar(c, "SELECT totals_exact FROM namespaces WHERE id = " + std::to_string(ns)), 1);
    return 0;
  });
}

inline std::int64_t db_scalar(const db::Database& db, std::string sql) {
  return read_db(db, [sql](db::Connection& c) { return scalar(c, sql); });
}

}  // namespace orvo::test
