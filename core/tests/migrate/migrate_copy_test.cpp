// The copy of one object with its attempts: the retry rules on a fake
// clock, what a copy records (row, index, headers), the server-side path
// and its fallback, versions pinned under a changing source, the writer's
// parts, cancels, bad targets and a lost database writer. Source on moto
// behind the fault proxy; targets on moto, a second moto and s3rver; the
// rows in a real database file; s3cmd, rclone and cmp read what arrived.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "migrate/checksum.h"
#include "migrate/create.h"
#include "migrate/jobs.h"
#include "migrate/list_source.h"
#include "migrate/load.h"
#include "migrate_copy_fixture.h"
#include "platform/clock.h"
#include "runtime/run_on_core.h"
#include "storage/objects.h"
#include "support/test_env.h"

namespace orvo::migrate {
namespace {

using test::CopyFixture;
using test::Fault;
using test::unfinished_uploads;
using orvo::test::pattern;
using orvo::test::S3Server;

constexpr std::uint64_t MiB = 1ull << 20;

std::string checksum_of(ChecksumKind kind, const std::string& bytes) {
  RunningChecksum sum(kind);
  sum.update(bytes);
  return checksum_finish_base64(std::move(sum));
}

std::string rclone_cat(const S3Server& server, const std::string& bucket, const std::string& key) {
  auto r = orvo::test::run({"rclone", "cat", "t:" + bucket + "/" + key}, orvo::test::rclone_env(server));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(MigrateCopyRules, BackoffRetryableNotFoundAndCancellation) {
  const std::pair<std::int64_t, std::int64_t> waits[] = {{-3, 200},  {0, 200},    {1, 437},    {2, 874},
                                                         {3, 1611},  {4, 3248},   {8, 30096},  {9, 30033},
                                                         {100, 30000}};
  for (auto [n, ms] : waits) EXPECT_EQ(backoff_delay(n).count(), ms) << n;

  struct Case {
    const char* name;
    CoreError error;
    bool retryable, not_found, cancellation;
  };
  const Case cases[] = {
      {"service unavailable", CoreError("GetObject \"a\": 503 Service Unavailable"), true, false, false},
      {"any letter case", CoreError("SERVICE UNAVAILABLE"), true, false, false},
      {"run together", CoreError("ServiceUnavailable"), false, false, false},
      {"slowdown", CoreError("SlowDown: reduce your request rate"), true, false, false},
      {"throttling", CoreError("Throttling"), true, false, false},
      {"too many requests", CoreError("TooManyRequests"), true, false, false},
      {"rate limit", CoreError("Rate Limit exceeded"), true, false, false},
      {"internal error", CoreError("We encountered an Internal Error"), true, false, false},
      {"rate-limited kind", CoreError("x", ErrorKind::Throttled), true, false, false},
      {"access denied", CoreError("403 Forbidden", ErrorKind::AccessDenied), false, false, false},
      {"in a cause", CoreError("copying a", CoreError("slowdown")), true, false, false},
      {"not found", CoreError("HeadObject: 404", ErrorKind::NotFound), false, true, false},
      {"not found below", CoreError("reading", CoreError("404", ErrorKind::NotFound)), false, true, false},
      {"not found by text only", CoreError("NoSuchKey: not found"), false, false, false},
      {"cancelled flag", cancelled_error(), false, false, true},
      {"job lost", runtime::job_cancelled(), false, false, true},
      {"cancelled below", CoreError("copying", CoreError("x", ErrorKind::Cancelled)), false, false, true},
      {"a key naming it", CoreError("creating folder orders/cancelled/", CoreError("403")), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_retryable_error(c.error), c.retryable);
    EXPECT_EQ(is_not_found(c.error), c.not_found);
    EXPECT_EQ(is_cancellation(c.error), c.cancellation);
  }
}

using Copies = CopyFixture;

TEST_F(Copies, AttemptsCountedInTheRowWithTheirBackoff) {
  struct Case {
    const char* name;
    std::int64_t attempts;
    Fault fault;
    int faults;  // the first stats of the source that fail
    CopyOutcome outcome;
    std::string state;  // without the error text
    std::int64_t slept;
    std::size_t heads;
  };
  const Case cases[] = {
      {"five made already: none", 5, Fault::None, 0, CopyOutcome::Failed, "failed:5:", 0, 0},
      {"four made: exactly one", 4, Fault::Status403, 1, CopyOutcome::Failed, "failed:5:", 0, 1},
      {"denied, retried twice", 0, Fault::Status403, 3, CopyOutcome::Failed, "failed:3:", 437 + 874, 3},
      {"not retryable on attempt 3", 2, Fault::Status403, 1, CopyOutcome::Failed, "failed:3:", 0, 1},
      {"retried, then copied", 0, Fault::Status403, 1, CopyOutcome::Copied, "copied:2:", 437, 2},
      // The client sends each stat 4 times before it gives up on a 503.
      {"rate-limited on 3 and 4", 2, Fault::SlowDown503, 12, CopyOutcome::Failed, "failed:5:", 1611 + 3248, 12},
  };
  std::uint64_t failed = 0;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "src/o" + std::to_string(i++);
    const MigrationObject r = listed(key, "body", c.attempts);
    if (c.faults > 0) proxy.push(c.fault, c.faults, "HEAD");
    proxy.clear_seen();
    EXPECT_EQ(copy(r, "dst/" + key), c.outcome);
    const MigrationObject after = stored(r.id);
    EXPECT_EQ(state(r.id).substr(0, c.state.size()), c.state);
    if (c.outcome == CopyOutcome::Failed) {
      failed += 1;
      if (c.faults == 0) {
        EXPECT_EQ(after.last_error, "");  // no attempt: the empty text
      } else {
        EXPECT_NE(after.last_error->find(c.fault == Fault::Status403 ? "403" : "503"), std::string::npos)
            << *after.last_error;
      }
    }
    EXPECT_EQ(clock.take(), c.slept);
    EXPECT_EQ(proxy.count("HEAD"), c.heads);
    EXPECT_EQ(counters()[2], failed);
  }
}

TEST_F(Copies, CancelEndsABackoffAtTheNextSliceAndRecordsNothing) {
  const MigrationObject r = listed("src/a", "a");
  proxy.push(Fault::Status403, 1, "HEAD");
  clock.on_sleep = [this](std::size_t n) {
    if (n == 3) control.cancel->store(true);
  };
  EXPECT_EQ(copy(r, "dst/a"), CopyOutcome::Cancelled);
  EXPECT_EQ(clock.slept.size(), 3u) << "a slice slept after the cancel";
  EXPECT_EQ(state(r.id), "pending:0:");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 0, 0}));

  // Raised before the copy: no request at all.
  proxy.clear_seen();
  EXPECT_EQ(copy(r, "dst/a"), CopyOutcome::Cancelled);
  EXPECT_EQ(proxy.seen().size(), 0u);
  EXPECT_EQ(state(r.id), "pending:0:");
}

TEST_F(Copies, WhatAStreamedCopyRecords) {
  const std::string big = pattern(9 * MiB + 3, 5);
  struct Case {
    std::string key;
    std::string body;
    ChecksumKind kind;
    std::optional<std::string> checksum;  // none: computed here
    std::uint64_t listed_size;            // what the row says before the copy
  };
  const std::vector<Case> cases = {
      {"src/empty", "", ChecksumKind::crc32c, "crc32c:AAAAAA==", 0},
      {"src/abc", "abc", ChecksumKind::crc32c, "crc32c:Nks/tw==", 3},
      {"src/abc.sha", "abc", ChecksumKind::sha256,
       "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3},
      {"src/big", big, ChecksumKind::crc32c, std::nullopt, big.size()},
      // Grown since it was listed: copied whole, the row takes the new size.
      {"src/grown", "grown to eighteen", ChecksumKind::crc32c, std::nullopt, 5},
  };
  std::uint64_t bytes = 0, objects = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    job.options.checksum = c.kind;
    put(c.key, c.body);
    const Entry e = orvo::test::stat_entry(direct, c.key);
    const MigrationObject r = row(c.key, c.listed_size, 0, "stale-etag", 7);
    const std::string to = "dst/" + c.key.substr(4);
    ASSERT_EQ(copy(r, to), CopyOutcome::Copied);
    EXPECT_TRUE(target_body(to) == c.body);
    const MigrationObject after = stored(r.id);
    EXPECT_EQ(after, (MigrationObject{r.id, c.key, c.body.size(), e.etag, e.modified, "copied",
                                      c.checksum.value_or(checksum_of(c.kind, c.body)), 1, std::nullopt}));
    EXPECT_EQ(indexed(to), std::to_string(c.body.size()) + "@" + std::to_string(*e.modified));
    bytes += c.body.size();
    EXPECT_EQ(counters(), (std::vector<std::uint64_t>{bytes, ++objects, 0, 0}));
  }

  // A folder marker: created, no checksum, a folder in the index, no bytes.
  const MigrationObject folder = listed("src/sub/", "");
  ASSERT_EQ(copy(folder, "dst/sub/"), CopyOutcome::Copied);
  EXPECT_EQ(stored(folder.id).checksum, std::nullopt);
  EXPECT_EQ(state(folder.id), "copied:1:");
  EXPECT_EQ(indexed("dst/sub/"), "dir");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{bytes, ++objects, 0, 0}));

  EXPECT_EQ(orvo::test::s3cmd_keys(*target_server, target_bucket),
            (std::set<std::string>{"dst/abc", "dst/abc.sha", "dst/big", "dst/empty", "dst/grown", "dst/sub/"}));
  EXPECT_EQ(rclone_cat(*target_server, target_bucket, "dst/grown"), "grown to eighteen");
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT COUNT(*) FROM changes"), 6);
}

TEST_F(Copies, ContentHeadersAndUserMetadataReachOtherServers) {
  storage::WriteOptions opts;
  opts.content_type = "text/plain; charset=utf-8";
  opts.cache_control = "max-age=60";
  opts.content_disposition = "attachment; filename=\"a.txt\"";
  opts.content_encoding = "identity";
  opts.user_metadata = {{"color", "blue"}, {"mtime", "1"}};
  const std::string small = "headers", big = pattern(9 * MiB, 2);
  struct Case {
    const S3Server* server;
    const std::string* body;
    bool user_metadata;  // the target takes it
  };
  const Case cases[] = {
      {&orvo::test::s3rver(), &small, true},
      {&orvo::test::s3rver(), &small, false},
      {&orvo::test::moto_other(), &big, true},
      {&orvo::test::moto_other(), &big, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string key = "src/h" + std::to_string(i++);
    SCOPED_TRACE(key + (c.user_metadata ? " with" : " without") + " user metadata");
    auto bytes = std::make_shared<const std::string>(*c.body);
    auto put_with = orvo::test::await([&]() { return direct.put(key, storage::http::Body{bytes, *bytes}, opts); });
    ASSERT_TRUE(put_with) << put_with.error().full();
    const Entry source = orvo::test::stat_entry(direct, key);
    const std::int64_t mtime = *source.modified;
    target_on(*c.server);
    if (!c.user_metadata) {
      auto caps = target.capabilities();
      caps.write_user_metadata = false;
      target = target.with_capabilities(caps);
    }
    const MigrationObject r = row(key, 0);
    ASSERT_EQ(copy(r, "dst/x"), CopyOutcome::Copied) << state(r.id);
    auto head = orvo::test::await([&]() { return target_direct.head("dst/x"); });
    ASSERT_TRUE(head) << head.error().full();
    EXPECT_EQ(head->content_type, opts.content_type);
    EXPECT_EQ(head->cache_control, opts.cache_control);
    EXPECT_EQ(head->content_disposition, opts.content_disposition);
    EXPECT_EQ(head->content_encoding, opts.content_encoding);
    using Meta = std::map<std::string, std::string>;
    // The job's mark travels with every copy, whatever the target.
    const Meta meta = c.user_metadata ? Meta{{"color", "blue"},
                                             {"mtime", std::to_string(mtime)},
                                             {std::string(kJobMarkKey), job_mark(job)},
                                             {std::string(kJobMarkSourceKey), storage::strip_etag_quotes(*source.etag)}}
                                      : Meta{};
    EXPECT_EQ(head->user_metadata, meta);
    if (c.body == &small) {
      EXPECT_EQ(rclone_cat(*c.server, target_bucket, "dst/x"), small);
    } else {
      EXPECT_TRUE(target_body("dst/x") == big);
    }
  }
}

TEST_F(Copies, TimeFromTheListingWhenTheStatHasNone) {
  struct Case {
    std::optional<std::int64_t> listed;
    bool now;  // the index gets the current time
  };
  int i = 0;
  for (const Case c : {Case{1234, false}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(i);
    const std::string key = "t" + std::to_string(i++);
    put("src/" + key, "abc");
    const MigrationObject r = row("src/" + key, 3, 0, std::nullopt, c.listed);
    proxy.push(Fault::NoETagNoDate, 1, "HEAD");
    const std::string to = "dst/" + key;
    const std::int64_t before = platform::unix_seconds();
    ASSERT_EQ(copy(r, to), CopyOutcome::Copied);
    EXPECT_EQ(stored(r.id).source_mtime, c.listed);
    const std::string entry = indexed(to);
    ASSERT_EQ(entry.substr(0, 2), "3@");
    const std::int64_t modified = std::stoll(entry.substr(2));
    if (c.now) {
      EXPECT_GE(modified, before);
      EXPECT_LE(modified, platform::unix_seconds());
    } else {
      EXPECT_EQ(modified, 1234);
    }
  }
}

TEST_F(Copies, ServerSideFirstAndStreamingWhenItFails) {
  with_copier();
  const MigrationObject a = listed("src/a", "server side");
  const MigrationObject folder = listed("src/f/", "");
  proxy.clear_seen();
  ASSERT_EQ(copy(a, "dst/a"), CopyOutcome::Copied);
  ASSERT_EQ(copy(folder, "dst/f/"), CopyOutcome::Copied);
  EXPECT_EQ(proxy.count("GET"), 0u) << "bytes passed through this computer";
  EXPECT_EQ(target_body("dst/a"), "server side");
  // The row keeps the source's ETag and time and no checksum.
  EXPECT_EQ(stored(a.id), (MigrationObject{a.id, "src/a", 11, a.source_etag, a.source_mtime, "copied", std::nullopt,
                                           1, std::nullopt}));
  EXPECT_EQ(state(folder.id), "copied:1:");
  EXPECT_EQ(indexed("dst/f/"), "dir");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{11, 2, 0, 0}));

  // The copy refused: streamed within the same attempt.
  const MigrationObject b = listed("src/b", "streamed");
  proxy.push(Fault::Status403, 1, "PUT");
  ASSERT_EQ(copy(b, "dst/b"), CopyOutcome::Copied);
  EXPECT_EQ(stored(b.id).checksum, checksum_of(ChecksumKind::crc32c, "streamed"));
  EXPECT_EQ(state(b.id), "copied:1:");
  EXPECT_EQ(target_body("dst/b"), "streamed");
  EXPECT_EQ(clock.take(), 0);
}

// The re-listing compares the source with what the row recorded: after a
// multipart copy (whose target ETag differs) it finds nothing changed.
TEST_F(Copies, AServerSideMultipartCopyIsNotQueuedAgain) {
  with_copier(5 * MiB, 5 * MiB);
  const std::string body = pattern(11 * MiB, 9);
  put("src/big", body);
  const std::int64_t id = test::ok(test::on_core(
      [this]() { return create_job(s.db, job.source_profile, job.target_profile, "src/", "", "", "dst/", Options{}); }));
  EXPECT_EQ(test::ok(test::on_core([&]() { return list_source(s.db, id, direct); })), 1u);
  job = test::ok(test::on_core([&]() { return load_job(s.db, id); }));
  const MigrationObject r = test::ok(db_jobs::migration_objects_after(s.db, id, 0).wait()).at(0);
  ASSERT_EQ(copy(r, "dst/big"), CopyOutcome::Copied);
  EXPECT_TRUE(target_body("dst/big") == body);
  EXPECT_NE(orvo::test::stat_entry(target_direct, "dst/big").etag, r.source_etag);
  EXPECT_EQ(test::ok(test::on_core([&]() { return list_source(s.db, id, direct); })), 0u);
  EXPECT_EQ(state(r.id), "copied:1:");
}

TEST_F(Copies, AFailureUnderAKeyNamingCancelledIsRecorded) {
  const MigrationObject r = row("src/orders/cancelled/x.txt", 3);  // gone from the source
  EXPECT_EQ(copy(r, "dst/orders/cancelled/x.txt"), CopyOutcome::Failed);
  const MigrationObject after = stored(r.id);
  EXPECT_EQ(after.state, "failed");
  EXPECT_EQ(after.attempts, 3);
  EXPECT_NE(after.last_error->find("orders/cancelled/x.txt"), std::string::npos) << *after.last_error;
  EXPECT_EQ(counters()[2], 1u);
}

TEST_F(Copies, ASourceReplacedMidCopyIsCopiedWholeAsTheNewVersion) {
  const std::uint64_t size = 20 * MiB + 5;
  const std::string v1 = pattern(size, 1), v2 = pattern(size, 2);
  const MigrationObject r = listed("src/big", v1);
  proxy.push(Fault::Held, 1, "GET");
  std::optional<CopyOutcome> outcome;
  std::thread copying([&] { outcome = copy(r, "dst/big"); });
  ASSERT_TRUE(proxy.wait_seen("GET", 1));
  put("src/big", v2);
  proxy.release_held();
  copying.join();
  ASSERT_EQ(outcome, CopyOutcome::Copied);
  EXPECT_EQ(state(r.id), "copied:2:");
  EXPECT_EQ(stored(r.id).source_etag, orvo::test::stat_entry(direct, "src/big").etag);
  EXPECT_EQ(clock.take(), 437);

  const auto dir = orvo::test::fresh_dir("cmp");
  std::ofstream((dir / "v2").string(), std::ios::binary).write(v2.data(), static_cast<std::streamsize>(v2.size()));
  auto args = orvo::test::s3cmd_args(*target_server);
  args.insert(args.end(), {"get", "s3://" + target_bucket + "/dst/big", (dir / "copied").string()});
  auto got = orvo::test::run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  auto same = orvo::test::run({"cmp", (dir / "v2").string(), (dir / "copied").string()});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
}

TEST_F(Copies, PartsGrowWithTheObjectWithinThePartLimit) {
  max_parts = 2;
  const std::string body = pattern(30 * MiB, 4);
  const MigrationObject r = listed("src/big", body);
  ASSERT_EQ(copy(r, "dst/big"), CopyOutcome::Copied);
  std::vector<std::string> parts;
  for (auto seen : target_proxy->seen()) {
    if (seen.method == "PUT" && seen.target.find("partNumber=") != std::string::npos) {
      parts.push_back(seen.headers["content-length"]);
    }
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"15728640", "15728640"}));
  EXPECT_TRUE(target_body("dst/big") == body);
  EXPECT_TRUE(orvo::test::stat_entry(target_direct, "dst/big").etag->ends_with("-2"));
}

TEST_F(Copies, CancelMidObjectAbortsTheUploadAndTakesItsBytesBack) {
  target_on(orvo::test::moto_other());
  const std::string body = pattern(40 * MiB, 6);
  const MigrationObject r = listed("src/big", body);
  // The fifth range waits at the proxy while the first four are written.
  proxy.push(Fault::None, 4, "GET");
  proxy.push(Fault::Held, 1, "GET");
  std::optional<CopyOutcome> outcome;
  std::thread copying([&] { outcome = copy(r, "dst/big"); });
  ASSERT_TRUE(target_proxy->wait_seen("PUT", 1)) << "no part was uploaded";
  control.cancel->store(true);
  proxy.release_held();
  copying.join();
  EXPECT_EQ(outcome, CopyOutcome::Cancelled);
  EXPECT_EQ(state(r.id), "pending:0:");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(target_proxy->count("DELETE"), 1u) << "the upload was not aborted";
  EXPECT_EQ(unfinished_uploads(*target_server, target_bucket), "");
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT COUNT(*) FROM multipart_uploads"), 0);
  EXPECT_EQ(target_body("dst/big"), "<missing>");
}

TEST_F(Copies, BadTargetsAndAVanishedSourceLoseNothing) {
  const std::string big = pattern(9 * MiB, 8);
  struct Case {
    const char* name;
    std::string key;
    std::string body;
    std::function<void()> arrange;
    const char* error;  // in the recorded text
  };
  const std::vector<Case> cases = {
      {"no target bucket", "src/a", "a",
       [this] {
         target = orvo::test::client_for(srv, "no-such-bucket-here", orvo::test::fast_policy(), false,
                                         target_proxy->endpoint());
       },
       "NoSuchBucket"},
      {"target refuses writes", "src/b", "b", [this] { target_proxy->push(Fault::Status403, 3, "PUT"); }, "403"},
      {"target refuses parts", "src/c", big, [this] { target_proxy->push(Fault::Status403, 100, "PUT"); }, "403"},
      {"source deleted", "src/gone", "", [] {}, "404"},
  };
  std::uint64_t failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    target_on(srv);
    const MigrationObject r = c.body.empty() ? row(c.key, 1) : listed(c.key, c.body);
    c.arrange();
    EXPECT_EQ(copy(r, "dst/x"), CopyOutcome::Failed);
    const MigrationObject after = stored(r.id);
    EXPECT_EQ(after.state, "failed");
    EXPECT_EQ(after.attempts, 3);
    EXPECT_NE(after.last_error->find(c.error), std::string::npos) << *after.last_error;
    EXPECT_EQ(counters()[2], ++failed);
    EXPECT_EQ(counters()[0], 0u);
    if (!c.body.empty()) EXPECT_TRUE(body(c.key) == c.body) << "the source changed";
    EXPECT_EQ(target_body("dst/x"), "<missing>");
    EXPECT_EQ(unfinished_uploads(srv, target_bucket), "");
  }
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT COUNT(*) FROM multipart_uploads"), 0);
}

TEST_F(Copies, ALostWriterAfterTheTransferCountsNothing) {
  const MigrationObject r = listed("src/w", "written");
  EXPECT_EQ(copy(r, "dst/w", context(db::Database())), CopyOutcome::Failed);
  EXPECT_EQ(target_body("dst/w"), "written");
  EXPECT_EQ(state(r.id), "pending:0:");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvo::migrate
