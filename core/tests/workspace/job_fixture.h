#pragma once
// A workspace on moto for the background job tests: mounts reached through
// a fault proxy (to count, fail or hold requests), a real metadata database,
// and readers of storage and of the index rows.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>

#include "db/open.h"
#include "listing/live.h"
#include "objects/upkeep.h"
#include "storage/objects.h"
#include "store/paths.h"
#include "support/workspace_fixture.h"
#include "workspace/error.h"
#include "workspace/jobs.h"

namespace orvo::test {

struct JobFixture : WorkspaceFixture {
  storage::StorageClient client = direct;

  // A mount reached through the proxy; `other_bucket` names a second bucket.
  workspace::Mount mount(std::string name, std::string prefix, workspace::MountMode mode = workspace::MountMode::Full,
                         std::string other_bucket = {}) {
    workspace::Mount m = mount_of(srv, bucket, std::move(name), std::move(prefix), mode, proxy.endpoint());
    m.bucket = std::move(other_bucket);
    return m;
  }
  std::shared_ptr<const workspace::WorkspaceFs> workspace(std::vector<workspace::Mount> mounts, unsigned concurrency = 4) {
    auto f = fs(std::move(mounts), true);
    f.backend_concurrency = concurrency;
    return std::make_shared<const workspace::WorkspaceFs>(std::move(f));
  }

  static workspace::ParsedPath at(const std::string& text) {
    auto p = workspace::path::parse(text);
    EXPECT_TRUE(p) << text;
    return p ? *p : workspace::ParsedPath{};
  }

  void put(const std::string& key, const std::string& body = "x", const storage::StorageClient* on = nullptr) {
    const auto& c = on ? *on : client;
    auto r = key.ends_with('/') ? await([&]() { return c.create_dir(key); })
                                : await([&]() {
                                    return storage::write(c, key, std::vector<std::uint8_t>(body.begin(), body.end()));
                                  });
    ASSERT_TRUE(r) << r.error().full();
  }
  std::string body(const std::string& key, const storage::StorageClient* on = nullptr) {
    const auto& c = on ? *on : client;
    auto r = await([&]() { return storage::read_all(c, key); });
    return r ? std::string(r->begin(), r->end()) : "<missing>";
  }
  // Every key of the bucket that begins with `prefix`, markers included.
  std::set<std::string> keys(const std::string& prefix = "", const storage::StorageClient* on = nullptr) {
    const auto& c = on ? *on : client;
    auto r = await([&]() { return listing::list_all("", c); });
    EXPECT_TRUE(r) << r.error().full();
    std::set<std::string> out;
    if (r) {
      for (const auto& e : *r) {
        if (e.path.starts_with(prefix)) out.insert(e.path);
      }
    }
    return out;
  }

  // Waits for the job's end; the join handle delivers its outcome.
  static Result<void> join(workspace::jobs::StartedJob& job) {
    auto r = job.join.wait();
    if (!r) return fail("the job ended without an outcome");
    return std::move(*r);
  }
  // A job whose first request of `method` is held at the proxy: `meanwhile`
  // runs once that request is under way (a cancel, a racing write), then the
  // request goes on and the job is waited for.
  struct HeldRun {
    workspace::jobs::StartedJob job;
    Result<void> outcome;
    std::string err;  // what the job wrote to standard error
  };
  template <class Start, class Meanwhile>
  HeldRun run_held(const std::string& method, Start start, Meanwhile meanwhile) {
    proxy.push(FaultProxy::Fault::Held, 1, method);
    testing::internal::CaptureStderr();
    auto job = start();
    if (!job) {
      proxy.release_held();
      ADD_FAILURE() << job.error().full();
      return {{}, fail("the job did not start"), testing::internal::GetCapturedStderr()};
    }
    EXPECT_TRUE(proxy.wait_seen(method)) << "the job never sent " << method;
    meanwhile(*job);
    proxy.release_held();
    auto outcome = join(*job);
    return {std::move(*job), std::move(outcome), testing::internal::GetCapturedStderr()};
  }
  static void cancel(workspace::jobs::StartedJob& job) { job.cancel(); }

  // What the session grants, as a test changes it while a job runs.
  struct Granting {
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<workspace::jobs::Grant> now = std::make_shared<workspace::jobs::Grant>();
    std::shared_ptr<int> asked = std::make_shared<int>(0);
    void set(workspace::jobs::Grant grant) const {
      std::lock_guard lock(*mu);
      *now = std::move(grant);
    }
    workspace::jobs::GrantedNow asker() const {
      return [mu = mu, now = now, asked = asked] {
        std::lock_guard lock(*mu);
        ++*asked;
        return *now;
      };
    }
  };
  Granting granting(std::shared_ptr<const workspace::WorkspaceFs> fs) const {
    Granting g;
    g.now->fs = std::move(fs);
    return g;
  }

  // The index as the objects layer leaves it after a write.
  void index_write(const workspace::Mount& m, const std::string& key, std::uint64_t size = 1) {
    auto r = objects::record_write_job(database, workspace::storage_identity(m), key, size, 1000).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
  // Object keys the index holds for a mount's namespace.
  std::set<std::string> index_rows(const workspace::Mount& m) {
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c);
    std::set<std::string> out;
    auto st = c->prepare(
        "SELECT d.path || o.name FROM objects o JOIN dirs d ON d.id = o.dir "
        "JOIN namespaces n ON n.id = d.ns WHERE n.key = ?1 AND o.is_dir = 0");
    EXPECT_TRUE(st);
    st->bind(1, workspace::storage_identity(m));
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      out.emplace(st->text(0));
    }
    return out;
  }
  void set_indexed_at(const workspace::Mount& m, std::int64_t at) {
    auto c = db::open_connection(db_path);
    ASSERT_TRUE(c);
    auto st = c->prepare("INSERT INTO namespaces (key, indexed_at) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET indexed_at = ?2");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(workspace::storage_identity(m), at).run());
  }
  std::optional<std::int64_t> indexed_at(const workspace::Mount& m) {
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c);
    auto st = c->prepare("SELECT indexed_at FROM namespaces WHERE key = ?1");
    EXPECT_TRUE(st);
    st->bind(1, workspace::storage_identity(m));
    auto row = st->step();
    if (!row || !*row) return std::nullopt;
    return st->opt_int64(0);
  }
};

// How many times the job's failure report named the namespace of `m`.
inline std::size_t reports_of(const std::string& err, const workspace::Mount& m) {
  const std::string shown = "core index update failed for namespace " + store::one_line(workspace::storage_identity(m)) +
                            ": backend operation did not finish";
  std::size_t n = 0;
  for (auto at = err.find(shown); at != std::string::npos; at = err.find(shown, at + 1)) ++n;
  return n;
}

// The Revoked error a job that lost its rights ends with.
inline std::string revoked_text(const Result<void>& r, workspace::VfsError::Kind want) {
  EXPECT_FALSE(r);
  if (r) return {};
  const auto* revoked = workspace::jobs::as_revoked(r.error());
  EXPECT_NE(revoked, nullptr) << r.error().full();
  if (revoked == nullptr) return {};
  EXPECT_EQ(revoked->kind, want);
  return revoked->message;
}

template <class T>
workspace::VfsError::Kind kind_of(const Result<T>& r) {
  EXPECT_FALSE(r);
  if (r) return workspace::VfsError::Kind::InvalidArgument;
  const auto* v = workspace::as_vfs_error(r.error());
  EXPECT_NE(v, nullptr) << r.error().full();
  return v ? v->kind : workspace::VfsError::Kind::InvalidArgument;
}

}  // namespace orvo::test
