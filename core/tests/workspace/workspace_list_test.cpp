// Workspace folder listings (index and live) and the bounded recursive scan,
// against moto and a real metadata database file.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/open.h"
#include "storage/objects.h"
#include "support/workspace_fixture.h"
#include "workspace/list.h"
#include "store/query.h"
#include "workspace/scan.h"

namespace orvo::test {
namespace {

using workspace::ListPage;
using workspace::ListSource;
using workspace::VfsError;

struct ListFixture : WorkspaceFixture {
  // The body has a fixed two bytes, which the scan test relies on when it checks a size of 2.
  void put(const std::string& key) { WorkspaceFixture::put(key, "xy"); }
  // Changes rows through a connection of its own to the same database file, so tests can age a
  // listing or a namespace without waiting.
  void sql(const std::string& text) {
    auto c = db::open_connection(db_path);
    ASSERT_TRUE(c);
    auto r = c->exec(text);
    ASSERT_TRUE(r) << r.error().full();
  }
};

workspace::ParsedPath parsed(std::string_view text) {
  auto p = workspace::path::parse(text);
  EXPECT_TRUE(p) << text;
  // Falls back to an empty path after recording the failure, because reading a missing value would
  // be undefined.
  return p ? *p : workspace::ParsedPath{};
}

// Runs the listing to its end and hands back the result. The file system is captured by reference,
// so it has to live until await returns; the other arguments are copied.
Result<ListPage> ls(const workspace::WorkspaceFs& f, std::string path, std::optional<std::string> cursor = {},
                    std::size_t limit = 100, bool fresh = false) {
  return await([&f, path, cursor, limit, fresh]() { return workspace::ops::list_live(f, parsed(path), cursor, limit, fresh); });
}

// The last argument makes the scan read storage even when the index could answer, much as fresh
// does for a listing.
Result<ListPage> scan(const workspace::WorkspaceFs& f, std::string path, std::optional<std::string> cursor = {},
                      std::size_t limit = 100, bool live = false) {
  return await([&f, path, cursor, limit, live]() { return workspace::scan::scan_live(f, parsed(path), cursor, limit, live); });
}

std::vector<std::string> paths(const ListPage& p) {
  std::vector<std::string> out;
  for (const auto& e : p.entries) out.push_back(e.path);
  return out;
}

// Gives nothing for an error that isn't a VfsError, so comparing it with an expected kind then
// simply fails.
std::optional<VfsError::Kind> vfs_kind(const CoreError& e) {
  const auto* v = workspace::as_vfs_error(e);
  return v ? std::optional(v->kind) : std::nullopt;
}

TEST_F(ListFixture, RootListsTheMountsWithoutADatabase) {
  // The mounts are given out of order to show that the root sorts them by name.
  auto f = fs({mount("zeta", ""), mount("alpha", "a")}, false);
  auto page = ls(f, "/");
  ASSERT_TRUE(page) << page.error().full();
  EXPECT_EQ(paths(*page), (std::vector<std::string>{"/alpha/", "/zeta/"}));
  EXPECT_TRUE(page->entries[0].is_dir);
  EXPECT_EQ(page->source, ListSource::Live);
  EXPECT_FALSE(page->totals);
  EXPECT_FALSE(page->age);
}

// Follows one folder through the listing cache: the first call reads storage and stores the
// result, the next ones answer from the index, and fresh reads storage again and replaces what was
// stored.
TEST_F(ListFixture, LiveFirstThenFromTheIndexUntilFresh) {
  for (const char* k : {"data/b.txt", "data/docs/a.txt", "data/.tavik-trash/17/old.txt", "other/x"}) put(k);
  // The prefix is written with slashes at both ends, yet the stored folder below is still "data/".
  auto f = fs({mount("m", "/data/")}, true);

  auto live = ls(f, "/m/");
  ASSERT_TRUE(live) << live.error().full();
  EXPECT_EQ(live->source, ListSource::Live);
  EXPECT_FALSE(live->age);
  EXPECT_EQ(paths(*live), (std::vector<std::string>{"/m/b.txt", "/m/docs/"})) << "the trash is not shown";
  ASSERT_TRUE(live->totals);
  ASSERT_EQ(live->totals->folders.size(), 1u);
  EXPECT_EQ(live->totals->folders[0].path, "/m/docs/");

  // The index holds the folder as storage has it, trash folder included.
  auto stored = f.db.submit_read([key = workspace::storage_identity(f.mounts[0])](db::Connection& c) {
                      return store::db_cached_listing(c, key, "data/");
                    }).wait();
  // Three layers are checked in turn: the read succeeded, the namespace is known, and this folder
  // has been listed.
  ASSERT_TRUE(stored && *stored && **stored);
  std::vector<std::string> keys;
  for (const auto& e : (***stored).entries) keys.push_back(e.path);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"data/.tavik-trash/", "data/b.txt", "data/docs/"}));

  put("data/c.txt");
  // Moves the listing 40 seconds into the past so that the age can be told from that of a listing
  // just made.
  sql("UPDATE dirs SET listed_at = listed_at - 40 WHERE path = 'data/'");
  auto cached = ls(f, "/m/");
  ASSERT_TRUE(cached) << cached.error().full();
  EXPECT_EQ(cached->source, ListSource::Index);
  ASSERT_TRUE(cached->age);
  EXPECT_GE(*cached->age, 40);
  // "data/c.txt" is in storage by now, so its absence shows that the stored listing gave the
  // answer.
  EXPECT_EQ(paths(*cached), paths(*live)) << "no storage request without fresh";

  auto fresh = ls(f, "/m/", std::nullopt, 100, true);
  ASSERT_TRUE(fresh) << fresh.error().full();
  EXPECT_EQ(fresh->source, ListSource::Live);
  EXPECT_EQ(paths(*fresh), (std::vector<std::string>{"/m/b.txt", "/m/c.txt", "/m/docs/"}));
  auto again = ls(f, "/m/");
  EXPECT_EQ(again->source, ListSource::Index);
  EXPECT_EQ(paths(*again), paths(*fresh)) << "the fresh listing replaced the stored one";
}

// Runs the same paging with and without a database, since both ways have to cut pages at the same
// places.
TEST_F(ListFixture, PagesFollowTheCursor) {
  for (const char* k : {"a", "b/x", "c", "d"}) put(k);
  for (bool with_db : {false, true}) {
    auto f = fs({mount("m", "")}, with_db);
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    for (int i = 0; i < 10; ++i) {
      // Four entries at limit 3 make two pages, the second with "/m/d" alone and no cursor.
      auto page = ls(f, "/m/", cursor, 3);
      ASSERT_TRUE(page) << page.error().full();
      for (auto& p : paths(*page)) seen.push_back(p);
      if (!page->next_cursor) break;
      EXPECT_EQ(*page->next_cursor, page->entries.back().path);
      cursor = page->next_cursor;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/m/a", "/m/b/", "/m/c", "/m/d"}));
    // The cursor is exclusive: the folder it names is left out and the page starts at the next
    // path.
    EXPECT_EQ(paths(*ls(f, "/m/", "/m/b/", 100)), (std::vector<std::string>{"/m/c", "/m/d"}));
    auto zero = ls(f, "/m/", std::nullopt, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().full(), "limit must be positive");
    // Totals come from the database, so a workspace without one lists the same entries but has
    // none to give.
    EXPECT_EQ(with_db, ls(f, "/m/")->totals.has_value());
  }
  auto f = fs({mount("m", "")}, false);
  EXPECT_EQ(vfs_kind(ls(f, "/nope/").error()), VfsError::Kind::OutsideWorkspace);
}

TEST_F(ListFixture, LiveScanLeavesOutTrashAndTheFolderMarker) {
  for (const char* k : {"data/", "data/a.txt", "data/d/", "data/d/e/f.txt", "data/d/.tavik-trash/1/x", "data/z",
                        "datax/no"})
    put(k);
  auto f = fs({mount("m", "data")}, false);
  auto all = scan(f, "/m/");
  ASSERT_TRUE(all) << all.error().full();
  EXPECT_EQ(all->source, ListSource::Live);
  // "data/" is the marker of the folder being scanned and is left out, while "data/d/" is an entry
  // inside it and stays. "datax/no" shows that the prefix ends at a slash.
  EXPECT_EQ(paths(*all), (std::vector<std::string>{"/m/a.txt", "/m/d/", "/m/d/e/f.txt", "/m/z"}));
  EXPECT_EQ(all->entries[2].name, "f.txt");
  EXPECT_EQ(all->entries[2].size, 2u);

  auto page = scan(f, "/m/", "/m/d/", 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(paths(*page), std::vector<std::string>{"/m/d/e/f.txt"});
  // "/m/z" still follows, so the page of one names its last entry as the next cursor.
  EXPECT_EQ(page->next_cursor, "/m/d/e/f.txt");

  // The folder is given without its closing slash and is still scanned as a folder, with its own
  // marker left out this time.
  auto sub = scan(f, "/m/d");
  EXPECT_EQ(paths(*sub), std::vector<std::string>{"/m/d/e/f.txt"});

  // The folder doesn't exist either, but the limit is what gets reported.
  auto zero = scan(f, "/m/missing/", std::nullopt, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().full(), "limit must be positive");

  // A bucket root mount lists from "/".
  auto whole = scan(fs({mount("r", "")}, false), "/r/");
  ASSERT_TRUE(whole) << whole.error().full();
  // Seven keys less the one in the trash leave six. From the bucket root "data/" is an ordinary
  // entry and is counted.
  EXPECT_EQ(whole->entries.size(), 6u);
}

TEST_F(ListFixture, ScanAnswersFromTheIndexOnceTheNamespaceIsKnown) {
  for (const char* k : {"data/a.txt", "data/d/f.txt"}) put(k);
  auto f = fs({mount("m", "data")}, true);

  // No namespace row yet: read live.
  auto first = scan(f, "/m/");
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->source, ListSource::Live);

  // This listing creates the namespace row, and from then on a scan is answered from the index
  // even though only one folder was stored.
  ASSERT_TRUE(ls(f, "/m/"));  // stores the top folder only
  put("data/new.txt");
  auto partial = scan(f, "/m/");
  ASSERT_TRUE(partial) << partial.error().full();
  EXPECT_EQ(partial->source, ListSource::Index);
  EXPECT_FALSE(partial->age) << "never fully indexed";
  // The index knows "d/" as an entry of the top folder but not what it holds, so "d/f.txt" is
  // missing, as is the new object. A partial index gives a partial answer.
  EXPECT_EQ(paths(*partial), (std::vector<std::string>{"/m/a.txt", "/m/d/"})) << "what the index holds";

  sql(fmt::format("UPDATE namespaces SET indexed_at = {}", store::now_seconds() - 9));
  auto aged = scan(f, "/m/", "/m/a.txt");
  ASSERT_TRUE(aged);
  // The cursor works on index rows as it does on live ones: the page starts after "/m/a.txt".
  EXPECT_EQ(paths(*aged), std::vector<std::string>{"/m/d/"});
  ASSERT_TRUE(aged->age);
  EXPECT_GE(*aged->age, 9);

  auto forced = scan(f, "/m/", std::nullopt, 100, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->source, ListSource::Live);
  EXPECT_EQ(paths(*forced), (std::vector<std::string>{"/m/a.txt", "/m/d/f.txt", "/m/new.txt"}));

  // A scan refuses a cursor that lies in no mount.
  auto bad = scan(f, "/m/", "/other/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(vfs_kind(bad.error()), VfsError::Kind::OutsideWorkspace);
}

// A page's rows as the reader hands them over, written out as entries.
struct RowRecorder final : workspace::PageRows {
  // Counts the calls as well as the folders, so that a reader handing over its totals twice would
  // be noticed.
  void totals(const workspace::ListingTotals& t) override { ++totals_calls, folders = t.folders.size(); }
  void row(const workspace::PageRow& r) override {
    Entry e;
    // Path and etag are copied into strings of their own, so the recorded rows stay valid after
    // the reader has moved on.
    e.path = std::string(r.path);
    e.is_dir = r.is_dir;
    e.size = r.size;
    e.modified = r.modified;
    if (r.etag) e.etag = std::string(*r.etag);
    rows.push_back(std::move(e));
  }
  int totals_calls = 0;
  std::size_t folders = 0;
  std::vector<Entry> rows;
};

// The same page with its rows handed to a recorder: where it streams, the
// rows are the entries the plain page holds, and cursor and totals agree.
void expect_same_when_streamed(const workspace::WorkspaceFs& f, const std::string& folder,
                               const std::optional<std::string>& cursor, std::size_t limit, const ListPage& plain,
                               bool streams) {
  // The recorder is shared with the listing; the pointer kept here lets the rows be checked once
  // the page is back.
  auto rec = std::make_shared<RowRecorder>();
  auto page = await([&f, folder, cursor, limit, rec]() {
    // Fresh is false because the comparison is about pages read from the index.
    return workspace::ops::list_live(f, parsed(folder), cursor, limit, false, rec);
  });
  ASSERT_TRUE(page) << page.error().full();
  EXPECT_EQ(page->next_cursor, plain.next_cursor);
  ASSERT_TRUE(page->totals);
  ASSERT_TRUE(plain.totals);
  EXPECT_EQ(page->totals->folders.size(), plain.totals->folders.size());
  EXPECT_EQ(page->totals->bytes, plain.totals->bytes);
  // When the page doesn't stream, the recorder must stay empty and the entries come back in the
  // page as usual, so a caller has to handle both forms.
  if (!streams) {
    EXPECT_FALSE(page->streamed);
    EXPECT_TRUE(rec->rows.empty());
    EXPECT_EQ(page->entries.size(), plain.entries.size());
    return;
  }
  ASSERT_TRUE(page->streamed);
  // Rows are handed over once: a streamed page has none among its entries, though its cursor and
  // totals are still filled in.
  EXPECT_TRUE(page->entries.empty());
  EXPECT_EQ(rec->totals_calls, 1);
  EXPECT_EQ(rec->folders, plain.totals->folders.size());
  ASSERT_EQ(rec->rows.size(), plain.entries.size());
  for (std::size_t i = 0; i < rec->rows.size(); ++i) {
    const Entry& a = rec->rows[i];
    const Entry& b = plain.entries[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.is_dir, b.is_dir) << a.path;
    EXPECT_EQ(a.size, b.size) << a.path;
    EXPECT_EQ(a.modified, b.modified) << a.path;
    EXPECT_EQ(a.etag, b.etag) << a.path;
  }
}

// The result is sorted because the comparison is about which folders have totals, not about their
// order.
std::vector<std::string> folder_totals_paths(const ListPage& p) {
  std::vector<std::string> out;
  if (p.totals)
    for (const auto& t : p.totals->folders) out.push_back(t.path);
  std::sort(out.begin(), out.end());
  return out;
}

// Pages read from the index come out as the whole folder sorted by path
// would, at every limit: a folder "b/" sorts after "b-x" and "b.txt" but
// before "b0". A folder holding a name beyond ASCII (KELVIN SIGN becomes
// "K") is read whole and sorted by its normalised paths.
TEST_F(ListFixture, IndexPagesKeepThePathOrderAtEveryLimit) {
  // The names sit around "/" in byte order, and "data/c" exists both as an object and as a folder.
  // "data//x" and the trash have no place in the listing and must not upset the page breaks
  // either.
  for (const char* k : {"data/b", "data/b-x", "data/b/in", "data/b.txt", "data/b0", "data/a", "data/c/", "data/c",
                        "data//x", "data/.tavik-trash/1/x", "data/w/J", "data/w/\xE2\x84\xAA", "data/w/L", "data/w/k/"})
    put(k);
  auto f = fs({mount("m", "data")}, true);
  for (const char* folder : {"/m/", "/m/w/"}) {
    SCOPED_TRACE(folder);
    auto live = ls(f, folder, std::nullopt, 1000, true);  // sorted in memory, and stored
    ASSERT_TRUE(live) << live.error().full();
    ASSERT_EQ(live->source, ListSource::Live);
    // Goes one past the number of entries, which covers a page that is exactly full and one with
    // room to spare.
    for (std::size_t limit = 1; limit <= live->entries.size() + 1; ++limit) {
      std::vector<std::string> seen;
      std::optional<std::string> cursor;
      // Allows one round more than there are entries, enough for limit 1 to reach the end; a
      // cursor that stood still would show up as repeated paths below.
      for (std::size_t i = 0; i <= live->entries.size(); ++i) {
        auto page = ls(f, folder, cursor, limit);
        ASSERT_TRUE(page) << page.error().full();
        EXPECT_EQ(page->source, ListSource::Index);
        EXPECT_EQ(folder_totals_paths(*page), folder_totals_paths(*live));
        // "/m/w/" holds a name beyond ASCII: its rows are read whole, never streamed.
        expect_same_when_streamed(f, folder, cursor, limit, *page, std::string(folder) == "/m/");
        for (auto& p : paths(*page)) seen.push_back(p);
        if (!page->next_cursor) break;
        cursor = page->next_cursor;
      }
      EXPECT_EQ(seen, paths(*live)) << "limit " << limit;
    }
  }
  // As stored, KELVIN SIGN starts with byte 0xE2 and would sort after "k/"; as "K" it belongs
  // between "J" and "L". Sorting by stored key would therefore put it on the wrong page.
  EXPECT_EQ(paths(*ls(f, "/m/w/")), (std::vector<std::string>{"/m/w/J", "/m/w/K", "/m/w/L", "/m/w/k/"}));
  EXPECT_EQ(paths(*ls(f, "/m/")),
            (std::vector<std::string>{"/m/a", "/m/b", "/m/b-x", "/m/b.txt", "/m/b/", "/m/b0", "/m/c", "/m/c/", "/m/w/"}));
  // A cursor before every path of the folder, and one after them all.
  EXPECT_EQ(paths(*ls(f, "/m/", "/a")).size(), 9u);
  // A listing compares its cursor as plain text, so it may lie outside the folder and even outside
  // every mount, where a scan would refuse it.
  EXPECT_TRUE(ls(f, "/m/", "/n")->entries.empty());
  expect_same_when_streamed(f, "/m/", "/a", 100, *ls(f, "/m/", "/a"), true);
  // Past the folder's end no rows are read.
  expect_same_when_streamed(f, "/m/", "/n", 100, *ls(f, "/m/", "/n"), false);
}

// A folder whose keys were stored decomposed is listed by its composed
// path, as stat and read reach it; the index keeps the stored spelling.
TEST_F(ListFixture, AComposedFolderListsItsDecomposedKeys) {
  // These keys spell the accented letter as "e" plus a combining accent (0xCC 0x81), while the
  // path asked for below uses the single composed character (0xC3 0xA9).
  for (const char* k : {"data/cafe\xCC\x81/menu.txt", "data/cafe\xCC\x81/the\xCC\x81/", "data/plain/a"}) put(k);
  auto f = fs({mount("m", "data")}, true);
  auto page = ls(f, "/m/caf\xC3\xA9/");
  ASSERT_TRUE(page) << page.error().full();
  // Names inside the folder come out composed as well, not just the folder's own part of the path.
  EXPECT_EQ(paths(*page), (std::vector<std::string>{"/m/caf\xC3\xA9/menu.txt", "/m/caf\xC3\xA9/th\xC3\xA9/"}));
  EXPECT_EQ(page->source, ListSource::Live);
  // The lookup uses the decomposed key, the one the listing has to be stored under; the composed
  // spelling matches no key in storage.
  auto stored = f.db.submit_read([key = workspace::storage_identity(f.mounts[0])](db::Connection& c) {
                      return store::db_cached_listing(c, key, "data/cafe\xCC\x81/");
                    }).wait();
  ASSERT_TRUE(stored && *stored && **stored);
  EXPECT_EQ((***stored).entries.size(), 2u);
  // A folder that is empty as spelt and has no other spelling stays empty.
  auto none = ls(f, "/m/caf\xC3\xA9s/");
  ASSERT_TRUE(none) << none.error().full();
  // Looking for another spelling and finding none is no error; the result is simply an empty page.
  EXPECT_TRUE(none->entries.empty());
}

// A key that names no workspace path ("a//b", "a/./b") is left out of a
// scan and counted; it no longer fails the scan as a whole.
TEST_F(ListFixture, ScanSkipsAndCountsKeysWithoutAWorkspacePath) {
  for (const char* k : {"data/a.txt", "data/d//b", "data/d/./c", "data/d/e", "data/.tavik-trash/1/x"}) put(k);
  auto f = fs({mount("m", "data")}, false);
  auto live = scan(f, "/m/", std::nullopt, 100, true);
  ASSERT_TRUE(live) << live.error().full();
  EXPECT_EQ(paths(*live), (std::vector<std::string>{"/m/a.txt", "/m/d/e"}));
  // The two counted keys are "data/d//b" and "data/d/./c". The trash key is left out as well but
  // isn't counted, since it is hidden on purpose.
  EXPECT_EQ(live->skipped, 2u);
}

}  // namespace
}  // namespace orvo::test
