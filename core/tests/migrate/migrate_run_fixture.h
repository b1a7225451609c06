#pragma once
// A stored migration job (created as the wizard creates one, its keys in the
// Secret Service) from "p/" of a moto bucket, reached through a fault proxy,
// to "t/" of a target bucket behind a proxy of its own; runs, verifications
// and retirements of it on the core runtime, and short texts of its rows.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "migrate/create.h"
#include "migrate/runner.h"
#include "migrate_copy_fixture.h"
#include "runtime/runtime.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/store_fixture.h"

namespace orvo::migrate::test {

using orvo::test::scalar;
using orvo::test::text;

// Polls `pred` on the core runtime every 5 ms; false after `timeout`.
inline boost::asio::awaitable<bool> until(std::function<bool()> pred,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    auto sleeping = runtime::sleep_for(std::chrono::milliseconds(5));
    co_await std::move(sleeping);
  }
  co_return true;
}

// Polls `pred` on the test's thread.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Environment for rclone with remotes A (`first`, moto unless given) and B
// (`other`), without the user's configuration or AWS_CA_BUNDLE.
inline std::map<std::string, std::optional<std::string>> two_remotes(const orvo::test::S3Server& other,
                                                                     const orvo::test::S3Server* first = nullptr) {
  std::map<std::string, std::optional<std::string>> env = {
      {"AWS_CA_BUNDLE", std::nullopt}, {"RCLONE_CONFIG", (orvo::test::temp_root() / "rclone-none.conf").string()}};
  for (const auto& [name, server] : {std::pair{"A", first != nullptr ? first : &orvo::test::moto()}, std::pair{"B", &other}}) {
    const std::string p = std::string("RCLONE_CONFIG_") + name + "_";
    env[p + "TYPE"] = "s3";
    env[p + "PROVIDER"] = "Other";
    env[p + "ENDPOINT"] = server->endpoint;
    env[p + "ACCESS_KEY_ID"] = server->access_key;
    env[p + "SECRET_ACCESS_KEY"] = server->secret_key;
    env[p + "REGION"] = server->region;
    env[p + "FORCE_PATH_STYLE"] = "true";
  }
  return env;
}

struct RunFixture : CopyFixture {
  using CopyFixture::CopyFixture;
  // A job of "p/" (or of `items` below it) to `target_prefix`, created and
  // stored as the wizard does.
  std::int64_t make_job(Options options = {}, std::vector<std::string> items = {}, std::string prefix = "p/",
                        std::string target_prefix = "t/") {
    const profiles::Profile from = side(srv, bucket), to = side(*target_server, target_bucket);
    auto made = on_core([=, this]() {
      if (items.empty()) return create_job(s.db, from, to, prefix, "", "", target_prefix, options);
      return create_job_from_selection(s.db, from, to, prefix, items, target_prefix, options);
    });
    EXPECT_TRUE(made) << made.error().full();
    return made.value_or(0);
  }

  RunStores stores() const { return {copier, proxied, target}; }

  Result<RunOutcome> run(std::int64_t id, RunSeams seams = {}) {
    RunStores st = stores();
    RunControl c = control;
    db::Database d = s.db;
    return on_core([=]() { return run_job(st, d, c, id, seams); });
  }

  std::string at(std::int64_t id) const { return " WHERE id = " + std::to_string(id); }
  std::string where(std::int64_t id) const { return " FROM migrations WHERE id = " + std::to_string(id); }
  std::string job_state(std::int64_t id) { return text(s.c, "SELECT state" + where(id)); }
  std::int64_t column(std::int64_t id, const std::string& name) { return scalar(s.c, "SELECT " + name + where(id)); }
  void exec(const std::string& sql) {
    auto r = s.c.exec(sql);
    ASSERT_TRUE(r) << r.error().full();
  }

  // "key=state" of every row in key order, with ":last_error" when set.
  std::string rows(std::int64_t id) {
    return text(s.c,
                "SELECT coalesce(group_concat(key || '=' || state || coalesce(':' || last_error, ''), ' '), '') "
                "FROM (SELECT * FROM migration_objects WHERE job = " +
                    std::to_string(id) + " ORDER BY key)");
  }
  // "state=count" of the rows in state order.
  std::string tally(std::int64_t id) {
    return text(s.c,
                "SELECT coalesce(group_concat(state || '=' || n, ' '), '') FROM (SELECT state, COUNT(*) AS n FROM "
                "migration_objects WHERE job = " +
                    std::to_string(id) + " GROUP BY state ORDER BY state)");
  }

  // A pending row of the job for a source object as a listing records it.
  std::int64_t seed_row(std::int64_t id, const std::string& key, const std::string& state = "pending") {
    const Entry e = orvo::test::stat_entry(direct, key);
    auto st = s.c.prepare(
        "INSERT INTO migration_objects (job, key, size, source_etag, source_mtime, state) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6)");
    EXPECT_TRUE(st) << st.error().full();
    std::optional<std::string> etag;
    if (e.etag) etag = storage::strip_etag_quotes(*e.etag);
    auto r = st->bind_all(id, key, static_cast<std::int64_t>(e.size), etag, e.modified, state).run();
    EXPECT_TRUE(r) << r.error().full();
    return s.c.last_insert_rowid();
  }
};

}  // namespace orvo::migrate::test
