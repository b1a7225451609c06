// The incremental re-listing against moto (through the fault proxy where a
// request must fail), into a real database file.

#include <gtest/gtest.h>

#include <set>

#include "listing/live.h"
#include "migrate/create.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/list_source.h"
#include "migrate_fixture.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "support/fault_proxy.h"
#include "support/storage_client.h"

namespace orvo::migrate {
namespace {

using orvo::test::scalar;
using orvo::test::text;
using test::done;
using test::ok;
using Fault = orvo::test::FaultProxy::Fault;

// Each test gets its own database and bucket. The source profile is built from the bucket's name
// while the members are initialised, so the base must have set that name in its constructor.
struct Relists : orvo::test::BucketFixture {
  test::Store s = test::open_store();
  profiles::Profile source = test::profile("src", bucket.c_str());
  profiles::Profile target = test::profile("dst", "elsewhere");

  // Reads source and target when called, so a test that changes either must do so first. Without
  // items the job is made from the prefix, otherwise from the selection.
  std::int64_t job(const std::string& prefix, std::vector<std::string> items = {}, std::string target_prefix = "t/") {
    return ok(test::on_core([=, this]() {
      if (items.empty()) return create_job(s.db, source, target, prefix, "", "", target_prefix, Options{});
      return create_job_from_selection(s.db, source, target, prefix, items, target_prefix, Options{});
    }));
  }
  // The count is of rows marked for copying, new or changed, not of objects listed. This form
  // keeps the error for tests that expect one.
  Result<std::uint64_t> relist(std::int64_t id, const storage::StorageClient& client) {
    return test::on_core([=, this]() { return list_source(s.db, id, client); });
  }
  std::uint64_t relist(std::int64_t id) { return ok(relist(id, direct)); }
  // key=size:state:attempts, one per row, in key order.
  std::string rows(std::int64_t id) {
    // The inner query sorts before the rows are joined. The error is added only where there is
    // one, as in "p/failed=1:failed:3:x", and a job without rows gives an empty string.
    return text(s.c,
                "SELECT coalesce(group_concat(key || '=' || size || ':' || state || ':' || attempts || "
                "coalesce(':' || last_error, ''), ' '), '') FROM (SELECT * FROM migration_objects WHERE job = " +
                    std::to_string(id) + " ORDER BY key)");
  }
  std::string where(std::int64_t id) { return " FROM migrations WHERE id = " + std::to_string(id); }
};

TEST_F(Relists, NewChangedAndUnchangedObjects) {
  put("p/a", "aaa");
  put("p/sub/");
  put("p/sub/b", "bb");
  put("p/failed", "f");
  put("p/verified", "v");
  put("p/gone", "g");
  put("q/outside", "o");
  const std::int64_t id = job("p/");
  // Six of the seven objects: "q/outside" is not under the prefix, and the folder marker "p/sub/"
  // counts with size 0.
  EXPECT_EQ(relist(id), 6u);
  EXPECT_EQ(rows(id),
            "p/a=3:pending:0 p/failed=1:pending:0 p/gone=1:pending:0 p/sub/=0:pending:0 p/sub/b=2:pending:0 "
            "p/verified=1:pending:0");
  // Stored without the quotes the listing gave them.
  EXPECT_EQ(text(s.c, "SELECT source_etag FROM migration_objects WHERE key = 'p/a'"),
            "47bce5c74f589f4867dbd57e9ca9f808");

  ASSERT_TRUE(s.c.exec("UPDATE migration_objects SET state = 'failed', attempts = 3, last_error = 'x' WHERE key = "
                       "'p/failed'"));
  ASSERT_TRUE(s.c.exec("UPDATE migration_objects SET state = 'verified', attempts = 1 WHERE key = 'p/verified'"));
  // Wrong counters and an old time, so that a recount shows even when no row changes.
  ASSERT_TRUE(s.c.exec("UPDATE migrations SET objects = 99, copied_objects = 42, updated_at = 5 WHERE id = " +
                       std::to_string(id)));
  // Nothing changed: nothing marked, the counters recounted all the same.
  EXPECT_EQ(relist(id), 0u);
  // The verified row counts as copied, and the bytes are 3+1+1+0+2+1 = 8.
  EXPECT_EQ(text(s.c, "SELECT objects || '/' || copied_objects || '/' || failed_objects || '/' || bytes" + where(id)),
            "6/1/1/8");
  EXPECT_GT(scalar(s.c, "SELECT updated_at" + where(id)), 5);

  put("p/verified", "longer");
  put("p/new", "n");
  auto removed = orvo::test::await([this]() { return direct.remove("p/gone"); });
  ASSERT_TRUE(removed);
  // The two are the changed "p/verified", which goes back to pending with no attempts, and
  // "p/new". The unchanged failed row keeps its state, attempts and error, and the row of the
  // removed "p/gone" stays.
  EXPECT_EQ(relist(id), 2u);
  EXPECT_EQ(rows(id),
            "p/a=3:pending:0 p/failed=1:failed:3:x p/gone=1:pending:0 p/new=1:pending:0 p/sub/=0:pending:0 "
            "p/sub/b=2:pending:0 p/verified=6:pending:0");
  EXPECT_EQ(scalar(s.c, "SELECT listed" + where(id)), 0);
}

TEST_F(Relists, RootsOfSelectionsAndTheBucket) {
  put("a/1", "1");
  put("a/b/", "");
  put("a/b/x", "x");
  put("c.txt", "c");
  // Overlapping roots count an object once; a missing object root is passed over.
  const std::int64_t sel = job("", {"a/", "a/b/x", "missing.txt", "c.txt"});
  EXPECT_EQ(relist(sel), 4u);
  EXPECT_EQ(rows(sel), "a/1=1:pending:0 a/b/=0:pending:0 a/b/x=1:pending:0 c.txt=1:pending:0");
  // The root of an empty prefix is the bucket's, walked from "/".
  const std::int64_t all = job("");
  EXPECT_EQ(relist(all), 4u);
  EXPECT_EQ(rows(all), "a/1=1:pending:0 a/b/=0:pending:0 a/b/x=1:pending:0 c.txt=1:pending:0");
}

TEST_F(Relists, CopiesUnderATargetInsideTheSourceAreNotQueued) {
  put("p/a", "a");
  put("p/backup/a", "a");
  put("p/backupx", "b");
  // Must come before the job is made, as the job takes its profiles then. With one bucket on both
  // sides, "p/backup/" is the job's own target.
  target = source;
  const std::int64_t id = job("p/", {}, "p/backup/");
  // "p/backup/a" is passed over, while "p/backupx" only shares the letters and not the folder, so
  // it is queued.
  EXPECT_EQ(relist(id), 2u);
  EXPECT_EQ(rows(id), "p/a=1:pending:0 p/backupx=1:pending:0");
}

TEST_F(Relists, BatchesKeepThePerObjectRule) {
  std::vector<std::string> keys;
  // Together with the folder marker this makes 251 objects, so the batched writing has many rows
  // to get through.
  for (int i = 0; i < 250; ++i) keys.push_back("p/k" + std::to_string(i));
  keys.push_back("p/sub/");
  ASSERT_EQ(orvo::test::write_keys(direct, keys), "");
  const std::int64_t batched = job("p/");
  // A second job over the same source, so that each way of writing fills rows of its own and the
  // two sets can be compared.
  const std::int64_t single = job("p/", {}, "u/");
  // The same listing recorded one object per writer job, as the rule reads.
  auto one_by_one = [&] {
    std::uint64_t marked = 0;
    auto listed = orvo::test::await([this]() { return listing::list_all("p/", direct); });
    EXPECT_TRUE(listed);
    for (const Entry& e : *listed) {
      // The prefix's own folder has no key and is not recorded.
      auto key = entry_object_key("p/", e);
      if (!key) continue;
      // Folders are given size 0 and ETags lose their quotes, to record what list_source records.
      ListedObject o{*key, e.is_dir ? 0 : e.size,
                     e.etag ? std::optional(storage::strip_etag_quotes(*e.etag)) : std::nullopt, e.modified};
      marked += done(db_jobs::migration_upsert_object(s.db, single, o)) ? 1 : 0;
    }
    return marked;
  };
  EXPECT_EQ(relist(batched), 251u);
  EXPECT_EQ(one_by_one(), 251u);
  EXPECT_EQ(rows(batched), rows(single));

  // Indexes 0, 3, up to 249 are 84 objects, the count both ways must mark.
  for (int i = 0; i < 250; i += 3) put("p/k" + std::to_string(i), "changed " + std::to_string(i));
  // Without a job in the condition this moves the rows of both jobs out of pending, so a row put
  // back to pending stands out from those left alone.
  ASSERT_TRUE(s.c.exec("UPDATE migration_objects SET state = 'copied', attempts = 1"));
  EXPECT_EQ(relist(batched), 84u);
  EXPECT_EQ(one_by_one(), 84u);
  EXPECT_EQ(rows(batched), rows(single));
}

TEST_F(Relists, AFailurePartWayKeepsTheRowsWritten) {
  put("a/1", "1");
  put("b.txt", "b");
  // The folder comes first and is listed; "b.txt" is an object root and is looked up with a HEAD
  // request. The fault below hits that request alone, after "a/1" has been written.
  const std::int64_t id = job("", {"a/", "b.txt"});
  ASSERT_TRUE(s.c.exec("UPDATE migrations SET objects = 77 WHERE id = " + std::to_string(id)));
  proxy.push(Fault::Status403, 1, "HEAD");
  auto r = relist(id, proxied);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::AccessDenied) << r.error().full();
  // What was recorded before the failure is not rolled back, and "b.txt" has no row.
  EXPECT_EQ(rows(id), "a/1=1:pending:0");
  EXPECT_EQ(scalar(s.c, "SELECT objects" + where(id)), 77);  // not recounted
}

}  // namespace
}  // namespace orvo::migrate
