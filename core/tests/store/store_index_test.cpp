// Index runs, the folder-totals rebuild and moves, and a property test of
// the folder totals against a recount from the rows.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "store/index_run.h"
#include "store/listing.h"
#include "store/move.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/totals_rebuild.h"
#include "store/write.h"
#include "support/store_fixture.h"

namespace orvo::store {
namespace {

using test::ok;
using test::scalar;
using test::Totals;
using test::totals_of;

// Builds an entry as an index page lists it, with the whole key in path and name left empty. The
// calls here leave is_dir false even for keys such as "photos/", so the trailing slash alone marks
// a folder.
Entry key(std::string path, std::uint64_t size, bool is_dir = false) {
  Entry e;
  e.path = std::move(path);
  e.size = size;
  e.is_dir = is_dir;
  e.modified = 1;
  return e;
}

// Takes one run through its shards: shard 0 saves a page, is split at "k" into shard 7 and is then
// done, so the resumed run has only shard 7 left.
TEST(StoreIndexRun, BeginResumeSplitDoneAndErrors) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  EXPECT_EQ(begin_index_run(c, 99, 1).error().full(), "namespace 99 does not exist");

  // Leaves a rebuild under way and an exact flag set, so the checks below can show that a new run
  // drops the first and clears the second.
  ok(c.exec("INSERT INTO totals_rebuild (ns, phase) VALUES (1, 2); UPDATE namespaces SET totals_exact = 1"));
  auto run = ok(begin_index_run(c, ns, 100));
  EXPECT_EQ(run.gen, 1);
  EXPECT_FALSE(run.resumed);
  EXPECT_EQ(run.max_shard, 0);
  ASSERT_EQ(run.shards.size(), 1u);
  // With neither bound set, the single first shard covers the whole key range.
  EXPECT_FALSE(run.shards[0].after || run.shards[0].until);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM totals_rebuild"), 0);
  EXPECT_EQ(scalar(c, "SELECT totals_exact FROM namespaces"), 0);

  ok(save_index_page(c, ns, 1, 5, ShardPage{0, {key("a", 1), key("m", 2)}, "m"}));
  ok(save_index_page(c, ns, 1, 5, ShardSplit{0, 7, "k", std::nullopt}));
  // Shard 7 exists by now, so this split is refused, and shard 0 must keep "k" as its end and not
  // take "j".
  auto dup = save_index_page(c, ns, 1, 5, ShardSplit{0, 7, "j", std::nullopt});
  ASSERT_FALSE(dup);
  EXPECT_EQ(test::text(c, "SELECT until FROM index_shards WHERE shard = 0"), "k");
  EXPECT_EQ(save_index_page(c, ns, 1, 5, ShardDone{3}).error().full(), "index shard 3 is missing");
  const auto before = test::dump(c);
  EXPECT_EQ(save_index_page(c, ns, 1, 5, ShardPage{4, {key("z", 1)}, "z"}).error().full(),
            "index shard 4 is missing");
  EXPECT_EQ(test::dump(c), before);
  ok(save_index_page(c, ns, 1, 5, ShardDone{0}));

  // gen and started_at come from the first begin, not from the 200 passed here. The 2 objects are
  // "a" and "m"; the refused page with "z" does not count. max_shard still reports 7, the highest
  // number in use.
  auto again = ok(begin_index_run(c, ns, 200));
  EXPECT_TRUE(again.resumed);
  EXPECT_EQ(again.gen, 1);
  EXPECT_EQ(again.started_at, 100);
  EXPECT_EQ(again.objects, 2);
  EXPECT_EQ(again.max_shard, 7);
  ASSERT_EQ(again.shards.size(), 1u);
  EXPECT_EQ(again.shards[0].shard, 7);
  EXPECT_EQ(again.shards[0].after, "k");
  EXPECT_FALSE(again.shards[0].until);
}

TEST(StoreIndexRun, PagesKeepEveryKeyAndFinishSweepsTheUnseen) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  // Neither file is listed by the pages below, so finishing must remove both. The folder keep/
  // lives on through k.txt, while old/ loses its only file and goes too.
  ok(upsert_entry(c, ns, {{"old/gone.txt", 4, 0}, {"keep/stale.txt", 4, 0}}, 1));
  test::NameSpy spy(ns);
  auto run = ok(begin_index_run(c, ns, 10));
  ok(save_index_page(c, ns, run.gen, 20,
                     ShardPage{0,
                               {key("photos/", 0), key("notes/", 5), key("a//b", 3), key("a/b", 4),
                                key("keep/k.txt", 1), key("keep/k.txt", 1), key("///", 0)},
                               "photos/"}));
  // Read back, every key is the key that was listed.
  auto found = [&](const char* path) { return ok(find_object(c, ns, path)).has_value(); };
  for (const char* p : {"photos/", "notes/", "a//b", "a/b", "a//", "keep/k.txt", "///"}) EXPECT_TRUE(found(p)) << p;
  EXPECT_FALSE(found("notes"));
  // Seven keys were sent, with keep/k.txt counted twice: the run counts listed keys, while the
  // table holds one row for the repeated one.
  EXPECT_EQ(scalar(c, "SELECT objects FROM index_runs"), 7);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE name = 'k.txt'"), 1);

  // A second page updates in place: only seen_gen moves for the unchanged.
  ok(save_index_page(c, ns, run.gen, 21, ShardPage{0, {key("a/b", 9)}, "a/b"}));
  // Both a/b and a//b are stored under the name b, so the query has to name the folder as well.
  EXPECT_EQ(scalar(c, "SELECT size FROM objects WHERE name = 'b' AND dir = (SELECT id FROM dirs WHERE path = 'a/')"),
            9);

  // Read before the run finishes, because the sweep deletes the row and its id is needed to find
  // it in the spy's last batch.
  const auto gone = scalar(c, "SELECT id FROM objects WHERE name = 'gone.txt'");
  ok(finish_index_run(c, ns, run.gen, 30));
  EXPECT_FALSE(found("old/gone.txt"));
  EXPECT_FALSE(found("keep/stale.txt"));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE path = 'old/'"), 0);
  // IS NOT also matches NULL, so a folder with no listing time would be counted here, where a
  // plain <> would skip it.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE listed_at IS NOT 30"), 0);
  EXPECT_EQ(scalar(c, "SELECT indexed_at FROM namespaces"), 30);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM index_runs") + scalar(c, "SELECT count(*) FROM index_shards"), 0);
  const auto removed = spy.batches().back().removed;
  EXPECT_NE(std::find(removed.begin(), removed.end(), gone), removed.end());

  // Rebuilt, the totals match a recount.
  for (int i = 0; i < 100; ++i) {
    // Each call does one step of the rebuild. The limit of 100 keeps one that never finishes from
    // hanging the test, and the checks after the loop would then fail.
    auto step = ok(rebuild_totals_step(c, ns));
    if (step.done) {
      EXPECT_TRUE(step.exact);
      break;
    }
  }
  EXPECT_EQ(test::stored_totals(c, ns), test::recount(c, ns));
  EXPECT_EQ(scalar(c, "SELECT totals_exact FROM namespaces"), 1);
}

TEST(StoreIndexRun, NewRowsReachTheNameIndexWithTheirOwnIds) {
  // Rows are written many at a time; each name must still carry the id of
  // its own row, also when the ids run out and SQLite picks them itself.
  for (const bool near_the_end : {false, true}) {
    SCOPED_TRACE(near_the_end ? "ids near their end" : "ids after the table's last");
    auto c = test::fresh_store();
    const auto ns = ok(namespace_id(c, "ns"));
    ok(upsert_entry(c, ns, {{"old/kept.txt", 4, 0}}, 1));
    // This id is 7 below the largest 64-bit integer, so the 155 new rows cannot all be numbered
    // upwards from it.
    if (near_the_end) ok(c.exec("UPDATE objects SET id = 9223372036854775800 WHERE name = 'kept.txt'"));
    test::NameSpy spy(ns);
    const auto run = ok(begin_index_run(c, ns, 10));
    // More rows than one statement takes, in new folders and an old one,
    // with a repeated key and a folder marker.
    ShardPage page{0, {}, ""};
    // i / 50 puts fifty files in each of n0, n1 and n2. f0 to f49 land in n0, which makes the
    // n0/f3 added next a repeat.
    for (int i = 0; i < 150; ++i) page.entries.push_back(key("n" + std::to_string(i / 50) + "/f" + std::to_string(i), 1));
    page.entries.push_back(key("n0/f3", 1));
    page.entries.push_back(key("old/kept.txt", 4));
    page.entries.push_back(key("old/new.txt", 2));
    page.entries.push_back(key("old/sub/", 0));
    page.after = page.entries.back().path;
    ok(save_index_page(c, ns, run.gen, 20, page));

    const auto batches = spy.batches();
    ASSERT_EQ(batches.size(), 1u);
    const auto& added = batches[0].added;
    // 150 files, new.txt, and the folder entries n0, n1, n2 and sub.
    EXPECT_EQ(added.size(), 155u);
    // The 2 are the rows from before the page: the root's entry for old and the file kept.txt.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects"), 2 + 155);
    std::set<std::int64_t> ids;
    for (const auto& a : added) {
      ids.insert(a.id);
      auto row = ok(c.prepare("SELECT name, dir FROM objects WHERE id = ?1"));
      row.bind(1, a.id);
      ASSERT_TRUE(ok(row.step())) << a.name;
      EXPECT_EQ(row.text(0), a.name);
      EXPECT_EQ(row.int64(1), a.dir) << a.name;
    }
    // ids is a set, so one id reported for two names would make it smaller than added.
    EXPECT_EQ(ids.size(), added.size());
  }
}


TEST(StoreTotalsRebuild, StepsThroughThePhasesAndRestartsWhenTotalsMove) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  // The rows of the example, without any totals.
  ok(c.exec("INSERT INTO dirs (id, ns, path, last_used) VALUES (1, 1, '', 0), (2, 1, 'a/', 0), (3, 1, 'a/b/', 0);"
            "INSERT INTO objects (dir, name, is_dir, size) VALUES (1, 'a', 1, 0), (2, 'x', 0, 3), (2, 'b', 1, 0),"
            " (3, 'y', 0, 5);"
            "INSERT INTO dirs (id, ns, path, last_used) VALUES (9, 1, 'orphan/deep/', 0);"
            "INSERT INTO objects (dir, name, is_dir, size) VALUES (9, 'z', 0, 7);"));
  auto first = ok(rebuild_totals_step(c, ns));
  EXPECT_FALSE(first.done);
  // The cursor stands at 9, the highest folder id inserted above, and no restart has been counted
  // yet.
  EXPECT_EQ(test::text(c, "SELECT phase || ',' || cursor || ',' || passes FROM totals_rebuild"), "1,9,0");
  TotalsStep step;
  int steps = 1;
  while (!(step = ok(rebuild_totals_step(c, ns))).done && steps < 50) ++steps;
  EXPECT_TRUE(step.exact);
  // The sums run from the deepest folder up. a/b/ has y with 5. a/ adds x with 3, which gives 8
  // bytes, 2 files and the folder b. The root has no file of its own and adds only the folder a,
  // so it ends at 8, 2 and 2.
  EXPECT_EQ(totals_of(c, ns, "a/b/"), (Totals{5, 1, 0}));
  EXPECT_EQ(totals_of(c, ns, "a/"), (Totals{8, 2, 1}));
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{8, 2, 2}));
  // Its parent folder has no row: it keeps its own sums only.
  EXPECT_EQ(totals_of(c, ns, "orphan/deep/"), (Totals{7, 1, 0}));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM totals_stage") + scalar(c, "SELECT count(*) FROM totals_rebuild"), 0);

  // A write between every two steps: three restarts, then inexact.
  int restarts = 0;
  for (int i = 0; i < 200; ++i) {
    auto s = ok(rebuild_totals_step(c, ns));
    if (s.done) {
      EXPECT_FALSE(s.exact);
      break;
    }
    // Noted after each unfinished step, because a finished rebuild removes its row and the count
    // with it.
    restarts = static_cast<int>(scalar(c, "SELECT passes FROM totals_rebuild"));
    // Stands in for a write that changes totals: the next step finds a stamp other than the one
    // its pass began with and has to start over.
    ok(c.exec("UPDATE namespaces SET totals_stamp = totals_stamp + 1"));
  }
  EXPECT_EQ(restarts, 3);
  EXPECT_EQ(scalar(c, "SELECT totals_exact FROM namespaces"), 0);

  // An odd stored phase applies; a run in progress keeps it inexact.
  ok(c.exec("INSERT INTO index_runs (ns, gen, started_at) VALUES (1, 1, 0);"
            "INSERT INTO totals_rebuild (ns, phase, seen) SELECT 1, 7, totals_stamp FROM namespaces"));
  // seen was copied from the current stamp, so this step finds nothing moved and can finish at
  // once.
  auto odd = ok(rebuild_totals_step(c, ns));
  EXPECT_TRUE(odd.done);
  EXPECT_FALSE(odd.exact);
  EXPECT_EQ(rebuild_totals_step(c, 42).error().full(), "reading the totals stamp: query returned no rows");
}

TEST(StoreMove, FilesAndFoldersKeepTheirIdsAndTotals) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  ok(upsert_entry(c, ns, {{"a/b/c.txt", 10, 0}}, 1));
  test::NameSpy spy(ns);
  const auto id = scalar(c, "SELECT id FROM objects WHERE name = 'c.txt'");

  struct Bad {
    const char* from;
    const char* to;
    const char* error;
  };
  // The message shows which check refused the move. An empty source gets the same one as equal
  // paths, and a folder sent to "b", without a slash, the same one as a move into itself.
  // "a/b/../" is not resolved: it begins with "a/" and so counts as inside. "nope.txt" fails on
  // the missing file, "q/nope.txt" already on its missing folder.
  const Bad bad[] = {
      {"", "x", "source and destination must differ"},
      {"a/", "a/", "source and destination must differ"},
      {"a/", "a/x/", "cannot move a folder into itself"},
      {"a/", "b", "cannot move a folder into itself"},
      {"x.txt", "y/", "cannot move a file onto a folder"},
      {"a/", "a/b/", "cannot move a folder into itself"},
      {"nope.txt", "y.txt", "source file is not in the index"},
      {"q/nope.txt", "y.txt", "directory q/ is missing"},
      {"z/", "w/", "source folder is not in the index"},
      {"a/", "a/b/../", "cannot move a folder into itself"},
  };
  const auto before = test::dump(c);
  for (const auto& b : bad) {
    auto r = move_entries(c, ns, b.from, b.to, 2);
    ASSERT_FALSE(r) << b.from;
    EXPECT_EQ(r.error().full(), b.error) << b.from << " -> " << b.to;
  }
  ok(upsert_entries(c, ns, "taken/", 2));
  const auto with_taken = test::dump(c);
  EXPECT_EQ(move_entries(c, ns, "a/", "taken/", 3).error().full(), "destination already exists");
  // "taken" exists only as a folder, yet a file may not take that name either.
  EXPECT_EQ(move_entries(c, ns, "a/b/c.txt", "taken", 3).error().full(), "destination already exists");
  EXPECT_EQ(test::dump(c), with_taken);
  (void)before;

  // The number of batches so far is also the index of the one the next move adds.
  const auto batches = spy.batches().size();
  ok(move_entries(c, ns, "a/b/c.txt", "d/c.txt", 4));
  EXPECT_EQ(scalar(c, "SELECT id FROM objects WHERE name = 'c.txt'"), id);
  // The file has left, but the emptied a/b/ stays and still counts as one folder.
  EXPECT_EQ(totals_of(c, ns, "a/"), (Totals{0, 0, 1}));
  EXPECT_EQ(totals_of(c, ns, "d/"), (Totals{10, 1, 0}));
  // The four folders under the root are a, a/b, taken and d.
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{10, 1, 4}));
  auto moved = spy.batches()[batches];
  EXPECT_EQ(moved.removed, std::vector<std::int64_t>{id});
  ASSERT_EQ(moved.added.size(), 2u);  // d, then c.txt under the same id
  EXPECT_EQ(moved.added[1].id, id);

  // A rename inside one folder takes the file out and puts it back in the same totals, so they
  // must come out unchanged.
  ok(move_entries(c, ns, "d/c.txt", "d/e.txt", 5));
  EXPECT_EQ(totals_of(c, ns, "d/"), (Totals{10, 1, 0}));

  // Puts the file back below a/b/, so that the folder move that follows has to carry a nested
  // folder and its totals along.
  ok(move_entries(c, ns, "d/e.txt", "a/b/e.txt", 6));
  const auto a_entry = scalar(c, "SELECT id FROM objects WHERE name = 'a' AND is_dir = 1");
  ok(move_entries(c, ns, "a/", "z/", 7));
  // The expected text starts with a space because the root's path is empty and sorts first.
  EXPECT_EQ(test::text(c, "SELECT group_concat(path, ' ') FROM (SELECT path FROM dirs ORDER BY path)"),
            " d/ taken/ z/ z/b/");
  EXPECT_EQ(totals_of(c, ns, "z/b/"), (Totals{10, 1, 0}));
  EXPECT_EQ(totals_of(c, ns, "z/"), (Totals{10, 1, 1}));
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{10, 1, 4}));
  // The folder's entry keeps its row under the new name, so the id read before the move is found
  // again under z.
  EXPECT_EQ(scalar(c, "SELECT id FROM objects WHERE name = 'z' AND is_dir = 1"), a_entry);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE path LIKE 'a/%'"), 0);
  EXPECT_EQ(test::stored_totals(c, ns), test::recount(c, ns));

  // Removes the root's entry for z but leaves the z/ folder row, a state in which the move must
  // refuse and change nothing.
  ok(c.exec("DELETE FROM objects WHERE name = 'z' AND is_dir = 1"));
  const auto orphaned = test::dump(c);
  EXPECT_EQ(move_entries(c, ns, "z/", "y/", 8).error().full(), "source folder has no parent entry");
  EXPECT_EQ(test::dump(c), orphaned);
}

// Random writes, deletes, moves and listings over a small tree, now and then
// an index run with its rebuild: the stored totals always equal a recount.
TEST(StoreTotalsProperty, TotalsMatchARecountAfterRandomChanges) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  // The fixed seed repeats the same sequence on the same build, so the round number in a failure
  // is enough to reach it again.
  std::mt19937 rng(20261216);
  // The two lists overlap, so rounds run into each other's rows: b and d serve as file names and
  // as folder names, and the empty name yields paths such as "c//", a nameless folder inside c/.
  const std::vector<std::string> folders = {"", "a/", "a/b/", "c/", "c//", "a/b/d/"};
  const std::vector<std::string> names = {"x", "y", "b", "d", ""};
  auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
  std::int64_t now = 100;
  for (int round = 0; round < 400; ++round) {
    ++now;
    const std::string dir = pick(folders);
    const std::string name = pick(names);
    Result<void> r;
    // Of the seven outcomes, 0 and 1 both write a file and 6 falls to the default, so file writes
    // come up twice as often as any other change.
    switch (rng() % 7) {
      case 0:
      case 1:
        // An empty name would leave just the folder's path, so f takes its place.
        r = upsert_entry(c, ns, {{dir + (name.empty() ? "f" : name), rng() % 100, now}}, now);
        break;
      case 2:
        r = upsert_entries(c, ns, dir + name + "/", now);
        break;
      case 3:
        r = delete_entries(c, ns, {{dir + name, rng() % 2 == 0}});
        break;
      case 4: {
        const bool as_dir = rng() % 2 == 0;
        // A file target ends in q, so it names a file even when the picked name is empty: "a/" and
        // "" give "a/q", or "a//" for a folder.
        const std::string to = pick(folders) + pick(names) + (as_dir ? "/" : "q");
        r = move_entries(c, ns, dir + name + (as_dir ? "/" : ""), to, now);
        break;  // refused moves are fine; they must change nothing
      }
      case 5: {
        std::vector<Entry> entries;
        for (const auto& n : names) {
          // About half the names are left out, so a listing can lack entries that earlier rounds
          // put in the folder.
          if (rng() % 2 == 0) continue;
          Entry e;
          e.name = n;
          e.is_dir = rng() % 3 == 0;
          e.path = dir + n + (e.is_dir ? "/" : "");
          e.size = e.is_dir ? 0 : rng() % 50;
          entries.push_back(std::move(e));
        }
        (void)save_listing(c, ns, dir, entries, now);
        break;
      }
      default: {
        auto run = ok(begin_index_run(c, ns, now));
        std::vector<Entry> page;
        // The closing k makes each key a file even for an empty name. Keys may repeat, and
        // finishing the run sweeps out the files not among these six.
        for (int i = 0; i < 6; ++i) page.push_back(key(pick(folders) + pick(names) + "k", rng() % 30));
        ok(save_index_page(c, ns, run.gen, now, ShardPage{0, page, "z"}));
        ok(finish_index_run(c, ns, run.gen, now));
        TotalsStep step;
        for (int i = 0; i < 100 && !(step = ok(rebuild_totals_step(c, ns))).done; ++i) {
        }
        // Nothing writes between the rebuild steps here and the run is already finished, so the
        // result has to be exact.
        EXPECT_TRUE(step.exact);
      }
    }
    (void)r;
    // SQLite leaves autocommit mode while a transaction is open, so this catches a change, refused
    // ones included, that returned without ending its own.
    ASSERT_TRUE(c.autocommit());
    ASSERT_EQ(test::stored_totals(c, ns), test::recount(c, ns)) << "round " << round;
  }
}

}  // namespace
}  // namespace orvo::store
