#pragma once
// A metadata database on a real file with its reader and writer threads,
// plus a connection of the test's own, for the migration tests; and the
// small helpers they share.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/open.h"
#include "migrate/records.h"
#include "runtime/runtime.h"
#include "support/store_fixture.h"
#include "support/test_env.h"

namespace orvo::migrate::test {

using orvo::test::ok;

struct Store {
  std::filesystem::path path;
  db::Database db;
  db::Connection c;  // the test's own connection, to seed and to look
};

inline Store open_store() {
  const auto path = orvo::test::fresh_dir("migrate") / "metadata.sqlite";
  auto d = db::open(path, true);
  EXPECT_TRUE(d) << d.error().full();
  auto c = db::open_connection(path);
  EXPECT_TRUE(c) << c.error().full();
  return {path, std::move(*d), std::move(*c)};
}

// A job's answer, which must be a success.
template <class T>
T done(db::Reply<T> reply) {
  return ok(reply.wait());
}

// Runs `make()`'s awaitable on the core runtime and waits for its result.
template <class F>
auto on_core(F make) {
  auto task = runtime::spawn(std::move(make));
  auto r = task.wait();
  EXPECT_TRUE(r.has_value()) << "the task ended without an answer";
  return std::move(*r);
}

inline profiles::Profile profile(const char* name, const char* bucket) {
  profiles::Profile p;
  p.name = name;
  p.endpoint = "https://s3.example.com";
  p.bucket = bucket;
  return p;
}

inline const std::string kRates = R"("rates":{"name":"AWS","egress_per_gb":0.09,"requests_per_thousand":0.005})";
inline const std::string kMinimalOptions = R"({"concurrency":2,"conflict":"stop","checksum":"crc32c",)" + kRates + "}";

// A row written by hand: every column a SQL literal, some overridden.
inline std::int64_t hand_row(db::Connection& c, const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> cols = {
      {"source_namespace", "'src'"},
      {"source_prefix", "'photos/'"},
      {"source_base", "''"},
      {"source_items", "''"},
      {"target_namespace", "'dst'"},
      {"target_prefix", "'backup/'"},
      {"source_profile", "'" + profile_to_json(profile("src", "a")) + "'"},
      {"target_profile", "'" + profile_to_json(profile("dst", "b")) + "'"},
      {"options", "'" + kMinimalOptions + "'"},
      {"state", "'draft'"},
      {"created_at", "10"},
      {"updated_at", "20"},
  };
  for (const auto& [k, v] : overrides) cols[k] = v;
  std::string names, values;
  for (const auto& [k, v] : cols) {
    names += (names.empty() ? "" : ", ") + k;
    values += (values.empty() ? "" : ", ") + v;
  }
  auto r = c.exec("INSERT INTO migrations (" + names + ") VALUES (" + values + ")");
  EXPECT_TRUE(r) << r.error().full();
  return c.last_insert_rowid();
}

// The whole row, to tell that a failed read changed nothing.
inline std::string row_dump(db::Connection& c, std::int64_t id) {
  return orvo::test::text(c,
                          "SELECT quote(source_namespace) || quote(source_prefix) || quote(source_base) || "
                          "quote(source_items) || quote(target_namespace) || quote(target_prefix) || "
                          "quote(source_profile) || quote(target_profile) || quote(options) || quote(state) || "
                          "quote(created_at) || quote(updated_at) || quote(started_at) || quote(finished_at) || "
                          "quote(verified_at) || quote(listed) || quote(objects) || quote(bytes) || "
                          "quote(copied_objects) || quote(copied_bytes) || quote(failed_objects) || "
                          "quote(skipped_objects) || quote(verified_objects) || quote(preview) FROM migrations "
                          "WHERE id = " +
                              std::to_string(id));
}

}  // namespace orvo::migrate::test
