// Row operations, the write side, the listing cache and folder totals, on a
// real database file.

#include <gtest/gtest.h>

#include <cstdlib>

#include "entry/keys.h"
#include "store/listing.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/totals.h"
#include "store/write.h"
#include "support/store_fixture.h"

namespace orvo::store {
namespace {

using test::ok;
using test::scalar;
using test::Totals;
using test::totals_of;

TEST(StorePaths, SplitChildParentAndRangeKeepEveryKeyApart) {
  // A path without a split has nullopt here, which differs from a split into two empty strings: ""
  // gives no split, while "/" gives an empty parent and an empty name.
  struct Case {
    const char* path;
    std::optional<std::pair<const char*, const char*>> split;
  };
  const Case cases[] = {
      {"", std::nullopt},         {"a/b/c.txt", {{"a/b/", "c.txt"}}}, {"a/b/", {{"a/", "b"}}},
      {"c", {{"", "c"}}},         {"a//b", {{"a//", "b"}}},          {"a/", {{"", "a"}}},
      // A doubled slash is a folder with an empty name, not the folder a/.
      {"a//", {{"a/", ""}}},      {"/", {{"", ""}}},
  };
  // The split drops one trailing slash and then cuts after the last slash that is left. "a/b/"
  // becomes "a/b" and cuts into "a/" and "b"; "a//" becomes "a/" and cuts into "a/" and an empty
  // name.
  for (const auto& c : cases) {
    auto s = split_path(c.path);
    // This has to be an ASSERT, because the lines below read c.split once s holds a value. For the
    // empty path both are nullopt and the loop moves on, as there is nothing to join.
    ASSERT_EQ(s.has_value(), c.split.has_value()) << c.path;
    if (!s) continue;
    EXPECT_EQ(s->parent, c.split->first) << c.path;
    EXPECT_EQ(s->name, c.split->second) << c.path;
    // Splitting and joining gives the path back.
    EXPECT_EQ(child_path(s->parent, s->name, std::string_view(c.path).ends_with('/')), c.path);
  }
  EXPECT_EQ(child_path("a/", "b", true), "a/b/");
  EXPECT_EQ(child_path("", "x.txt", false), "x.txt");
  EXPECT_EQ(parent_path("a/b.txt"), "a/");
  EXPECT_EQ(parent_path("a"), "");
  EXPECT_EQ(parent_path(""), std::nullopt);
  // '0' is the byte right after '/', so the half-open range from "photos/" to "photos0" holds
  // exactly the strings that begin with "photos/".
  EXPECT_EQ(prefix_end("photos/"), "photos0");
  // An empty segment between two slashes is kept, but the trailing slash adds none. Dropping the
  // inner one would make a//b/ and a/b/ the same folder.
  EXPECT_EQ(folder_segments("a//b/"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(paths_json({}), "[]");
  EXPECT_EQ(paths_json({""}), "[\"\"]");
  EXPECT_EQ(paths_json({"a\"b", "c\\d", "t\tx", "\x7f", "\xc2\x85", "é"}),
            "[\"a\\\"b\",\"c\\\\d\",\"t\\u0009x\",\"\\u007f\",\"\\u0085\",\"é\"]");
  // The newline turns into two characters, a backslash and an n.
  EXPECT_EQ(one_line("e\nr\nb"), "e\\nr\\nb");
}

// One rule for the folder key of a key, the typed form built on it, and the
// folder a name is made as.
TEST(StorePaths, FolderKeysOfKeysAndOfTypedText) {
  struct Case {
    const char* in;
    const char* key;    // folder_key
    const char* typed;  // typed_folder_key
    const char* named;  // entry::named_folder_key
  };
  const Case cases[] = {
      {"", "", "", "/"},
      {"/", "/", "", "/"},
      {"docs", "docs/", "docs/", "docs/"},
      {"docs/", "docs/", "docs/", "docs/"},
      // A key's own trailing "/"s are its empty folders; typed or named, they
      // are not.
      {"docs//", "docs//", "docs/", "docs/"},
      {"a//b", "a//b/", "a//b/", "a//b/"},
      {"a//b//", "a//b//", "a//b/", "a//b/"},
      {"//lead", "//lead/", "lead/", "//lead/"},
      {" /docs/sub// ", " /docs/sub// /", "docs/sub/", " /docs/sub// /"},
      {"\u3000docs/\t", "\u3000docs/\t/", "docs/", "\u3000docs/\t/"},
      // Unicode names keep their spelling: no form is preferred.
      {"cafe\xCC\x81", "cafe\xCC\x81/", "cafe\xCC\x81/", "cafe\xCC\x81/"},
      {"caf\xC3\xA9/", "caf\xC3\xA9/", "caf\xC3\xA9/", "caf\xC3\xA9/"},
  };
  // folder_key adds a slash only where the key does not end in one, so "docs//" stays whole. The
  // typed form also trims outer blanks, U+3000 among them, and outer slashes: "//lead" gives
  // "lead/". The named form folds trailing slashes into one and leaves the front alone, which is
  // why "" and "/" both give "/" there but "" when typed.
  for (const auto& c : cases) {
    EXPECT_EQ(folder_key(c.in), c.key) << '"' << c.in << '"';
    EXPECT_EQ(typed_folder_key(c.in), c.typed) << '"' << c.in << '"';
    EXPECT_EQ(entry::named_folder_key(c.in), c.named) << '"' << c.in << '"';
  }
  // "a//b" is the file "b" in the folder "a//".
  EXPECT_EQ(split_file("a//b").parent, folder_key("a//"));
}

TEST(StoreRows, NamespacesFoldersAndObjects) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "endpoint\nregion\nbucket\nroot"));
  // Asking for the same key again must give the id already made; the row count below shows that no
  // second row appeared.
  EXPECT_EQ(ok(namespace_id(c, "endpoint\nregion\nbucket\nroot")), ns);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM namespaces"), 1);
  EXPECT_EQ(ok(lookup_namespace_id(c, "other")), std::nullopt);
  EXPECT_EQ(ok(namespace_gen(c, ns)), 0);
  // An unknown id is an error here, whereas lookup_namespace_id answers an unknown key with
  // nullopt.
  EXPECT_EQ(namespace_gen(c, 999).error().full(), "reading the namespace generation: query returned no rows");

  DirCache cache;
  const auto d = ok(upsert_dir(c, cache, ns, "a/", 10, 0));
  // The repeat passes 99 as its time, yet last_used keeps the 10 of the first call, so a repeated
  // upsert through the same cache does not refresh the row.
  EXPECT_EQ(ok(upsert_dir(c, cache, ns, "a/", 99, 0)), d);
  EXPECT_EQ(scalar(c, "SELECT last_used FROM dirs WHERE path = 'a/'"), 10);
  EXPECT_EQ(require_dir_id(c, ns, "a/b/").error().full(), "directory a/b/ is missing");

  auto file = ok(upsert_object(c, d, "f", false, 30, 5, 0));
  ASSERT_TRUE(file.inserted_id);
  EXPECT_EQ(file.delta.bytes, 30);
  EXPECT_EQ(file.delta.files, 1);
  // For an existing row the delta is new minus old, 20 - 30 = -10, and inserted_id stays unset.
  // The missing date replaces the stored 5 with NULL instead of keeping it.
  auto smaller = ok(upsert_object(c, d, "f", false, 20, std::nullopt, 0));
  EXPECT_FALSE(smaller.inserted_id);
  EXPECT_EQ(smaller.delta.bytes, -10);
  EXPECT_EQ(scalar(c, "SELECT modified IS NULL FROM objects WHERE name = 'f'"), 1);
  // The folder "f" lives beside the file "f" as a row of its own. Its size of 77 adds nothing to
  // the bytes, and for the same reason the later change to 5 gives a zero delta.
  auto folder = ok(upsert_object(c, d, "f", true, 77, std::nullopt, 0));
  EXPECT_EQ(folder.delta.folders, 1);
  EXPECT_EQ(folder.delta.bytes, 0);
  EXPECT_TRUE(ok(upsert_object(c, d, "f", true, 5, std::nullopt, 0)).delta.zero());

  DirCache root_cache;
  // The top of a namespace is a folder row with an empty path, so a name at the top has a parent
  // like any other.
  const auto root = ok(upsert_dir(c, root_cache, ns, "", 1, 0));
  ok(upsert_object(c, root, "docs", true, 0, std::nullopt, 0));
  // The trailing slash picks the kind: "docs/" finds the folder, and "docs" finds nothing because
  // no file has that name. Likewise "a/f" below must give the file's id, although a folder "f"
  // sits in the same place.
  EXPECT_TRUE(ok(find_object(c, ns, "docs/")));
  EXPECT_FALSE(ok(find_object(c, ns, "docs")));
  auto found = ok(find_object(c, ns, "a/f"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, *file.inserted_id);
  EXPECT_EQ(found->dir, d);
}

TEST(StoreWrite, FilesFoldersAndDeletesKeepTotalsAndTellTheNameIndex) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  test::NameSpy spy(ns);

  ok(upsert_entry(c, ns, {{"a/b/c.txt", 10, 100}}, 1000));
  // Totals read as bytes, files, folders, and cover the whole subtree without the folder itself.
  // One key makes its missing parents, so the root counts a and a/b, a/ counts only b, and a/b/
  // counts no folder.
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{10, 1, 2}));
  EXPECT_EQ(totals_of(c, ns, "a/"), (Totals{10, 1, 1}));
  EXPECT_EQ(totals_of(c, ns, "a/b/"), (Totals{10, 1, 0}));
  EXPECT_EQ(scalar(c, "SELECT totals_stamp FROM namespaces"), 3);
  auto batches = spy.batches();
  // One write makes one batch, with the new names from the top folder down to the file. The ASSERT
  // guards the index into the batches below.
  ASSERT_EQ(batches.size(), 1u);
  std::vector<std::string> names;
  for (const auto& a : batches[0].added) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c.txt"}));

  // Rewritten smaller: the totals follow, no new name.
  ok(upsert_entry(c, ns, {{"a/b/c.txt", 4, 200}, {"skipped/", 5, 0}, {"", 5, 0}}, 1001));
  // The key that ends in a slash and the empty key are passed over without an error: their sizes
  // of 5 are missing from the bytes, and neither the file nor the folder count moved.
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{4, 1, 2}));
  EXPECT_EQ(scalar(c, "SELECT modified FROM objects WHERE name = 'c.txt'"), 200);
  EXPECT_EQ(spy.batches().size(), 1u);

  ok(upsert_entry(c, ns, {{"x.txt", 1, 0}}, 1002));
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{5, 2, 2}));

  // None of these three names a folder to make: "x" has no slash, and the other two have no name.
  // "x/y/" then makes x and x/y, which takes the folder count from 2 to 4. A folder made for "/"
  // would show up as a fifth.
  for (const char* nothing : {"x", "/", ""}) ok(upsert_entries(c, ns, nothing, 1003));
  ok(upsert_entries(c, ns, "x/y/", 1003));
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{5, 2, 4}));

  // Deleting what the index does not hold is fine and tells nobody.
  const auto before = spy.batches().size();
  ok(delete_entries(c, ns, {{"nope.txt", false}, {"a/b/none", false}}));
  EXPECT_EQ(spy.batches().size(), before);

  ok(delete_entries(c, ns, {{"a", true}}));  // a folder item without its slash
  // The whole subtree of a/ went: 5 - 4 = 1 byte, one file fewer, and 4 - 2 folders, leaving x and
  // x/y.
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{1, 1, 2}));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE path LIKE 'a/%'"), 0);
  auto last = spy.batches().back();
  EXPECT_TRUE(last.added.empty());
  // The three ids are those of a, b and c.txt, so rows below the deleted folder are reported too,
  // not just the item that was named.
  EXPECT_EQ(last.removed.size(), 3u);
}

// The date is fixed, so two entries of one name differ only in the size and ETag a test gives. The
// path is the bare name; the folder passed to save_listing supplies the rest, as the "p/sub/" read
// back further down shows.
Entry file(std::string name, std::uint64_t size, std::optional<std::string> etag = std::nullopt) {
  Entry e;
  e.name = name;
  e.path = name;
  e.size = size;
  e.modified = 7;
  e.etag = std::move(etag);
  return e;
}
Entry folder(std::string name) {
  Entry e;
  e.name = name;
  e.path = name + "/";
  e.is_dir = true;
  return e;
}

// A folder too big to cache stores nothing and leaves what was there.
TEST(StoreListing, OverTheLimitChangesNothing) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  ok(save_listing(c, ns, "p/", {file("kept", 4)}, 500));
  const auto objects = scalar(c, "SELECT count(*) FROM objects");
  const auto stamp = scalar(c, "SELECT totals_stamp FROM namespaces");

  // One entry over the limit. All of them share the name "x", so if they reached the table the
  // save would fail on the duplicate; that it succeeds means the size is checked first.
  std::vector<Entry> huge(kMaxCachedListing + 1, file("x", 1));
  auto n = ok(save_listing(c, ns, "p/", huge, 600));
  EXPECT_EQ(n.inserted + n.updated + n.unchanged + n.deleted, 0u);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects"), objects);
  EXPECT_EQ(scalar(c, "SELECT totals_stamp FROM namespaces"), stamp);
  // The old time stays with the old rows. Moving it to 600 would pass off the earlier listing as a
  // fresh one.
  EXPECT_EQ(scalar(c, "SELECT listed_at FROM dirs WHERE path = 'p/'"), 500);
}

TEST(StoreListing, SavesCountsTotalsAndReadsBack) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  test::NameSpy spy(ns);

  auto n = ok(save_listing(c, ns, "p/", {file("one", 10), file("two", 20), folder("sub")}, 500));
  EXPECT_EQ(n.inserted, 3u);
  EXPECT_EQ(totals_of(c, ns, "p/"), (Totals{30, 2, 1}));
  // The root has one folder more than p/ because it also counts p/ itself.
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{30, 2, 2}));
  auto cached = ok(cached_listing(c, ns, "p/"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->listed_at, 500);
  ASSERT_EQ(cached->entries.size(), 3u);
  // The folder comes after both files, although by name "sub" would stand between "one" and "two".
  EXPECT_EQ(cached->entries[2].path, "p/sub/");
  EXPECT_FALSE(ok(cached_listing(c, ns, "p/sub/")));  // known, never listed

  const auto stamp = scalar(c, "SELECT totals_stamp FROM namespaces");
  n = ok(save_listing(c, ns, "p/", {file("one", 10), file("two", 20), folder("sub")}, 600));
  EXPECT_EQ(n.unchanged, 3u);
  // An equal stamp means an identical listing leaves the totals alone; the only thing that moves
  // is listed_at, checked next.
  EXPECT_EQ(scalar(c, "SELECT totals_stamp FROM namespaces"), stamp);
  EXPECT_EQ(scalar(c, "SELECT listed_at FROM dirs WHERE path = 'p/'"), 600);

  // A new ETag alone is an update without totals; growth moves every ancestor.
  n = ok(save_listing(c, ns, "p/", {file("one", 10, "e1"), file("two", 25), folder("sub")}, 700));
  EXPECT_EQ(n.updated, 2u);
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{35, 2, 2}));

  // A file that became a folder: one inserted, one deleted.
  ok(save_listing(c, ns, "p/sub/", {file("deep", 3)}, 710));
  n = ok(save_listing(c, ns, "p/", {folder("one"), file("two", 25), folder("sub")}, 720));
  EXPECT_EQ(n.inserted, 1u);
  EXPECT_EQ(n.deleted, 1u);
  // The file "one" took its 10 bytes with it, which leaves 25 for "two" and 3 for "deep", and two
  // folders, "one" and "sub".
  EXPECT_EQ(totals_of(c, ns, "p/"), (Totals{28, 2, 2}));

  // The subfolder vanished: its subtree goes, every id to the name index.
  const auto deep_id = scalar(c, "SELECT id FROM objects WHERE name = 'deep'");
  n = ok(save_listing(c, ns, "p/", {folder("one"), file("two", 25)}, 730));
  // The count covers rows of the listed folder itself, so "sub" is one deletion and "deep" below
  // it is not counted. The totals do lose its 3 bytes: 28 - 3 = 25.
  EXPECT_EQ(n.deleted, 1u);
  EXPECT_EQ(totals_of(c, ns, "p/"), (Totals{25, 1, 1}));
  const auto removed = spy.batches().back().removed;
  EXPECT_NE(std::find(removed.begin(), removed.end(), deep_id), removed.end());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dirs WHERE path = 'p/sub/'"), 0);

  n = ok(save_listing(c, ns, "p/", {}, 740));
  EXPECT_EQ(n.deleted, 2u);
  // Emptying p/ does not remove p/ itself, which the root still counts as a folder. A listing with
  // no entries is a cached result, unlike the nullopt of a folder that was not listed.
  EXPECT_EQ(totals_of(c, ns, ""), (Totals{0, 0, 1}));
  EXPECT_TRUE(ok(cached_listing(c, ns, "p/"))->entries.empty());

  // Sizes beyond the signed range are clamped; a negative stored size reads 0.
  ok(save_listing(c, ns, "", {file("huge", UINT64_MAX), file("neg", 1)}, 750));
  // file() takes an unsigned size, so a negative one has to be put in the row with SQL.
  ok(c.exec("UPDATE objects SET size = -5 WHERE name = 'neg'"));
  auto root = ok(cached_listing(c, ns, ""));
  ASSERT_TRUE(root);
  for (const auto& e : root->entries) {
    if (e.name == "huge") EXPECT_EQ(e.size, static_cast<std::uint64_t>(INT64_MAX));
    if (e.name == "neg") EXPECT_EQ(e.size, 0u);
  }
}

// The stored rows are matched in (name, kind) order, so a listing in any
// order, a file and a folder of one name, bytes above ASCII and an empty
// ETag against none must each find their own row.
TEST(StoreListing, MatchesEachEntryToItsRowWhateverTheListingOrder) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  // The names stress the order: "B" sorts before "a" by bytes, "a" is the start of "a b", the
  // bytes of é lie above "~", and "x" is there as a file and as a folder.
  const std::vector<Entry> first = {file("b", 1),   folder("x"),     file("x", 2), file("\xc3\xa9", 3),
                                           file("B", 4),   file("a b", 5),  file("a", 6, "e"), file("~", 8)};
  EXPECT_EQ(ok(save_listing(c, ns, "p/", first, 1)).inserted, first.size());
  std::vector<Entry> second(first.rbegin(), first.rend());
  std::erase_if(second, [](const Entry& e) { return e.name == "B"; });
  for (auto& e : second) {
    if (e.name == "x" && !e.is_dir) e.size = 7;
    if (e.name == "~") e.etag = "";
  }
  second.push_back(file("c", 9));
  const auto n = ok(save_listing(c, ns, "p/", second, 2));
  EXPECT_EQ(n.inserted, 1u);
  EXPECT_EQ(n.updated, 2u);  // x grew; "~" went from no ETag to an empty one
  EXPECT_EQ(n.deleted, 1u);
  // Unchanged are b, the folder x, é, "a b" and a. With c inserted and x and "~" updated, that
  // makes the eight entries of the second listing.
  EXPECT_EQ(n.unchanged, 5u);
  EXPECT_EQ(totals_of(c, ns, "p/"), (Totals{1 + 7 + 3 + 5 + 6 + 8 + 9, 7, 1}));
  EXPECT_EQ(scalar(c, "SELECT size FROM objects WHERE name = 'x' AND is_dir = 0"), 7);
  // In SQL, NULL = '' is not true, so a 1 proves that an empty string was stored and not NULL.
  EXPECT_EQ(scalar(c, "SELECT etag = '' FROM objects WHERE name = '~'"), 1);
  // Saved again as it stands, in yet another order: nothing changes.
  std::sort(second.begin(), second.end(), [](const auto& l, const auto& r) { return l.size > r.size; });
  EXPECT_EQ(ok(save_listing(c, ns, "p/", second, 3)).unchanged, second.size());
}

TEST(StoreListing, TraceLineOnlyWhenTheSwitchIsExactlyOne) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  for (const char* v : {"true", "yes", "2"}) {
    // The value changes between saves of one process and the "1" further down still takes effect,
    // so a save must not hold on to a value read earlier.
    setenv("ORVO_LIST_TRACE", v, 1);
    testing::internal::CaptureStderr();
    ok(save_listing(c, ns, "a/", {file("x", 1)}, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v;
  }
  setenv("ORVO_LIST_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  ok(save_listing(c, ns, "a/", {file("x", 1), file("y", 2)}, 2));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "save_listing a/: inserted=1 updated=0 deleted=0 unchanged=1\n");
  // The environment belongs to the process; left set, the switch would make saves in later tests
  // write to stderr.
  unsetenv("ORVO_LIST_TRACE");
}

TEST(StoreListing, AFailedSaveLeavesEverythingAsItWasAndTellsNobody) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  ok(save_listing(c, ns, "a/", {file("x", 1)}, 1));
  // The spy is made after the first save, so a batch seen at the end could come only from the
  // failing one.
  test::NameSpy spy(ns);
  const auto before = test::dump(c);
  setenv("ORVO_LIST_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  // The same key twice fails at the second one, after other rows changed.
  auto r = save_listing(c, ns, "a/b/", {file("new", 5), file("dup", 1), file("dup", 2)}, 2);
  // The switch is on, so the silence shows that a save that fails writes no trace line either.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("ORVO_LIST_TRACE");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full().find("UNIQUE constraint failed"), std::string::npos) << r.error().full();
  EXPECT_EQ(test::dump(c), before);
  EXPECT_TRUE(spy.batches().empty());
  // Autocommit means that no transaction is left open; otherwise later writes on this connection
  // would land inside the failed one.
  EXPECT_TRUE(c.autocommit());
}

TEST(StoreTotals, ReportsFlagsStatusAndStaleMarks) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  // An unknown folder gives zeros and no children, while an unknown namespace, tried with 42
  // below, is an error.
  auto empty = ok(folder_totals(c, ns, "none/", {}));
  EXPECT_EQ(empty.bytes + empty.files + empty.folders, 0);
  EXPECT_TRUE(empty.children.empty());

  ok(upsert_entry(c, ns, {{"q\"x/f", 3, 0}, {"t\tb/g", 4, 0}, {"plain/h", 5, 0}}, 1));
  auto report = ok(folder_totals(c, ns, "", {"q\"x/", "t\tb/", "missing/", "q\"x/"}));
  EXPECT_EQ(report.bytes, 12);
  EXPECT_EQ(report.folders, 3);
  // Of the four folders asked for, the missing one is left out and the repeated one comes back
  // once. plain/ was not asked for, but its 5 bytes are still part of the 12.
  EXPECT_EQ(report.children.size(), 2u);
  EXPECT_FALSE(report.pending);
  // A row in totals_rebuild is what turns pending on, and it can be true together with
  // totals_exact. The SQL writes namespace 1 directly, so it relies on the single namespace of a
  // fresh store having that id.
  ok(c.exec("UPDATE namespaces SET totals_exact = 1; INSERT INTO totals_rebuild (ns, phase) VALUES (1, 1)"));
  report = ok(folder_totals(c, ns, "", {}));
  EXPECT_TRUE(report.totals_exact);
  EXPECT_TRUE(report.pending);
  EXPECT_EQ(folder_totals(c, 42, "", {}).error().full(), "reading totals_exact: query returned no rows");

  auto status = ok(index_status(c, ns));
  EXPECT_FALSE(status.run);
  // Without a run the rows are counted, three files and three folders. With one, the run's own
  // figure of 77 is given instead, though the table still holds six rows.
  EXPECT_EQ(status.objects, 6);
  ok(c.exec("INSERT INTO index_runs (ns, gen, started_at, objects) VALUES (1, 1, 5, 77);"
            "INSERT INTO index_shards (ns, shard) VALUES (1, 0), (1, 1);"
            "UPDATE index_shards SET done = 1 WHERE shard = 1"));
  status = ok(index_status(c, ns));
  ASSERT_TRUE(status.run);
  EXPECT_EQ(status.objects, 77);
  // Two shards were added and one was marked done, so one is pending.
  EXPECT_EQ(status.run->pending_shards, 1);

  // Never indexed gets the stamp; a later stamp comes down; an older one stays.
  ok(lower_indexed_at(c, ns, 150'000));
  EXPECT_EQ(scalar(c, "SELECT indexed_at FROM namespaces"), 150'000 - 21'600);
  ok(c.exec("UPDATE namespaces SET indexed_at = 90000"));
  // The comparison uses the lowered stamp, not the time passed in: 90'000 is below 100'000 but
  // above 100'000 - 21'600 = 78'400, so it comes down. The next call gives 178'400, which is later
  // than 78'400 and changes nothing.
  ok(lower_indexed_at(c, ns, 100'000));
  EXPECT_EQ(scalar(c, "SELECT indexed_at FROM namespaces"), 100'000 - 21'600);
  ok(lower_indexed_at(c, ns, 200'000));
  EXPECT_EQ(scalar(c, "SELECT indexed_at FROM namespaces"), 100'000 - 21'600);
  // Subtracting 21'600 here would pass the lowest 64-bit value, so the result stops at INT64_MIN
  // instead of wrapping round to a late time.
  ok(lower_indexed_at(c, ns, INT64_MIN + 5));
  EXPECT_EQ(scalar(c, "SELECT indexed_at FROM namespaces"), INT64_MIN);
}

}  // namespace
}  // namespace orvo::store
