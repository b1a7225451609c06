// The row model without a window: row texts, the filter and the order,
// the path helpers, the drop filter, the row list's sharing and the row
// cache's bound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/data.h"
#include "browser/model.h"
#include "browser/row_cache.h"
#include "format/format.h"
#include "search/fold.h"

namespace orvo::browser {
namespace {

// Builds an entry from its path alone; the name is what follows the last "/", or the whole path
// without one. "a/x.bin" gives "x.bin". The defaults stand for an empty file with no time.
Entry file(std::string path, std::uint64_t size = 0, std::optional<std::int64_t> modified = std::nullopt) {
  Entry e;
  e.path = std::move(path);
  // For an empty path size() - 1 wraps to the largest position, which rfind takes as "search
  // everything", so the name is simply empty.
  const auto slash = e.path.rfind('/', e.path.size() - 1);
  e.name = slash == std::string::npos ? e.path : e.path.substr(slash + 1);
  e.size = size;
  e.modified = modified;
  return e;
}

// Expects a path ending in "/". The last character is cut before file() runs, because a trailing
// slash would leave the name empty: "a/sub/" gets the name "sub", then its full path back.
Entry dir(std::string path) {
  Entry e = file(path.substr(0, path.size() - 1));
  e.path = std::move(path);
  e.is_dir = true;
  return e;
}

RowList list_of(const std::vector<Entry>& entries) {
  std::vector<RowHandle> rows;
  for (const auto& e : entries) rows.push_back(model::row_from_entry(e));
  return RowList::of(std::move(rows));
}

// The order holds indices into the row list, not rows, so it only makes sense together with the
// list it was computed from.
std::vector<std::string> names_in_order(const RowList& rows, const VisibleList& order) {
  std::vector<std::string> out;
  for (auto i : order) out.push_back(rows[i].name());
  return out;
}

TEST(BrowserModel, RowTexts) {
  struct Case {
    Entry entry;
    std::string size, kind;
  };
  // The unit is chosen before rounding: 1048575 bytes are still KB and print as 1024.0, one byte
  // more gives 1.0 MB. PB is the largest unit used here, so 2^60 prints as 1024.0 PB. The kind is
  // the text after the last dot with its case kept, so a trailing dot gives an empty kind, while
  // no dot at all gives the general file text.
  const Case cases[] = {
      {file("a/zero", 0), "0 B", "文件"},
      {file("a/x.bin", 1023), "1023 B", "bin"},
      {file("a/Report.PDF", 1024), "1.0 KB", "PDF"},
      {file("a/archive.tar.gz", 1048575), "1024.0 KB", "gz"},
      {file("a/a.b.c", 1048576), "1.0 MB", "c"},
      {file("a/.gitignore", 1572864), "1.5 MB", "gitignore"},
      {file("a/trailing.", 1ull << 60), "1024.0 PB", ""},
      {file("a/max", UINT64_MAX), "16384.0 PB", "文件"},
      {dir("a/sub/"), "", "文件夹"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.path);
    const RowHandle r = model::row_from_entry(c.entry);
    EXPECT_EQ(r->size_text(), c.size);
    EXPECT_EQ(r->kind_text(), c.kind);
    EXPECT_EQ(r->path(), c.entry.path);
    EXPECT_EQ(r->modified_text().empty(), !c.entry.modified.has_value());
    // Stops the test here on a wrong count, since front() on an empty list is undefined.
    ASSERT_EQ(r->drag_entries()->size(), 1u);
    EXPECT_EQ(r->drag_entries()->front().path, c.entry.path);
  }
  // The longest texts are kept whole, and a kind far into a long name is
  // still found.
  for (const std::int64_t t : {std::int64_t{-377'705'023'201}, std::int64_t{253'402'207'200}, std::int64_t{0}}) {
    Entry e = file("a/t.txt");
    e.modified = t;
    EXPECT_EQ(model::row_from_entry(e)->modified_text(), format::local_datetime(t));
  }
  // 70,000 characters is past 65,535, so an offset to the kind kept in 16 bits would wrap and show
  // the wrong text.
  const RowHandle far = model::row_from_entry(file("a/" + std::string(70'000, 'n') + ".Long"));
  EXPECT_EQ(far->kind_text(), "Long");
  // The longest folder-size text fits whole.
  const auto sized = data::rows_with_sizes(*data::rows_from_cached({dir("a/sub/")}),
                                           {{"a/sub/", {INT64_MAX, 1, 0}}}, false);
  // INT64_MAX is just under 2^63, and 2^63 / 2^50 is 8192.
  EXPECT_EQ((*sized)[0].size_text(), "约 8192.0 PB");
  // A copied row keeps its own lower-case name.
  const Row copy = *model::row_from_entry(file("a/UPPER.TXT"));
  // The row this was copied from is already gone, so a lower-case name that pointed into it would
  // dangle.
  EXPECT_EQ(Row(copy).name_lower(), "upper.txt");
  // Lower-casing is full Unicode, without folding: "ß" is kept, not "ss".
  EXPECT_EQ(model::row_from_entry(file("ÄÖÜ STRASSE.TXT"))->name_lower(), "äöü strasse.txt");
  EXPECT_EQ(model::row_from_entry(file("Straße"))->name_lower(), "straße");
  // A capital sigma at the end of a word becomes "ς", not "σ", so the result depends on the
  // neighbouring letters.
  EXPECT_EQ(model::row_from_entry(file("ΟΔΟΣ"))->name_lower(), "οδος");
  // Two bytes become three ("i" and a combining dot), so a lower-case name can be longer than the
  // original.
  EXPECT_EQ(search::lowercase("İ"), "i\xCC\x87");
}

TEST(BrowserModel, FilterAndInternalFolders) {
  const std::vector<Entry> entries = {file("x/.orvo/y.bin"), dir("x/.orvo/"),  file("x/.orvo2/y"),
                                      file("x/my.orvo"),     file("x/xAbCy"),  file("x/ab c"),
                                      file("x\\.orvo\\z"),   file("x/XABC")};
  const RowList rows = list_of(entries);
  // Three of the eight entries have a component that is exactly ".orvo" and drop out. The others
  // sort by lower-case name, which puts "XABC" before "xAbCy".
  EXPECT_EQ(names_in_order(rows, model::visible_order(rows, "", SortKey::Name, true, nullptr, false)),
            (std::vector<std::string>{"ab c", "my.orvo", "XABC", "xAbCy", "y"}));
  EXPECT_EQ(model::visible_order(rows, "", SortKey::Name, true, nullptr, true).size(), entries.size());
  // The match ignores case but not the space, so "ab c" stays out.
  EXPECT_EQ(names_in_order(rows, model::visible_order(rows, "abc", SortKey::Name, true, nullptr, false)),
            (std::vector<std::string>{"XABC", "xAbCy"}));
  EXPECT_TRUE(model::visible_order(rows, "nothing", SortKey::Name, true, nullptr, true).empty());

  struct Internal {
    const char* path;
    bool hidden;
  };
  // Only a whole component counts, with either separator and in this exact case; the empty
  // component in "a//b" is harmless.
  for (const auto& c : std::vector<Internal>{{"a/.orvo/x", true},
                                             {"a\\.orvo\\x", true},
                                             {".orvo", true},
                                             {".orvo/", true},
                                             {".orvo2/x", false},
                                             {"x.orvo", false},
                                             {"a/.Orvo/b", false},
                                             {"a//b", false}}) {
    EXPECT_EQ(model::has_internal_component(c.path), c.hidden) << c.path;
  }
}

TEST(BrowserModel, SortKeysBothWays) {
  const std::vector<Entry> entries = {
      file("d/c.txt", 5, 300), dir("d/b/"), file("d/B.txt", 7, std::nullopt), dir("d/A/"),
      file("d/readme", 7, 100), file("d/README", 1, 300),
  };
  const RowList rows = list_of(entries);
  struct Case {
    SortKey key;
    bool ascending;
    std::vector<std::string> names;
  };
  FolderSizeMap sizes = {{"d/b/", {-5, 0, 0}}, {"d/A/", {10, 1, 0}}};
  // Folders lead in both directions, so a descending order is not the ascending one reversed. Ties
  // do reverse: "README" and "readme" are equal in lower case, and their paths decide.
  const Case cases[] = {
      {SortKey::Name, true, {"A", "b", "B.txt", "c.txt", "README", "readme"}},
      {SortKey::Name, false, {"b", "A", "readme", "README", "c.txt", "B.txt"}},
      // A folder total of -5 counts as 0; equal sizes go by path.
      {SortKey::Size, true, {"b", "A", "README", "c.txt", "B.txt", "readme"}},
      {SortKey::Size, false, {"A", "b", "readme", "B.txt", "c.txt", "README"}},
      // No time sorts first; folders come first both ways.
      {SortKey::Modified, true, {"A", "b", "B.txt", "readme", "README", "c.txt"}},
      {SortKey::Modified, false, {"b", "A", "c.txt", "README", "readme", "B.txt"}},
  };
  for (const auto& c : cases) {
    // Doubling the key leaves the lowest bit for the direction, so each case gets its own number.
    SCOPED_TRACE(static_cast<int>(c.key) * 2 + c.ascending);
    EXPECT_EQ(names_in_order(rows, model::visible_order(rows, "", c.key, c.ascending, &sizes, false)), c.names);
    // The comparator alone agrees with the order.
    const auto order = model::visible_order(rows, "", c.key, c.ascending, &sizes, false);
    const model::CompareRows less{rows, c.key, c.ascending, &sizes};
    // Neighbours must be strictly less, which fails if the comparator calls two different rows
    // equal.
    for (std::size_t k = 1; k < order.size(); ++k) EXPECT_TRUE(less(order[k - 1], order[k]));
  }
  // An empty size map: every folder's own entry size (0) counts.
  FolderSizeMap none;
  // Both folders now tie at 0, so the path decides and "b" comes before "A" when descending.
  EXPECT_EQ(names_in_order(rows, model::visible_order(rows, "", SortKey::Size, false, &none, false)),
            (std::vector<std::string>{"b", "A", "readme", "B.txt", "c.txt", "README"}));
}

TEST(BrowserModel, ParentPrefixKeepsEmptySegments) {
  // The results fit one rule: drop a single trailing "/", then keep everything up to the last one
  // left. "a/b//" becomes "a/b/" and stays so. Nothing is normalized, not even "..".
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "a/b/"}, {"a/b/", "a/"}, {"a/", ""},   {"a", ""},      {"", ""},
      {"a/b//", "a/b/"},     {"a//", "a/"},  {"a//b", "a//"}, {"/", ""}, {"a/../b", "a/../"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(model::parent_prefix(path), parent) << path;
}

TEST(BrowserModel, MovableEntries) {
  auto paths = [](const std::vector<Entry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.path);
    return out;
  };
  // "a/b.txt" already travels with "a/", so it is not moved a second time.
  EXPECT_EQ(paths(operations::movable_entries({dir("a/"), file("a/b.txt")}, "c/")), (std::vector<std::string>{"a/"}));
  EXPECT_TRUE(operations::movable_entries({dir("a/")}, "a/b/").empty());
  EXPECT_TRUE(operations::movable_entries({dir("a/")}, "a/").empty());
  EXPECT_TRUE(operations::movable_entries({file("c/d.txt")}, "c/").empty());
  // An empty target is the top level, where "e/" already lies.
  EXPECT_EQ(paths(operations::movable_entries({file("c/d.txt"), dir("e/")}, "")), (std::vector<std::string>{"c/d.txt"}));
}

TEST(BrowserModel, RowListCopiesNeverSeeLaterAppends) {
  std::vector<RowHandle> first;
  for (int i = 0; i < 5000; ++i) first.push_back(model::row_from_entry(file("f/" + std::to_string(i))));
  RowList a;
  a.append(first);
  const RowList snapshot = a;
  // Two lists grown from one copy write their own slots.
  RowList b = a;
  // Both lists now write index 5000 after the same 5000 rows. With a shared slot the second write
  // would replace "a" by "b".
  a.push_back(model::row_from_entry(file("f/a")));
  b.push_back(model::row_from_entry(file("f/b")));
  EXPECT_EQ(snapshot.size(), 5000u);
  EXPECT_EQ(a[5000].name(), "a");
  EXPECT_EQ(b[5000].name(), "b");
  EXPECT_EQ(a[4999].name(), "4999");
  // A list made to measure grows by copying its last segment.
  RowList exact = RowList::of(first);
  exact.push_back(model::row_from_entry(file("f/c")));
  EXPECT_EQ(exact.size(), 5001u);
  EXPECT_EQ(exact[5000].name(), "c");
  EXPECT_EQ(exact[4096].name(), "4096");
}

// All n handles refer to one row, which is enough because the cache test looks only at list sizes.
SharedRows rows_of(std::size_t n) {
  std::vector<RowHandle> rows(n, model::row_from_entry(file("x")));
  return std::make_shared<const RowList>(RowList::of(std::move(rows)));
}

TEST(BrowserModel, RowCacheEvictsLeastRecentlyUsed) {
  RowCache cache;
  cache.row_limit = 100;  // the 2,000,000 of the program, scaled down
  // 40 + 30 + 30 is exactly 100, and a total equal to the limit evicts nothing.
  cache.insert("a/", rows_of(40));
  cache.insert("b/", rows_of(30));
  cache.insert("c/", rows_of(30));
  ASSERT_TRUE(cache.get("a/"));  // a/ is now the most recent
  EXPECT_EQ(cache.total_rows(), 100u);
  // The total would be 110. "b/" has gone unused the longest, since get() renewed "a/", and
  // dropping its 30 rows leaves 80.
  cache.insert("d/", rows_of(10));
  EXPECT_FALSE(cache.contains("b/"));
  EXPECT_TRUE(cache.contains("a/") && cache.contains("c/") && cache.contains("d/"));
  EXPECT_EQ(cache.total_rows(), 80u);
  // Re-inserting a folder replaces its count.
  cache.insert("d/", rows_of(5));
  // 80 - 10 + 5; adding without subtracting the old count would give 85.
  EXPECT_EQ(cache.total_rows(), 75u);
  // A folder larger than the bound evicts all others and stays alone.
  cache.insert("big/", rows_of(150));
  EXPECT_EQ(cache.folders(), 1u);
  EXPECT_TRUE(cache.contains("big/"));
  EXPECT_EQ(cache.total_rows(), 150u);
  const auto counter = cache.access_counter();
  cache.clear();
  EXPECT_EQ(cache.total_rows(), 0u);
  // Clearing drops the rows but does not restart the access counter.
  EXPECT_EQ(cache.access_counter(), counter);
  // The lowered limit belongs to this one cache; the constant is unchanged.
  EXPECT_EQ(RowCache::kRowLimit, 2'000'000u);
  cache.remove("missing/");
  EXPECT_FALSE(cache.get("big/"));
}

}  // namespace
}  // namespace orvo::browser
