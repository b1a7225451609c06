#pragma once
// Fresh metadata database files for index-run benchmarks, one a round, in a
// temporary folder removed at the end.

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench_temp.h"
#include "db/open.h"
#include "store/rows.h"

namespace orvo::bench {

struct IndexTarget {
  db::Database db;
  std::int64_t ns = 0;
};

class BenchDatabases {
 public:
  BenchDatabases() : dir_(TempRoot::fresh("index")) {}
  ~BenchDatabases() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchDatabases(const BenchDatabases&) = delete;
  BenchDatabases& operator=(const BenchDatabases&) = delete;

  // An empty database with one namespace.
  Result<IndexTarget> next() {
    auto db = db::open(dir_ / fmt::format("metadata-{}.sqlite", round_++), false);
    if (!db) return std::unexpected(std::move(db.error()));
    auto ns = db->submit_write([](db::Connection& c) { return store::namespace_id(c, "bench"); }).wait();
    if (!ns) return std::unexpected(std::move(ns.error()));
    return IndexTarget{std::move(*db), *ns};
  }

 private:
  std::filesystem::path dir_;
  int round_ = 0;
};

}  // namespace orvo::bench
