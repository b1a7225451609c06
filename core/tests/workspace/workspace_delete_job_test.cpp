// The rm tool's delete-to-trash job on moto with a real index: copies into
// the mount's trash before any deletion, deletion deepest first and mount by
// mount, the refusals at the start, and what a vanished object, a cancel
// request or a late writer leave behind.

#include <map>

#include "job_fixture.h"

namespace orvo::test {
namespace {

using workspace::MountMode;
using workspace::VfsError;
using workspace::jobs::spawn_delete_job;

// Receipt "/<mount>/.tavik-trash/<stamp>/<rest>" split into stamp and rest.
std::pair<std::string, std::string> split_receipt(const std::string& mount, const std::string& receipt) {
  const std::string head = "/" + mount + "/.tavik-trash/";
  EXPECT_TRUE(receipt.starts_with(head)) << receipt;
  const std::string tail = receipt.substr(head.size());
  const auto slash = tail.find('/');
  return {tail.substr(0, slash), tail.substr(slash + 1)};
}

using DeleteJob = JobFixture;

TEST_F(DeleteJob, FolderIsTrashedThenDeletedDeepestFirst) {
  const auto m = mount("m", "data");
  auto fs = workspace({m});
  for (const char* k : {"data/a/", "data/a/b/", "data/keep"}) put(k);
  put("data/a/b/y", "why");
  put("data/a/x", "ex");
  for (const char* k : {"data/a/b/y", "data/a/x", "data/keep"}) index_write(m, k);

  auto job = spawn_delete_job(fs, {at("/m/a/"), at("/m/a/b/"), at("/m/a/b/y"), at("/m/a/x")});
  ASSERT_TRUE(job) << job.error().full();
  EXPECT_EQ(job->progress->total.load(), 4u);
  auto r = join(*job);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(job->progress->done.load(), 4u);

  // One receipt per path, each with a stamp of its own, and the copy there.
  const auto receipts = job->progress->trash_receipts();
  ASSERT_EQ(receipts.size(), 4u);
  std::set<std::string> stamps, rests;
  std::map<std::string, std::string> key_of;
  for (const auto& receipt : receipts) {
    auto [stamp, rest] = split_receipt("m", receipt);
    stamps.insert(stamp);
    rests.insert(rest);
    key_of[rest] = "data/.tavik-trash/" + stamp + "/" + rest;
  }
  EXPECT_EQ(stamps.size(), 4u);
  EXPECT_EQ(rests, (std::set<std::string>{"a/", "a/b/", "a/b/y", "a/x"}));
  EXPECT_EQ(body(key_of["a/b/y"]), "why");
  EXPECT_EQ(body(key_of["a/x"]), "ex");
  const auto left = keys("data/");
  EXPECT_TRUE(left.contains(key_of["a/"]) && left.contains(key_of["a/b/"]));
  for (const char* gone : {"data/a/", "data/a/b/", "data/a/b/y", "data/a/x"}) EXPECT_FALSE(left.contains(gone)) << gone;
  EXPECT_TRUE(left.contains("data/keep"));

  // One batch for the objects, then one per marker level.
  EXPECT_EQ(proxy.count("POST"), 3u);
  EXPECT_EQ(index_rows(m), (std::set<std::string>{"data/keep"}));
}

// Mounts are emptied in name order whatever the list says; a mount without
// a prefix keeps its trash at the top of the bucket.
TEST_F(DeleteJob, MountsInNameOrderAndTrashAtTheTopWithoutPrefix) {
  const std::string second = bucket + "-alpha";
  srv.create_bucket(second);
  const auto zeta = mount("zeta", "");
  const auto alpha = mount("alpha", "al", MountMode::Full, second);
  auto fs = workspace({zeta, alpha});
  const auto other = client_for(srv, second);
  put("z1");
  put("al/a1", "x", &other);

  auto job = spawn_delete_job(fs, {at("/zeta/z1"), at("/alpha/a1")});
  ASSERT_TRUE(job) << job.error().full();
  auto r = join(*job);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(job->progress->done.load(), 2u);

  std::vector<std::string> deletes;
  for (const auto& s : proxy.seen()) {
    if (s.method == "POST") deletes.push_back(s.target);
  }
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_TRUE(deletes[0].starts_with("/" + second)) << deletes[0];
  EXPECT_FALSE(deletes[1].starts_with("/" + second)) << deletes[1];

  for (const auto& receipt : job->progress->trash_receipts()) {
    if (!receipt.starts_with("/zeta/")) continue;
    auto [stamp, rest] = split_receipt("zeta", receipt);
    EXPECT_EQ(keys(), (std::set<std::string>{".tavik-trash/" + stamp + "/z1"}));
  }
  EXPECT_EQ(keys("", &other).size(), 1u);
}

// Nothing is deleted unless every path has its trash copy; the report names
// the namespace once per path of the list.
TEST_F(DeleteJob, VanishedObjectDeletesNothing) {
  const auto m = mount("m", "data");
  auto fs = workspace({m}, 1);
  put("data/d/p1");
  put("data/d/p3");
  testing::internal::CaptureStderr();
  auto job = spawn_delete_job(fs, {at("/m/d/p1"), at("/m/d/p2"), at("/m/d/p3")});
  ASSERT_TRUE(job) << job.error().full();
  auto r = join(*job);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound) << r.error().full();
  EXPECT_EQ(job->progress->trash_receipts().size(), 2u);
  EXPECT_EQ(job->progress->done.load(), 0u);
  EXPECT_EQ(proxy.count("POST"), 0u);
  const auto left = keys("data/d/");
  EXPECT_TRUE(left.contains("data/d/p1") && left.contains("data/d/p3"));
  EXPECT_EQ(reports_of(err, m), 3u);
}

TEST_F(DeleteJob, CancelInTheTrashStageDeletesNothing) {
  const auto m = mount("m", "data");
  auto fs = workspace({m}, 1);
  for (const char* k : {"data/c/1", "data/c/2", "data/c/3"}) put(k);
  // The first trash copy is under way when the cancel comes: it completes.
  auto run = run_held("PUT", [&] { return spawn_delete_job(fs, {at("/m/c/1"), at("/m/c/2"), at("/m/c/3")}); }, cancel);
  EXPECT_EQ(kind_of(run.outcome), VfsError::Kind::Cancelled);
  ASSERT_EQ(run.job.progress->trash_receipts().size(), 1u);
  EXPECT_EQ(split_receipt("m", run.job.progress->trash_receipts()[0]).second, "c/1");
  EXPECT_EQ(proxy.count("PUT"), 1u);
  EXPECT_EQ(proxy.count("POST"), 0u);
  EXPECT_EQ(run.job.progress->done.load(), 0u);
  EXPECT_EQ(keys("data/c/").size(), 3u);
  EXPECT_EQ(reports_of(run.err, m), 3u);
}

// A cancel while the first mount's objects are being deleted: that batch
// completes, the mount's markers, its index entries and the later mount stay.
TEST_F(DeleteJob, CancelInTheDeletionStageStopsAfterTheBatchUnderWay) {
  const std::string second = bucket + "-b";
  srv.create_bucket(second);
  const auto other = client_for(srv, second);
  const auto a = mount("a", "pa");
  const auto b = mount("b", "pb", MountMode::Full, second);
  auto fs = workspace({a, b});
  for (const char* k : {"pa/f/", "pa/f/x"}) put(k);
  put("pb/y", "y", &other);
  index_write(a, "pa/f/x");
  index_write(b, "pb/y");
  auto run = run_held("POST", [&] { return spawn_delete_job(fs, {at("/b/y"), at("/a/f/"), at("/a/f/x")}); }, cancel);
  EXPECT_EQ(kind_of(run.outcome), VfsError::Kind::Cancelled);
  EXPECT_EQ(run.job.progress->trash_receipts().size(), 3u);
  EXPECT_EQ(run.job.progress->done.load(), 1u);
  EXPECT_EQ(proxy.count("POST"), 1u);
  const auto left = keys();
  EXPECT_FALSE(left.contains("pa/f/x"));
  EXPECT_TRUE(left.contains("pa/f/"));
  EXPECT_TRUE(keys("", &other).contains("pb/y"));
  EXPECT_EQ(index_rows(a), (std::set<std::string>{"pa/f/x"}));
  EXPECT_EQ(index_rows(b), (std::set<std::string>{"pb/y"}));
  EXPECT_EQ(reports_of(run.err, a), 2u);
  EXPECT_EQ(reports_of(run.err, b), 1u);
}

// An object written into the folder after the listing keeps the folder: its
// index rows stay, the namespace is marked for re-index, the job succeeds.
TEST_F(DeleteJob, ObjectWrittenAfterTheListingKeepsTheFolder) {
  const auto m = mount("m", "data");
  auto fs = workspace({m});
  for (const char* k : {"data/f/", "data/f/old", "data/f/late"}) put(k);
  index_write(m, "data/f/old");
  index_write(m, "data/f/late");
  set_indexed_at(m, 4'000'000'000);
  testing::internal::CaptureStderr();
  auto job = spawn_delete_job(fs, {at("/m/f/"), at("/m/f/old")});
  ASSERT_TRUE(job) << job.error().full();
  auto r = join(*job);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(keys("data/f/"), (std::set<std::string>{"data/f/late"}));
  EXPECT_EQ(index_rows(m), (std::set<std::string>{"data/f/late"}));
  EXPECT_EQ(reports_of(err, m), 1u);
  EXPECT_LT(indexed_at(m).value_or(4'000'000'000), 4'000'000'000);
}

// Names stored decomposed (as some systems upload them) are reached by
// their composed paths, markers included, and it is they that go.
TEST_F(DeleteJob, DecomposedKeysByTheirComposedPaths) {
  const auto m = mount("m", "data");
  auto fs = workspace({m});
  const std::string folder_nfd = "data/Re\xCC\x81sume\xCC\x81/";
  const std::string file_nfd = folder_nfd + "cafe\xCC\x81.txt";
  put(folder_nfd);
  put(file_nfd, "latte");
  auto job = spawn_delete_job(fs, {at("/m/R\xC3\xA9sum\xC3\xA9/"), at("/m/R\xC3\xA9sum\xC3\xA9/caf\xC3\xA9.txt")});
  ASSERT_TRUE(job) << job.error().full();
  auto r = join(*job);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(job->progress->done.load(), 2u);
  const auto left = keys("data/");
  EXPECT_FALSE(left.contains(folder_nfd));
  EXPECT_FALSE(left.contains(file_nfd));
  std::size_t kept = 0;
  for (const auto& k : left) kept += k.ends_with("/cafe\xCC\x81.txt") && body(k) == "latte";
  EXPECT_EQ(kept, 1u);
}

TEST_F(DeleteJob, RefusedAtTheStart) {
  auto fs = workspace({mount("full", "f"), mount("write", "w", MountMode::Write), mount("read", "r", MountMode::Read)});
  const struct {
    std::vector<std::string> paths;
    VfsError::Kind want;
  } cases[] = {
      {{"/write/x"}, VfsError::Kind::ReadOnly},
      {{"/read/x"}, VfsError::Kind::ReadOnly},
      {{"/full/x", "/full/"}, VfsError::Kind::InvalidPath},
      {{"/nowhere/x"}, VfsError::Kind::OutsideWorkspace},
      // The first failing path decides.
      {{"/full/", "/nowhere/x"}, VfsError::Kind::InvalidPath},
      {{"/nowhere/x", "/full/"}, VfsError::Kind::OutsideWorkspace},
  };
  for (const auto& c : cases) {
    std::vector<workspace::ParsedPath> list;
    for (const auto& p : c.paths) list.push_back(at(p));
    EXPECT_EQ(kind_of(spawn_delete_job(fs, list)), c.want) << c.paths.front();
  }
  EXPECT_TRUE(proxy.seen().empty());
}

// The mount set to read while its objects go to the trash: the copy under
// way completes, no other is made, nothing is deleted, and the job says so.
// A folder's job stops the same way when its mount's connection goes.
TEST_F(DeleteJob, RevokedRightsStopTheDeletion) {
  const auto m = mount("m", "data");
  auto fs = workspace({m}, 1);
  auto read_m = m;
  read_m.mode = MountMode::Read;
  for (const char* k : {"data/c/1", "data/c/2", "data/c/3"}) put(k);
  const Granting grant = granting(fs);
  auto run = run_held("PUT", [&] { return spawn_delete_job(fs, {at("/m/c/1"), at("/m/c/2"), at("/m/c/3")}, grant.asker()); },
                      [&](auto&) { grant.set({workspace({read_m}), {}, {}}); });
  EXPECT_EQ(revoked_text(run.outcome, VfsError::Kind::ReadOnly),
            "rights revoked while the job ran: mount m no longer permits deletion; it stopped with 0 of 3 objects deleted");
  EXPECT_EQ(run.job.progress->trash_receipts().size(), 1u);
  EXPECT_EQ(proxy.count("PUT"), 1u);
  EXPECT_EQ(proxy.count("POST"), 0u);
  EXPECT_EQ(keys("data/c/").size(), 3u);

  proxy.clear_seen();
  put("data/f/");
  put("data/f/x");
  const Granting folder_grant = granting(fs);
  auto folder = run_held("PUT",
                         [&] {
                           return workspace::jobs::spawn_folder_delete_job(fs, at("/m/f/"), {"data/f/x"},
                                                                           folder_grant.asker());
                         },
                         [&](auto&) { folder_grant.set({workspace({}), {}, {{"m", "mount m: its connection is gone"}}}); });
  EXPECT_EQ(revoked_text(folder.outcome, VfsError::Kind::OutsideWorkspace),
            "rights revoked while the job ran: mount m: its connection is gone; it stopped with 0 of 2 objects deleted");
  EXPECT_EQ(proxy.count("POST"), 0u);
  EXPECT_TRUE(keys("data/f/").contains("data/f/x"));
}

}  // namespace
}  // namespace orvo::test
