#pragma once
// One migration job in a real database file, copying from a moto bucket
// (reached through a fault proxy) to a target bucket (another bucket of the
// same moto unless a test picks another server, also behind a proxy of its
// own), with object rows written by hand, a fake clock for the backoff and
// the context the copy and the task take.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "migrate/copy.h"
#include "migrate/records.h"
#include "migrate/store.h"
#include "migrate/task.h"
#include "migrate_fixture.h"
#include "store/rows.h"
#include "support/bucket_fixture.h"
#include "support/fault_proxy.h"
#include "support/process.h"
#include "support/storage_client.h"

namespace orvo::migrate::test {

using orvo::test::FaultProxy;
using Fault = FaultProxy::Fault;

// Time moves only by the sleeps, each recorded; `on_sleep` sees the count
// of sleeps so far (a test raises the cancel flag from it).
struct FakeClock {
  platform::MonoTime t{std::chrono::hours(1000)};
  std::vector<std::chrono::milliseconds> slept;
  std::function<void(std::size_t)> on_sleep;

  PacerClock clock() {
    return {[this] { return t; },
            [this](std::chrono::nanoseconds d) -> boost::asio::awaitable<bool> {
              slept.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
              t += d;
              if (on_sleep) on_sleep(slept.size());
              co_return true;
            }};
  }
  // Milliseconds slept since the last call.
  std::int64_t take() {
    std::int64_t sum = 0;
    for (auto d : slept) sum += d.count();
    slept.clear();
    return sum;
  }
};

// A side of the job on `server` as a profile: the copier is built from two.
inline profiles::Profile side(const orvo::test::S3Server& server, const std::string& bucket,
                              const std::string& endpoint = {}) {
  profiles::Profile p;
  p.name = bucket;
  p.endpoint = endpoint.empty() ? server.endpoint : endpoint;
  p.region = server.region;
  p.bucket = bucket;
  p.access_key_id = server.access_key;
  p.secret_access_key = server.secret_key;
  return p;
}

inline const std::string kTargetIdentity = "target-namespace";

struct CopyFixture : orvo::test::BucketFixture {
  using orvo::test::BucketFixture::BucketFixture;
  Store s = open_store();
  const orvo::test::S3Server* target_server = &srv;
  std::string target_bucket = orvo::test::fresh_bucket(srv);
  std::unique_ptr<FaultProxy> target_proxy = std::make_unique<FaultProxy>(srv.host);
  storage::StorageClient target_direct = orvo::test::client_for(srv, target_bucket);
  storage::StorageClient target = orvo::test::client_for(srv, target_bucket, orvo::test::fast_policy(), false,
                                                         target_proxy->endpoint());
  Job job;
  RunControl control;
  FakeClock clock;
  std::uint64_t max_parts = pipe::kMaxParts;
  std::uint64_t rate = 0;
  std::optional<s3::CopyClient> copier;

  CopyFixture() {
    job.source_namespace = "source-namespace";
    job.target_namespace = kTargetIdentity;
    job.source_prefix = "src/";
    job.target_prefix = "dst/";
    job.source_profile = side(srv, bucket);
    job.target_profile = side(srv, target_bucket);
    job.options.conflict = ConflictPolicy::overwrite;
    job.id = hand_row(s.c, {});
  }

  // The target on another server (a bucket of its own there, both proxied).
  void target_on(const orvo::test::S3Server& server) {
    target_server = &server;
    target_bucket = orvo::test::fresh_bucket(server);
    target_proxy = std::make_unique<FaultProxy>(server.host);
    target_direct = orvo::test::client_for(server, target_bucket);
    target = orvo::test::client_for(server, target_bucket, orvo::test::fast_policy(), false, target_proxy->endpoint());
    job.target_profile = side(server, target_bucket);
  }

  // A server-side copier between the two buckets, its requests through the
  // source's proxy.
  void with_copier(std::uint64_t single_copy_max = 5ull << 30, std::uint64_t part_size = 64ull << 20) {
    copier = s3::server_side_copier(side(srv, bucket, proxy.endpoint()), side(srv, target_bucket, proxy.endpoint()));
    ASSERT_TRUE(copier);
    copier->limits.single_copy_max = single_copy_max;
    copier->limits.part_size = part_size;
  }

  // A pending row written by hand.
  MigrationObject row(const std::string& key, std::uint64_t size, std::int64_t attempts = 0,
                      std::optional<std::string> etag = std::nullopt, std::optional<std::int64_t> mtime = std::nullopt,
                      std::optional<std::string> checksum = std::nullopt) {
    auto st = s.c.prepare(
        "INSERT INTO migration_objects (job, key, size, source_etag, source_mtime, state, checksum, attempts) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7)");
    EXPECT_TRUE(st) << st.error().full();
    auto r = st->bind_all(job.id, key, static_cast<std::int64_t>(size), etag, mtime, checksum, attempts).run();
    EXPECT_TRUE(r) << r.error().full();
    return {s.c.last_insert_rowid(), key, size, etag, mtime, "pending", checksum, attempts, std::nullopt};
  }

  // The source object written, and its row as a listing records it.
  MigrationObject listed(const std::string& key, const std::string& body, std::int64_t attempts = 0) {
    put(key, body);
    const Entry e = orvo::test::stat_entry(direct, key);
    return row(key, body.size(), attempts, e.etag, e.modified);
  }

  CopyContext context(std::optional<db::Database> database = std::nullopt) {
    RunStores stores{copier, proxied, target};
    CopyTuning tuning{clock.clock(), max_parts};
    return copy_context(stores, job, control, Pacer(rate), database.value_or(s.db), tuning);
  }

  CopyOutcome copy(const MigrationObject& r, const std::string& target_key, CopyContext ctx) {
    return on_core([=]() { return copy_object(ctx, r, target_key); });
  }
  CopyOutcome copy(const MigrationObject& r, const std::string& target_key) { return copy(r, target_key, context()); }
  CopyOutcome process(const MigrationObject& r, CopyContext ctx) {
    return on_core([=]() { return process_object(r, ctx); });
  }
  CopyOutcome process(const MigrationObject& r) { return process(r, context()); }

  MigrationObject stored(std::int64_t id) {
    auto st = s.c.prepare(
        "SELECT id, key, size, source_etag, source_mtime, state, checksum, attempts, last_error FROM "
        "migration_objects WHERE id = ?1");
    EXPECT_TRUE(st) << st.error().full();
    st->bind_all(id);
    auto step = st->step();
    EXPECT_TRUE(step && *step);
    return ok(store::object_from_row(*st));
  }
  // "state:attempts:last_error" of a row.
  std::string state(std::int64_t id) {
    const MigrationObject o = stored(id);
    return o.state + ":" + std::to_string(o.attempts) + ":" + o.last_error.value_or("");
  }

  // copied bytes, copied objects, failed objects, skipped objects.
  std::vector<std::uint64_t> counters() const {
    const Progress& p = control.progress;
    return {p.copied_bytes->load(), p.copied_objects->load(), p.failed_objects->load(), p.skipped_objects->load()};
  }

  std::string target_body(const std::string& key) { return orvo::test::read_object(target_direct, key); }

  // The target's index entry: "size@modified" of an object, "dir" of a
  // folder, "" when it has none.
  std::string indexed(const std::string& key) {
    auto ns = ok(store::find_namespace_id(s.c, kTargetIdentity));
    if (!ns) return "";
    if (key.ends_with('/')) return ok(orvo::store::dir_id(s.c, *ns, key)) ? "dir" : "";
    auto found = ok(orvo::store::find_object(s.c, *ns, key));
    if (!found) return "";
    return std::to_string(orvo::test::scalar(s.c, "SELECT size FROM objects WHERE id = " + std::to_string(found->id))) +
           "@" +
           std::to_string(orvo::test::scalar(s.c, "SELECT modified FROM objects WHERE id = " + std::to_string(found->id)));
  }
};

// What `s3cmd multipart` lists as unfinished in the bucket, a line each.
inline std::string unfinished_uploads(const orvo::test::S3Server& server, const std::string& bucket) {
  auto args = orvo::test::s3cmd_args(server);
  args.insert(args.end(), {"multipart", "s3://" + bucket});
  auto r = orvo::test::run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string uploads;
  std::size_t start = 0;
  while (start < r.out.size()) {
    auto end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(start, end - start);
    if (line.find("s3://" + bucket + "/") != std::string::npos && line.find('\t') != std::string::npos) {
      uploads += line + "\n";
    }
    start = end + 1;
  }
  return uploads;
}


}  // namespace orvo::migrate::test
