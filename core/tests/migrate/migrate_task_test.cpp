// One copy task: the conflict policy against an existing target (what it
// reads to decide, what the row and the counters say after), refused keys,
// the run's flags, a cancel during a conflict read and a lost database
// writer. Source and target are two buckets of moto, each behind a fault
// proxy that counts the requests; the rows live in a real database file.

#include <gtest/gtest.h>

#include <thread>

#include "migrate/keys.h"
#include "migrate_copy_fixture.h"

namespace orvo::migrate {
namespace {

using test::CopyFixture;
using test::Fault;
using orvo::test::pattern;

// Runs the copy task on prepared rows and checks what it leaves behind: the returned outcome, the
// stored row rendered as text, the requests seen by the two proxies and the job's counters.
// Objects are set up through the direct clients, so the requests counted are those of the task
// itself. Within one test the job, the control flags and the target client are shared. Counters
// therefore add up from task to task, and a changed setting stays in force until it is assigned
// again.
constexpr std::uint64_t MiB = 1ull << 20;

// Written in two parts of 5 MiB: the ETag is a multipart one ("…-2").
void put_multipart(const storage::StorageClient& client, const std::string& key, const std::string& body) {
  auto r = orvo::test::await([&]() -> storage::Async<void> {
    storage::WriteOptions opts;
    // S3 requires 5 MiB for every part but the last, so a 6 MiB body goes up as 5 MiB and then 1
    // MiB.
    opts.part_size = 5 * MiB;
    auto opening = client.open_write(key, opts);
    auto writer = co_await std::move(opening);
    if (!writer) co_return std::unexpected(writer.error());
    auto writing = writer->write(body);
    if (auto w = co_await std::move(writing); !w) co_return w;
    auto closing = writer->close();
    co_return co_await std::move(closing);
  });
  // A failed assertion here returns from this helper only; the calling test records the failure
  // and goes on.
  ASSERT_TRUE(r) << r.error().full();
}

std::size_t gets(orvo::test::FaultProxy& p) { return p.count("GET"); }

using Tasks = CopyFixture;

TEST_F(Tasks, ConflictPolicyCheapestCheckFirst) {
  using P = ConflictPolicy;
  // What the target holds before the task: Other has the length of a plain or multipart source but
  // different bytes, Longer is the source plus one byte, and Folder is made with create_dir.
  enum class Target { None, Same, Other, Longer, Folder };
  struct Case {
    const char* name;
    P policy;
    bool folder;
    bool multipart;  // both sides written in parts
    Target target;
    // Unset means that the row has no checksum, true one of the target's present bytes, and false
    // one of unrelated text.
    std::optional<bool> own;  // the row holds a checksum: of the target's bytes, or another
    // The count before the task; the one after it is the middle field of the expected state. A
    // copy adds one (1 becomes 2), a skip or a block leaves it, and a failed conflict shows at
    // least 1 (0 becomes 1, 2 stays 2).
    std::int64_t attempts;
    CopyOutcome outcome;
    std::string state;
    // Exact counts, so an extra read fails the case as much as a missing one. When an own earlier
    // copy is replaced, the target's GET checks the checksum and the source's GET is the copy;
    // when the checksum belongs to another object, the source is not read.
    std::size_t source_gets, target_heads, target_gets;
  };
  const std::string differs = "冲突：目标已存在且内容不同", exists = "冲突：目标已存在";
  const std::vector<Case> cases = {
      {"overwrite: no stat", P::overwrite, false, false, Target::Other, {}, 0, CopyOutcome::Copied, "copied:1:", 1, 0, 0},
      {"absent target: copied", P::skip_if_match, false, false, Target::None, {}, 0, CopyOutcome::Copied, "copied:1:",
       1, 1, 0},
      {"equal plain ETags: nothing read", P::skip_if_match, false, false, Target::Same, {}, 0, CopyOutcome::Skipped,
       "skipped:0:", 0, 1, 0},
      {"another size: nothing read", P::skip_if_match, false, false, Target::Longer, {}, 0, CopyOutcome::Failed,
       "failed:1:" + differs, 0, 1, 0},
      {"multipart, same bytes: both read", P::skip_if_match, false, true, Target::Same, {}, 0, CopyOutcome::Skipped,
       "skipped:0:", 1, 1, 1},
      {"multipart, other bytes", P::skip_if_match, false, true, Target::Other, {}, 2, CopyOutcome::Failed,
       "failed:2:" + differs, 1, 1, 1},
      {"stop", P::stop, false, false, Target::Same, {}, 2, CopyOutcome::Blocked, "failed:2:" + exists, 0, 1, 0},
      {"stop, own earlier copy: replaced", P::stop, false, false, Target::Other, true, 1, CopyOutcome::Copied,
       "copied:2:", 1, 1, 1},
      {"stop, another's object", P::stop, false, false, Target::Other, false, 1, CopyOutcome::Blocked,
       "failed:1:" + exists, 0, 1, 1},
      {"skip, own copy read once", P::skip_if_match, false, false, Target::Other, false, 0, CopyOutcome::Failed,
       "failed:1:" + differs, 1, 1, 1},
      {"folder, skip", P::skip_if_match, true, false, Target::Folder, {}, 0, CopyOutcome::Skipped, "skipped:0:", 0, 1,
       0},
      {"folder, stop", P::stop, true, false, Target::Folder, {}, 0, CopyOutcome::Blocked, "failed:0:" + exists, 0, 1,
       0},
      {"folder, overwrite", P::overwrite, true, false, Target::Folder, {}, 0, CopyOutcome::Copied, "copied:1:", 0, 0,
       0},
      {"folder over an object", P::skip_if_match, true, false, Target::Other, {}, 0, CopyOutcome::Failed,
       "failed:1:" + differs, 0, 1, 0},
  };
  // Running totals in the order of counters(): bytes copied, objects copied, failures, skips. They
  // are not reset between cases, because the job stays the same.
  std::vector<std::uint64_t> expect = {0, 0, 0, 0};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job.options.conflict = c.policy;
    const std::string name = "k" + std::to_string(i) + (c.folder ? "/" : "");
    const std::string source_key = "src/" + name, target_key = "dst/" + name;
    // The seeds run from 1 to 14 and never meet the 99 used for Other, so equal lengths there
    // still mean different bytes.
    const std::string source_body = c.folder ? "" : pattern(c.multipart ? 6 * MiB : 1000, i + 1);
    ++i;
    std::string before;  // the target's bytes
    switch (c.target) {
      case Target::None: break;
      case Target::Same: before = source_body; break;
      case Target::Other: before = pattern(c.multipart ? 6 * MiB : 1000, 99); break;
      case Target::Longer: before = source_body + "+"; break;
      case Target::Folder: break;
    }
    if (c.multipart) {
      put_multipart(direct, source_key, source_body);
      put_multipart(target_direct, target_key, before);
    } else {
      put(source_key, source_body);
      if (c.target == Target::Folder) {
        ASSERT_TRUE(orvo::test::await([&]() { return target_direct.create_dir(target_key); }));
      } else if (c.target != Target::None) {
        orvo::test::put_object(target_direct, target_key, before);
      }
    }
    // The row takes its ETag and modification time from this stat, so it describes the source
    // object as it was just written.
    const Entry e = orvo::test::stat_entry(direct, source_key);
    std::optional<std::string> checksum;
    if (c.own) {
      RunningChecksum sum(job.options.checksum);
      sum.update(*c.own ? before : std::string("something else"));
      checksum = checksum_finish_base64(std::move(sum));
    }
    const MigrationObject r = row(source_key, source_body.size(), c.attempts, e.etag, e.modified, checksum);
    // Drops the requests of earlier cases, so that the counts below start at zero.
    proxy.clear_seen();
    target_proxy->clear_seen();

    EXPECT_EQ(process(r), c.outcome);
    EXPECT_EQ(state(r.id), c.state);
    EXPECT_EQ(gets(proxy), c.source_gets);
    EXPECT_EQ(target_proxy->count("HEAD"), c.target_heads);
    EXPECT_EQ(gets(*target_proxy), c.target_gets);
    const std::string now = target_body(target_key);
    if (c.outcome == CopyOutcome::Copied) {
      EXPECT_TRUE(c.folder ? now == "" : now == source_body);
      expect[0] += source_body.size();
      expect[1] += 1;
    } else if (c.target != Target::Folder) {
      EXPECT_TRUE(now == before) << "the target was changed";
    }
    if (c.outcome == CopyOutcome::Skipped) expect[3] += 1;
    // Blocked differs from Failed in the returned outcome but lands in the same counter.
    if (c.outcome == CopyOutcome::Failed || c.outcome == CopyOutcome::Blocked) expect[2] += 1;
    EXPECT_EQ(counters(), expect);
  }
}

TEST_F(Tasks, RefusedKeysMakeNoRequest) {
  struct Case {
    const char* name;
    std::string key;
    std::string source_prefix, target_prefix;
    // True makes both profiles equal, which the overlap case needs: "data/2024/2024/b" loses
    // "data/2024/" and gains "data/", giving "data/2024/b", which is again below the source
    // prefix.
    bool same_bucket;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"outside the prefix", "other/x", "src/", "dst/", false, "failed:1:键不在前缀内"},
      {"the prefix itself", "src/", "src/", "dst/", false, "failed:1:键不在前缀内"},
      {"a backslash", "src/a\\b", "src/", "dst/", false, "failed:1:含反斜杠"},
      {"a .. segment", "src/a/../b", "src/", "dst/", false, "failed:1:含 .."},
      // The copy would land inside the root the job still reads.
      {"target inside the source", "data/2024/2024/b", "data/2024/", "data/", true, "failed:1:目标在源范围内"},
  };
  std::uint64_t failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    job.source_prefix = c.source_prefix;
    job.target_prefix = c.target_prefix;
    job.target_profile = c.same_bucket ? job.source_profile : test::side(srv, target_bucket);
    // The row starts with 3 attempts, yet every expected state shows 1: a refusal does not carry
    // on the earlier count.
    const MigrationObject r = row(c.key, 1, 3);
    proxy.clear_seen();
    target_proxy->clear_seen();
    EXPECT_EQ(process(r), CopyOutcome::Failed);
    EXPECT_EQ(state(r.id), c.state);
    EXPECT_EQ(proxy.seen().size() + target_proxy->seen().size(), 0u);
    EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, ++failed, 0}));
  }

  // Beside such a key, one that lands outside the root is copied.
  const MigrationObject fine = listed("data/2024/a", "a");
  // Relies on the prefixes and the shared profile left by the last case above. The target client
  // must now point at the source bucket too, and "data/2024/a" becomes "data/a", outside
  // "data/2024/".
  target = proxied;
  EXPECT_EQ(process(fine), CopyOutcome::Copied);
  EXPECT_EQ(body("data/a"), "a");
}

TEST_F(Tasks, FlagsAStatThatFailsAndALostWriter) {
  job.options.conflict = ConflictPolicy::skip_if_match;
  const MigrationObject r = listed("src/a", "a", 0);
  // A stop is reported as Failed and a cancel as Cancelled, but both leave the row pending with no
  // attempt counted, so a later run can take it up.
  control.stop->store(true);
  EXPECT_EQ(process(r), CopyOutcome::Failed);
  control.stop->store(false);
  control.cancel->store(true);
  EXPECT_EQ(process(r), CopyOutcome::Cancelled);
  control.cancel->store(false);
  EXPECT_EQ(proxy.seen().size() + target_proxy->seen().size(), 0u);
  EXPECT_EQ(state(r.id), "pending:0:");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 0, 0}));

  // Access denied on the target's stat: recorded with the full text, not copied.
  target_proxy->push(Fault::Status403, 1, "HEAD");
  EXPECT_EQ(process(r), CopyOutcome::Failed);
  const MigrationObject denied = stored(r.id);
  EXPECT_EQ(denied.attempts, 1);
  EXPECT_NE(denied.last_error->find("403"), std::string::npos) << *denied.last_error;
  // A refused stat must not pass for an absent target, which this policy would answer with a copy.
  EXPECT_EQ(target_body("dst/a"), "<missing>");
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 1, 0}));

  // A skip the database never took: no counter, the row stays pending.
  const MigrationObject same = listed("src/b", "b", 0);
  // Equal bytes on both sides would normally end as Skipped; only the empty database handed to the
  // task turns that into Failed.
  orvo::test::put_object(target_direct, "dst/b", "b");
  EXPECT_EQ(process(same, context(db::Database())), CopyOutcome::Failed);
  EXPECT_EQ(state(same.id), "pending:0:");
  // The single failure is still the denied stat from above.
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 1, 0}));
}

TEST_F(Tasks, CancelDuringAConflictReadLeavesTheRowPending) {
  job.options.conflict = ConflictPolicy::skip_if_match;
  const std::uint64_t size = 20 * MiB;
  const MigrationObject r = listed("src/big", pattern(size, 1));
  // Same length, different bytes: the size cannot settle the conflict, so the task has to start
  // reading.
  orvo::test::put_object(target_direct, "dst/big", pattern(size, 2));
  proxy.push(Fault::Held, 1, "GET");
  std::optional<CopyOutcome> outcome;
  // The task blocks on the held GET, so it needs its own thread while this one sets the flag.
  std::thread task([&] { outcome = process(r); });
  ASSERT_TRUE(proxy.wait_seen("GET", 1));
  // Set before the release, so the cancel is already in force when the held read goes on; the
  // other order would let the task run ahead of it.
  control.cancel->store(true);
  proxy.release_held();
  task.join();
  // Read only after the join, which makes the other thread's write visible here.
  EXPECT_EQ(outcome, CopyOutcome::Cancelled);
  EXPECT_EQ(state(r.id), "pending:0:");
  EXPECT_EQ(gets(*target_proxy), 0u) << "the target was read after the source failed";
  EXPECT_EQ(counters(), (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvo::migrate
