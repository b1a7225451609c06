#pragma once
// Fresh metadata database files for index-run benchmarks, one a round, in a
// temporary folder removed at the end.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/open.h"
#include "store/rows.h"

namespace orvo::bench {

struct IndexTarget {
  db::Database db;
  std::int64_t ns = 0;
};

class BenchDatabases {
 public:
  BenchDatabases() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-index-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~BenchDatabases() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  BenchDatabases(const BenchDatabases&) = delete;
  BenchDatabases& operator=(const BenchDatabases&) = delete;

  // An empty database with one namespace.
  Result<IndexTarget> next() {
    if (dir_.empty()) return fail("no temporary folder");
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
