// The cp and mv tools' job on moto with a real index: objects and folders
// copied or moved inside one storage and between buckets, the refusals, an
// occupied destination, the plan limit, a failure or a cancel in the middle,
// and a move that races a writer.

#include <fmt/format.h>

#include "job_fixture.h"

namespace orvo::test {
namespace {

using workspace::MountMode;
using workspace::VfsError;
using workspace::jobs::spawn_transfer_job;

using TransferJob = JobFixture;

Result<void> run(const std::shared_ptr<const workspace::WorkspaceFs>& fs, const std::string& from, const std::string& to,
                 bool move, std::shared_ptr<workspace::jobs::JobProgress>* progress = nullptr) {
  auto job = spawn_transfer_job(fs, JobFixture::at(from), JobFixture::at(to), move);
  if (!job) return std::unexpected(job.error());
  auto r = JobFixture::join(*job);
  if (progress) *progress = job->progress;
  return r;
}

TEST_F(TransferJob, ObjectCopyAndItsRefusals) {
  const auto m = mount("m", "data");
  auto fs = workspace({m});
  put("data/a.txt", "hello");
  put("data/taken", "old");
  put("data/dir/inner");
  put("data/both", "object");
  put("data/both/child");
  const auto taken_etag = await([&]() { return client.head("data/taken"); })->etag;

  std::shared_ptr<workspace::jobs::JobProgress> progress;
  auto r = run(fs, "/m/a.txt", "/m/b.txt", false, &progress);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(body("data/b.txt"), "hello");
  EXPECT_EQ(progress->total.load(), 5u);
  EXPECT_EQ(progress->done.load(), 5u);
  EXPECT_TRUE(index_rows(m).contains("data/b.txt"));

  // An occupied destination: Conflict with its etag, nothing written.
  auto conflict = run(fs, "/m/a.txt", "/m/taken", false);
  ASSERT_EQ(kind_of(conflict), VfsError::Kind::Conflict);
  const auto* v = workspace::as_vfs_error(conflict.error());
  EXPECT_EQ(v->current_etag, taken_etag);
  EXPECT_FALSE(v->changed);
  EXPECT_EQ(body("data/taken"), "old");

  // Beside a folder of that name is free; a key naming both is the object.
  ASSERT_TRUE(run(fs, "/m/a.txt", "/m/dir", false));
  EXPECT_EQ(body("data/dir"), "hello");
  ASSERT_TRUE(run(fs, "/m/both", "/m/copy", false));
  EXPECT_EQ(keys("data/copy"), (std::set<std::string>{"data/copy"}));

  EXPECT_EQ(kind_of(run(fs, "/m/a.txt", "/m/a.txt", false)), VfsError::Kind::InvalidPath);
  EXPECT_EQ(kind_of(run(fs, "/m/a.txt", "/m/new/", false)), VfsError::Kind::InvalidPath);
  auto missing = run(fs, "/m/none", "/m/x", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound) << missing.error().full();

  // A source stored decomposed is reached by its composed path.
  put("data/cafe\xCC\x81.txt", "latte");
  ASSERT_TRUE(run(fs, "/m/caf\xC3\xA9.txt", "/m/cup.txt", true));
  EXPECT_EQ(body("data/cup.txt"), "latte");
  EXPECT_EQ(body("data/cafe\xCC\x81.txt"), "<missing>");

  // A moved object leaves its source and its index row.
  ASSERT_TRUE(run(fs, "/m/b.txt", "/m/moved.txt", true));
  EXPECT_EQ(body("data/moved.txt"), "hello");
  EXPECT_EQ(body("data/b.txt"), "<missing>");
  const auto rows = index_rows(m);
  EXPECT_TRUE(rows.contains("data/moved.txt"));
  EXPECT_FALSE(rows.contains("data/b.txt"));
}

TEST_F(TransferJob, RefusedAtTheStart) {
  auto fs = workspace({mount("full", "f"), mount("write", "w", MountMode::Write), mount("read", "r", MountMode::Read)});
  const struct {
    const char* from;
    const char* to;
    bool move;
    VfsError::Kind want;
  } cases[] = {
      {"/write/x", "/full/y", true, VfsError::Kind::ReadOnly},
      {"/read/x", "/full/y", true, VfsError::Kind::ReadOnly},
      {"/full/x", "/read/y", false, VfsError::Kind::ReadOnly},
      {"/nowhere/x", "/full/y", false, VfsError::Kind::OutsideWorkspace},
      {"/full/x", "/nowhere/y", false, VfsError::Kind::OutsideWorkspace},
      {"/full/", "/full/y", false, VfsError::Kind::InvalidPath},
      {"/full/x", "/write/", false, VfsError::Kind::InvalidPath},
  };
  for (const auto& c : cases) {
    auto job = spawn_transfer_job(fs, at(c.from), at(c.to), c.move);
    EXPECT_EQ(kind_of(job), c.want) << c.from << " -> " << c.to;
  }
  // Copying out of a read mount, into a write mount, is a job.
  auto job = spawn_transfer_job(fs, at("/read/x"), at("/write/y"), false);
  ASSERT_TRUE(job) << job.error().full();
  EXPECT_FALSE(join(*job));
}

TEST_F(TransferJob, FolderCopyLeavesTheTrashAndChecksWhereItGoes) {
  // Two mounts on one bucket: one storage, so one namespace.
  const auto m = mount("m", "data");
  const auto inner = mount("inner", "data/src/deep");
  auto fs = workspace({m, inner});
  put("data/src/x", "12345");
  put("data/src/sub/");
  put("data/src/sub/y", "678");
  put("data/src/.tavik-trash/1/z", "trash");
  put("data/src/deep/");
  put("data/obj", "object");
  put("data/occupied/q");
  put("data/s/", "");
  put("data/s/k", "k");

  std::shared_ptr<workspace::jobs::JobProgress> progress;
  auto r = run(fs, "/m/src", "/m/dst", false, &progress);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(keys("data/dst/"), (std::set<std::string>{"data/dst/", "data/dst/x", "data/dst/sub/", "data/dst/sub/y",
                                                      "data/dst/deep/"}));
  EXPECT_EQ(body("data/dst/x"), "12345");
  EXPECT_EQ(progress->total.load(), 8u);
  EXPECT_EQ(progress->done.load(), 8u);
  const auto rows = index_rows(m);
  EXPECT_TRUE(rows.contains("data/dst/x") && rows.contains("data/dst/sub/y"));

  // Beside an object of the destination's name is free, below an occupied
  // prefix is not.
  ASSERT_TRUE(run(fs, "/m/s", "/m/obj", false));
  EXPECT_EQ(body("data/obj/k"), "k");
  EXPECT_EQ(body("data/obj"), "object");
  auto conflict = run(fs, "/m/s", "/m/occupied", false);
  ASSERT_EQ(kind_of(conflict), VfsError::Kind::Conflict);
  EXPECT_EQ(workspace::as_vfs_error(conflict.error())->current_etag, std::nullopt);

  // Into itself within one storage, also through another mount; a sibling
  // whose name only begins with the folder's is fine.
  EXPECT_EQ(kind_of(run(fs, "/m/src", "/m/src/in", false)), VfsError::Kind::InvalidPath);
  EXPECT_EQ(kind_of(run(fs, "/m/src", "/inner/below", false)), VfsError::Kind::InvalidPath);
  ASSERT_TRUE(run(fs, "/m/s", "/m/sx", false));
  EXPECT_EQ(body("data/sx/k"), "k");
}

TEST_F(TransferJob, FolderMoveBetweenBucketsWithTheIndexOfBoth) {
  const std::string second = bucket + "-to";
  srv.create_bucket(second);
  const auto other = client_for(srv, second);
  const auto m = mount("m", "data");
  const auto o = mount("o", "", MountMode::Write, second);
  auto fs = workspace({m, o});
  put("data/src/a", std::string(3000, 'a'));
  put("data/src/b/");
  put("data/src/b/c", "ccc");
  put("data/empty/");
  index_write(m, "data/src/a", 3000);
  index_write(m, "data/src/b/c", 3);

  std::shared_ptr<workspace::jobs::JobProgress> progress;
  auto r = run(fs, "/m/src", "/o/got", true, &progress);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(keys("", &other), (std::set<std::string>{"got/", "got/a", "got/b/", "got/b/c"}));
  EXPECT_EQ(body("got/a", &other), std::string(3000, 'a'));
  EXPECT_EQ(progress->done.load(), 3003u);
  EXPECT_TRUE(keys("data/src/").empty());
  EXPECT_FALSE(keys("data/").contains("data/src/"));
  EXPECT_TRUE(index_rows(m).empty());
  EXPECT_EQ(index_rows(o), (std::set<std::string>{"got/a", "got/b/c"}));
  // Streamed: the source was read, no copy went inside the service.
  std::size_t copies = 0;
  for (const auto& s : proxy.seen()) copies += s.headers.contains("x-amz-copy-source");
  EXPECT_EQ(copies, 0u);

  // An empty folder: nothing to copy, the marker moves.
  ASSERT_TRUE(run(fs, "/m/empty", "/o/empty", true, &progress));
  EXPECT_EQ(progress->total.load(), 0u);
  EXPECT_TRUE(keys("", &other).contains("empty/"));
  EXPECT_FALSE(keys("data/").contains("data/empty/"));
}

// One copy refused in the middle: the others still go, no marker is made,
// the move deletes nothing, and both namespaces are reported.
TEST_F(TransferJob, FailureMidFolderLeavesTheSource) {
  const auto m = mount("m", "data");
  const auto n = mount("n", "other");
  auto fs = workspace({m, n}, 1);
  for (const char* k : {"data/src/1", "data/src/2", "data/src/3"}) put(k);
  put("data/src/sub/");
  proxy.push(FaultProxy::Fault::None, 1, "PUT");
  proxy.push(FaultProxy::Fault::Status403, 1, "PUT");
  testing::internal::CaptureStderr();
  auto r = run(fs, "/m/src", "/n/dst", true);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::AccessDenied) << r.error().full();
  EXPECT_EQ(keys("other/"), (std::set<std::string>{"other/dst/1", "other/dst/3"}));
  EXPECT_EQ(keys("data/src/").size(), 4u);
  EXPECT_EQ(proxy.count("POST"), 0u);
  EXPECT_EQ(reports_of(err, m), 2u);  // one storage: source and destination report the same namespace
}

TEST_F(TransferJob, CancelDuringTheCopiesLeavesTheRest) {
  const auto m = mount("m", "data");
  auto fs = workspace({m}, 1);
  for (const char* k : {"data/src/1", "data/src/2", "data/src/3"}) put(k, "ab");
  auto run = run_held("PUT", [&] { return spawn_transfer_job(fs, at("/m/src"), at("/m/dst"), true); }, cancel);
  EXPECT_EQ(kind_of(run.outcome), VfsError::Kind::Cancelled);
  EXPECT_EQ(run.job.progress->total.load(), 6u);
  EXPECT_EQ(run.job.progress->done.load(), 2u);
  EXPECT_EQ(keys("data/dst/"), (std::set<std::string>{"data/dst/1"}));
  EXPECT_EQ(keys("data/src/").size(), 3u);
  EXPECT_EQ(reports_of(run.err, m), 2u);
}

// An object written into the source while the move runs stays there, and so
// does its index row; the namespace is marked for re-index.
TEST_F(TransferJob, MoveRacingAWriterKeepsTheNewObject) {
  const auto m = mount("m", "data");
  auto fs = workspace({m}, 1);
  for (const char* k : {"data/src/1", "data/src/2"}) {
    put(k);
    index_write(m, k);
  }
  put("data/src/");
  set_indexed_at(m, 4'000'000'000);
  // The plan is made before the first copy.
  auto run = run_held("PUT", [&] { return spawn_transfer_job(fs, at("/m/src"), at("/m/dst"), true); },
                      [&](auto&) {
                        put("data/src/late", "new");
                        index_write(m, "data/src/late");
                      });
  ASSERT_TRUE(run.outcome) << run.outcome.error().full();
  EXPECT_EQ(keys("data/src/"), (std::set<std::string>{"data/src/late"}));
  EXPECT_EQ(keys("data/dst/"), (std::set<std::string>{"data/dst/", "data/dst/1", "data/dst/2"}));
  const auto rows = index_rows(m);
  EXPECT_TRUE(rows.contains("data/src/late"));
  EXPECT_FALSE(rows.contains("data/src/1"));
  EXPECT_TRUE(rows.contains("data/dst/1"));
  EXPECT_EQ(reports_of(run.err, m), 1u);
  EXPECT_LT(indexed_at(m).value_or(4'000'000'000), 4'000'000'000);
}

// Rights taken back while a copy or move runs: the copy under way
// completes, nothing after it starts, and the job tells why and how far it
// got. A change that leaves the job's rights alone lets it finish.
TEST_F(TransferJob, RevokedRightsStopTheJobAtTheNextObject) {
  const auto m = mount("m", "data");
  const auto n = mount("n", "other");
  const auto extra = mount("extra", "extra");
  auto fs = workspace({m, n, extra}, 1);
  auto lowered_m = m;
  lowered_m.mode = MountMode::Write;
  auto moved_n = mount("n", "elsewhere");
  auto read_n = n;
  read_n.mode = MountMode::Read;
  const struct {
    const char* label;
    bool move;
    std::shared_ptr<const workspace::WorkspaceFs> now;  // the grant once the first copy is under way
    VfsError::Kind kind;
    const char* message;
  } cases[] = {
      {"destination removed", false, workspace({m, extra}), VfsError::Kind::OutsideWorkspace,
       "rights revoked while the job ran: mount n was removed from the workspace; it stopped after copying 1 object"},
      {"source lowered", true, workspace({lowered_m, n}), VfsError::Kind::ReadOnly,
       "rights revoked while the job ran: mount m no longer permits deletion; it stopped after copying 1 object, the "
       "source left whole"},
      {"destination read", false, workspace({m, read_n}), VfsError::Kind::ReadOnly,
       "rights revoked while the job ran: mount n is read-only now; it stopped after copying 1 object"},
      {"destination moved", false, workspace({m, moved_n}), VfsError::Kind::OutsideWorkspace,
       "rights revoked while the job ran: mount n now reaches another bucket or folder; it stopped after copying 1 "
       "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* k : {"data/src/1", "data/src/2", "data/src/3"}) put(k, "ab");
    const Granting grant = granting(fs);
    auto run = run_held("PUT", [&] { return spawn_transfer_job(fs, at("/m/src"), at("/n/dst"), c.move, grant.asker()); },
                        [&](auto&) { grant.set({c.now, {}, {}}); });
    EXPECT_EQ(revoked_text(run.outcome, c.kind), c.message);
    EXPECT_EQ(keys("other/dst/"), (std::set<std::string>{"other/dst/1"}));
    EXPECT_EQ(keys("data/src/").size(), 3u);
    EXPECT_EQ(proxy.count("PUT"), 1u);
    EXPECT_EQ(proxy.count("DELETE") + proxy.count("POST"), 0u);
    proxy.clear_seen();
    for (const auto& k : keys()) ASSERT_TRUE(await([&]() { return client.remove(k); }));
  }

  // Another mount removed and this one widened: the job goes on to the end.
  for (const char* k : {"data/src/1", "data/src/2"}) put(k, "ab");
  auto widened_n = n;
  widened_n.mode = MountMode::Full;
  const Granting grant = granting(fs);
  auto run = run_held("PUT", [&] { return spawn_transfer_job(fs, at("/m/src"), at("/n/dst"), true, grant.asker()); },
                      [&](auto&) { grant.set({workspace({m, widened_n}), {}, {}}); });
  ASSERT_TRUE(run.outcome) << run.outcome.error().full();
  EXPECT_EQ(keys("other/dst/"), (std::set<std::string>{"other/dst/", "other/dst/1", "other/dst/2"}));
  EXPECT_TRUE(keys("data/src/").empty());
  EXPECT_GE(*grant.asked, 3);  // before the copies and before the removal

  // The agent's own cancel stays a cancel, even after a revocation.
  for (const char* k : {"data/src/1", "data/src/2"}) put(k, "ab");
  const Granting gone = granting(fs);
  auto cancelled = run_held("PUT", [&] { return spawn_transfer_job(fs, at("/m/src"), at("/n/more"), false, gone.asker()); },
                            [&](auto& job) {
                              gone.set({nullptr, "unknown or ambiguous workspace w", {}});
                              job.cancel();
                            });
  EXPECT_EQ(kind_of(cancelled.outcome), VfsError::Kind::Cancelled);
}

}  // namespace
}  // namespace orvo::test
