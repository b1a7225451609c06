// The desktop program's rename and move inside one bucket on moto: folders
// with progress and their index, refusals, what a failed or cancelled move
// reports, and a move racing a writer that must lose nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db/open.h"
#include "listing/live.h"
#include "objects/upkeep.h"
#include "platform/clock.h"
#include "store/totals.h"
#include "transfer/copy_move.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

using Fault = FaultProxy::Fault;

struct MoveFixture : BucketFixture {
  std::set<std::string> all_keys() {
    // Lists through `direct` rather than `proxied`, so checking the bucket's state doesn't use up
    // faults queued at the proxy.
    auto listed = await([&]() { return listing::list_all("/", direct); });
    EXPECT_TRUE(listed);
    std::set<std::string> out;
    if (listed) {
      for (const auto& e : *listed) out.insert(e.path);
    }
    return out;
  }
  Result<transfer::MoveReport> move(const objects::Namespace& ns, std::string from, std::string to, bool is_dir,
                                   std::shared_ptr<objects::JobProgress> progress = nullptr) {
    return await([&]() { return transfer::copy_or_move(ns, from, to, is_dir, progress); });
  }
};

// Checks that the move failed with a `MoveFailure` attached and that the error's text is that
// failure's message. It returns null when either is absent, so callers must test the pointer
// before reading it. The pointer comes from the error inside `r`, so the result has to stay alive
// while it is used.
const transfer::MoveFailure* failure_of(const Result<transfer::MoveReport>& r) {
  EXPECT_FALSE(r);
  if (r) return nullptr;
  const auto* f = r.error().find_detail<transfer::MoveFailure>();
  EXPECT_NE(f, nullptr) << r.error().full();
  if (f != nullptr) {
    EXPECT_EQ(r.error().text(), f->message);
  }
  return f;
}

TEST_F(MoveFixture, FolderMovesWithProgressAndItsIndexThenAnObject) {
  const auto db_path = fresh_dir("move") / "metadata.sqlite";
  auto db = db::open(db_path, true);
  ASSERT_TRUE(db) << db.error().full();
  const auto ns = namespace_for(direct, "", *db);
  // "srcx/keep" shares the letters of "src" but not the folder "src/"; it must stay where it is.
  std::vector<std::string> keys = {"src/", "src/sub/", "src/empty/", "srcx/keep", "other/o"};
  // Multiples of three go to "top" and the rest to "sub": 0 gives "src/top/00" and 1 gives
  // "src/sub/01". That makes 14 and 26 files.
  for (int i = 0; i < 40; ++i) keys.push_back(fmt::format("src/{}/{:02}", i % 3 ? "sub" : "top", i));
  ASSERT_EQ(write_keys(direct, keys), "");

  auto p = std::make_shared<objects::JobProgress>();
  auto moved = move(ns, "src/", "dst/", true, p);
  ASSERT_TRUE(moved) << moved.error().full();
  // The report counts the 40 files and not the three markers under "src/", although the markers
  // move as well.
  EXPECT_EQ(moved->written.size(), 40u);
  EXPECT_EQ(moved->written.front(), "dst/sub/01");  // plan (listing) order
  ASSERT_TRUE(moved->left);
  EXPECT_TRUE(moved->left->empty());
  EXPECT_EQ(p->done.load(), p->total.load());
  EXPECT_GT(p->total.load(), 0u);
  auto after = all_keys();
  for (const auto& k : after) EXPECT_FALSE(k.starts_with("src/")) << k;
  EXPECT_TRUE(after.contains("dst/"));
  EXPECT_TRUE(after.contains("dst/top/00"));
  EXPECT_TRUE(after.contains("srcx/keep"));
  // An empty sub-folder moves too: its marker was the only thing it held.
  EXPECT_TRUE(after.contains("dst/empty/"));
  EXPECT_EQ(body("dst/sub/01"), "src/sub/01");

  // The index followed: the objects under their new keys, the old folder gone.
  auto c = db::open_connection(db_path);
  ASSERT_TRUE(c);
  // Gives -1 when the query yields no row, a value that none of the expected counts can match.
  auto count = [&](const std::string& sql) {
    auto st = c->prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    return row && *row ? st->int64(0) : -1;
  };
  EXPECT_EQ(count("SELECT count(*) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.path LIKE 'dst/%' AND o.is_dir = 0"),
            40);
  EXPECT_EQ(count("SELECT count(*) FROM dirs WHERE path LIKE 'src/%'"), 0);

  // Onto an existing destination, and onto itself.
  auto taken = move(ns, "other/", "dst/", true);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().full(), "目标已存在");
  auto self = move(ns, "dst/", "dst/", true);
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().full(), "目标已存在");
  // The first pair would put the folder inside itself; the second names a folder's destination
  // without the closing slash. Both get the same refusal.
  for (const auto& [from, to] : {std::pair{"dst/", "dst/in/"}, std::pair{"dst/", "elsewhere"}}) {
    auto refused = move(ns, from, to, true);
    ASSERT_FALSE(refused) << to;
    EXPECT_EQ(refused.error().full(), "source and destination must differ") << to;
  }

  auto obj = move(ns, "other/o", "other/renamed", false);
  ASSERT_TRUE(obj) << obj.error().full();
  EXPECT_EQ(obj->written, std::vector<std::string>{"other/renamed"});
  after = all_keys();
  EXPECT_FALSE(after.contains("other/o"));
  EXPECT_TRUE(after.contains("other/renamed"));
}

TEST_F(MoveFixture, CancelledAndFailedMovesLeaveTheOriginals) {
  const auto ns = namespace_for(proxied);
  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i) keys.push_back(fmt::format("f/{:02}", i));
  ASSERT_EQ(write_keys(direct, keys), "");

  // Cancelled while the eleventh copy is held at the proxy.
  proxy.push(Fault::None, 10, "PUT");
  proxy.push(Fault::Held, 1, "PUT");
  auto p = std::make_shared<objects::JobProgress>();
  auto task = runtime::spawn([&]() { return transfer::copy_or_move(ns, "f/", "g/", true, p); });
  ASSERT_TRUE(proxy.wait_seen("PUT", 11));
  p->request_cancel();
  proxy.release_held();
  auto cancelled = task.wait();
  // There are two layers here: this checks that the task gave a result at all, and `failure_of`
  // then looks at the move's own outcome inside it.
  ASSERT_TRUE(cancelled);
  const auto* mf = failure_of(*cancelled);
  ASSERT_NE(mf, nullptr);
  EXPECT_EQ(mf->message, "已取消");
  EXPECT_FALSE(mf->originals_touched);
  EXPECT_GE(mf->copied, 10u);
  // Fewer than 60 shows that the cancel stopped the move before all the copies were made.
  EXPECT_LT(mf->copied, 60u);
  auto after = all_keys();
  for (const auto& k : keys) EXPECT_TRUE(after.contains(k)) << k;

  // A copy that fails (the source is missing), and every copy made but
  // the source not taken away.
  const struct {
    const char* from;
    const char* to;
    bool refuse_delete;
    const char* message;
    std::size_t copied;
    bool touched;
  } stops[] = {
      {"f/missing", "f/zz", false, "复制「f/missing」失败：", 0, false},
      {"f/00", "h/00", true, "删除原文件失败：", 1, true},
  };
  for (const auto& c : stops) {
    // S3's multi-object delete is a POST, so this fault hits the removal and lets the copy
    // through. It is queued only for the case that sends one.
    if (c.refuse_delete) proxy.push(Fault::Status403, 1, "POST");
    auto r = move(ns, c.from, c.to, false);
    const auto* f = failure_of(r);
    ASSERT_NE(f, nullptr) << c.from;
    EXPECT_TRUE(f->message.starts_with(c.message)) << f->message;
    EXPECT_EQ(f->copied, c.copied) << c.from;
    EXPECT_EQ(f->originals_touched, c.touched) << c.from;
  }
}

// A handle that leaves a move's rows to its caller: the move writes and
// removes no row and takes no hold, then the rows move in one step and keep
// their ids; a move that stops still marks its index stale.
TEST_F(MoveFixture, RowsLeftToTheCallerMoveInOneStepWithTheirIds) {
  const auto db_path = fresh_dir("move-rows") / "metadata.sqlite";
  auto db = db::open(db_path, true);
  ASSERT_TRUE(db) << db.error().full();
  auto ns = namespace_for(direct, "", *db);
  ns.move_rows_at_end = true;
  ASSERT_EQ(write_keys(direct, {"m/", "m/a", "m/s/b"}), "");
  for (const char* key : {"m/a", "m/s/b"}) {
    auto recorded = await([&]() { return objects::record_write(ns, key, 1); });
    ASSERT_TRUE(recorded) << recorded.error().full();
  }
  auto c = db::open_connection(db_path);
  ASSERT_TRUE(c);
  auto number = [&](const std::string& sql) {
    auto st = c->prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto row = st->step();
    return row && *row ? st->int64(0) : -1;
  };
  auto id_of = [&](const std::string& dir, const std::string& name) {
    // MAX without a match still returns one row, holding NULL, which COALESCE turns into 0. An id
    // above 0 therefore means that the row exists.
    return number("SELECT COALESCE(MAX(o.id), 0) FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.path = '" + dir +
                  "' AND o.name = '" + name + "'");
  };
  const std::int64_t a = id_of("m/", "a"), b = id_of("m/s/", "b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // A time one minute back differs from the present, so the later equality check would notice if
  // the move stamped the index again.
  const std::int64_t fresh = platform::unix_seconds() - 60;
  auto set = c->prepare(fmt::format("UPDATE namespaces SET indexed_at = {}", fresh));
  ASSERT_TRUE(set && set->run());

  auto moved = move(ns, "m/", "n/", true);
  ASSERT_TRUE(moved) << moved.error().full();
  EXPECT_EQ(all_keys(), (std::set<std::string>{"n/", "n/a", "n/s/b"}));
  // Storage already has the new keys, but the rows must still sit under "m/" with their old ids
  // until `record_move` runs.
  EXPECT_EQ(id_of("m/", "a"), a);
  EXPECT_EQ(id_of("m/s/", "b"), b);
  EXPECT_EQ(number("SELECT COUNT(*) FROM dirs WHERE path LIKE 'n/%'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM index_holds"), 0);
  EXPECT_EQ(number("SELECT indexed_at FROM namespaces"), fresh);

  auto carried = await([&]() { return objects::record_move(ns, "m/", "n/"); });
  ASSERT_TRUE(carried) << carried.error().full();
  // Equal ids show that the rows were carried over and not deleted and inserted again.
  EXPECT_EQ(id_of("n/", "a"), a);
  EXPECT_EQ(id_of("n/s/", "b"), b);

  auto stopping = namespace_for(proxied, "", *db);
  stopping.move_rows_at_end = true;
  // The refused PUT is the copy itself, so this move stops before it can remove its source.
  proxy.push(Fault::Status403, 1, "PUT");
  EXPECT_FALSE(move(stopping, "n/a", "n/c", false));
  auto st = c->prepare("SELECT indexed_at FROM namespaces WHERE key = ?1");
  ASSERT_TRUE(st);
  // The row is looked up by the identity of `stopping`, the handle whose move failed.
  st->bind(1, stopping.identity);
  auto row = st->step();
  ASSERT_TRUE(row && *row);
  ASSERT_FALSE(st->is_null(0));
  // A stale index keeps a time, set at least `kStaleBy` seconds in the past; it isn't cleared to
  // NULL.
  EXPECT_LE(st->int64(0), platform::unix_seconds() - store::kStaleBy);
}

TEST_F(MoveFixture, MoveRacingAWriterLosesNothing) {
  const auto ns = namespace_for(direct);
  std::vector<std::string> keys = {"busy/"};
  for (int i = 0; i < 300; ++i) keys.push_back(fmt::format("busy/{:03}", i));
  ASSERT_EQ(write_keys(direct, keys), "");

  std::atomic<bool> stop{false};
  std::vector<std::string> written;
  std::thread writer([&] {
    // The limit ends the writer even if the move takes very long. `written` needs no lock, since
    // only this thread touches it until the join.
    for (int i = 0; !stop.load() && i < 2000; ++i) {
      std::string k = fmt::format("busy/new-{:04}", i);
      auto r = await([this, k]() { return storage::write(direct, k, std::vector<std::uint8_t>{'n'}); });
      if (r) written.push_back(k);
    }
  });
  auto moved = move(ns, "busy/", "calm/", true);
  stop = true;
  // The join comes before any ASSERT, because an early return would destroy a joinable thread and
  // end the whole program.
  writer.join();
  ASSERT_TRUE(moved) << moved.error().full();
  // If the writer had stored nothing, the checks on its keys below would pass without testing the
  // race.
  ASSERT_FALSE(written.empty());
  auto after = all_keys();
  std::set<std::string> moved_to(moved->written.begin(), moved->written.end());
  // Every object is at its new key or still at its old one.
  for (const auto& k : keys) {
    if (k == "busy/") continue;
    // `substr(5)` drops "busy/", so "busy/007" is looked for as "calm/007".
    EXPECT_TRUE(after.contains("calm/" + k.substr(5)) || after.contains(k)) << k;
  }
  for (const auto& k : written) {
    // A key written during the move may leave its old place only if the report lists its copy and
    // that copy exists. A copy missing from the report isn't enough.
    const bool copied = moved_to.contains("calm/" + k.substr(5));
    EXPECT_TRUE(after.contains(k) || (copied && after.contains("calm/" + k.substr(5)))) << "lost " << k;
  }
  ASSERT_TRUE(moved->left);
  // What the report says was left behind must really be at its old key.
  for (const auto& k : *moved->left) EXPECT_TRUE(after.contains(k)) << k;
}

}  // namespace
}  // namespace orvo::test
