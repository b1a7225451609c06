// The index's answers to the workspace on a real metadata database file:
// index state, generation, totals and cached listings, glob pages and folder
// scan pages (checked against a plain sort of every row), and hit rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "store/paths.h"
#include "store/query.h"
#include "support/store_fixture.h"
#include "workspace/glob.h"
#include "workspace/search.h"
#include "workspace/workspace_fs.h"

namespace orvo::test {
namespace {

namespace q = store;

constexpr std::string_view kTrash = ".tavik-trash";

// Adds the namespace row when the key has none yet, which is what moves the index state from
// "missing" to "partial" in the first test below.
std::int64_t make_ns(db::Connection& c, const std::string& key) { return ok(store::namespace_id(c, key)); }

// The id is read back with a SELECT because an insert that hits an existing row does nothing, and
// the last insert id would then belong to some other row.
std::int64_t dir_row(db::Connection& c, std::int64_t ns, const std::string& path) {
  auto ins = c.prepare("INSERT INTO dirs (ns, path, last_used) VALUES (?1, ?2, 0) ON CONFLICT(ns, path) DO NOTHING");
  ok(ins->bind_all(ns, path).run());
  auto st = c.prepare("SELECT id FROM dirs WHERE ns = ?1 AND path = ?2");
  st->bind_all(ns, path);
  EXPECT_TRUE(*st->step());
  return st->int64(0);
}

// One index row for `key` (a folder when it ends in "/"), with its parent
// folder's row, and the folder's own row for a folder.
std::int64_t add(db::Connection& c, std::int64_t ns, const std::string& key, std::int64_t size = 1) {
  auto split = store::split_path(key);
  EXPECT_TRUE(split) << key;
  const bool is_dir = key.ends_with('/');
  // The parent's row has to exist first, since the object row refers to it by id. For "b/d/e.md"
  // that parent is "b/d/"; for the folder key "b/d/" it is "b/".
  const std::int64_t dir = dir_row(c, ns, split->parent);
  if (is_dir) dir_row(c, ns, key);
  // Modified time 7 and etag 'e' are the same for every row, and the size test further down checks
  // that both come through.
  auto st = c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, etag) VALUES (?1, ?2, ?3, ?4, 7, 'e')");
  ok(st->bind_all(dir, split->name, is_dir, size).run());
  // This is the id of the object row, which the hit test uses as the id of a search hit.
  return c.last_insert_rowid();
}

workspace::Mount mount_of(std::string name, std::string prefix) {
  workspace::Mount m;
  m.name = std::move(name);
  m.prefix = std::move(prefix);
  return m;
}

// Walks one namespace through its states in order: unknown, created, indexed, and indexed with
// another run open. Each step builds on the rows the previous one left.
TEST(IndexJobs, StateAndGeneration) {
  auto c = fresh_store();
  auto missing = ok(q::db_index_state(c, "nope"));
  EXPECT_EQ(missing.state, "missing");
  EXPECT_FALSE(missing.age);
  EXPECT_FALSE(ok(q::db_generation(c, "nope")));
  EXPECT_FALSE(ok(q::db_folder_totals(c, "nope", "")));
  EXPECT_FALSE(ok(q::db_cached_listing(c, "nope", "")));
  EXPECT_FALSE(ok(q::db_list_folder(c, "nope", "", std::nullopt, 5, kTrash)));
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM namespaces"), 0) << "read jobs never create a namespace";

  const std::int64_t ns = make_ns(c, "k");
  auto fresh = ok(q::db_index_state(c, "k"));
  EXPECT_EQ(fresh.state, "partial");
  // The namespace exists but was never fully indexed, so there is no stamp from which to count an
  // age.
  EXPECT_FALSE(fresh.age);
  auto gen = ok(q::db_generation(c, "k"));
  ASSERT_TRUE(gen);
  EXPECT_EQ(gen->ns, ns);
  EXPECT_EQ(gen->latest_change, 0);
  EXPECT_FALSE(gen->indexed_at);

  const std::int64_t now = q::now_seconds();
  // The stamp lies 100 seconds back and the checks accept 100 to 199, which leaves room for a slow
  // run.
  ok(c.exec(fmt::format("UPDATE namespaces SET indexed_at = {}, gen = 4 WHERE id = {}", now - 100, ns)));
  auto indexed = ok(q::db_index_state(c, "k"));
  EXPECT_EQ(indexed.state, "indexed");
  ASSERT_TRUE(indexed.age);
  EXPECT_GE(*indexed.age, 100);
  EXPECT_LT(*indexed.age, 200);

  // An open run makes the state "partial" again, yet the age stays, because it is counted from the
  // last completed indexing.
  ok(c.exec(fmt::format("INSERT INTO index_runs (ns, gen, started_at) VALUES ({}, 5, 0)", ns)));
  auto running = ok(q::db_index_state(c, "k"));
  EXPECT_EQ(running.state, "partial");
  EXPECT_TRUE(running.age);

  ok(c.exec(fmt::format("UPDATE namespaces SET indexed_at = {} WHERE id = {}", now + 1000, ns)));
  EXPECT_LT(*ok(q::db_index_state(c, "k")).age, 0) << "a stamp in the future gives a negative age";
  // Now minus INT64_MIN doesn't fit in 64 bits, so the age has to be clamped instead of computed
  // by a plain subtraction.
  ok(c.exec(fmt::format("UPDATE namespaces SET indexed_at = {} WHERE id = {}", INT64_MIN, ns)));
  EXPECT_EQ(*ok(q::db_index_state(c, "k")).age, INT64_MAX) << "saturates";

  ok(c.exec(fmt::format("INSERT INTO changes (ns, path, kind, at) VALUES ({0}, 'a', 'write', 1), "
                        "({0}, 'b', 'write', 1)",
                        ns)));
  gen = ok(q::db_generation(c, "k"));
  // The generation is the namespace's own 4, not the 5 of the run that is still open.
  EXPECT_EQ(gen->gen, 4);
  EXPECT_EQ(gen->latest_change, scalar(c, "SELECT MAX(id) FROM changes"));
}

TEST(IndexJobs, SaveListingThenTotalsAndCachedListing) {
  auto c = fresh_store();
  std::vector<Entry> entries;
  entries.push_back({5, "a.txt", "docs/a.txt", 10, "e1", false});
  entries.push_back({std::nullopt, "sub", "docs/sub/", 0, std::nullopt, true});
  // Saving a listing creates the namespace itself; no make_ns call comes before it.
  ok(q::db_save_listing(c, "k", "docs/", entries));
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM namespaces WHERE key = 'k'"), 1);

  auto cached = ok(q::db_cached_listing(c, "k", "docs/"));
  // The outer optional tells whether the namespace is known, the inner one whether this folder was
  // ever listed. An unknown namespace leaves the outer one empty, as in the test above; "other/"
  // fills the outer and leaves the inner empty.
  ASSERT_TRUE(cached && *cached);
  EXPECT_LE(q::now_seconds() - (*cached)->listed_at, 5);
  ASSERT_EQ((*cached)->entries.size(), 2u);
  EXPECT_EQ((*cached)->entries[0].path, "docs/a.txt");
  auto never = ok(q::db_cached_listing(c, "k", "other/"));
  ASSERT_TRUE(never);
  EXPECT_FALSE(*never);

  // Totals are asked for two child folders, but "docs/none/" has no row and is left out instead of
  // being reported as zero.
  auto totals = ok(q::db_listing_totals(c, "k", "docs/", {"docs/sub/", "docs/none/"}));
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->bytes, 10);
  // The folder entry "sub" isn't counted as a file, so the sum is one file of 10 bytes.
  EXPECT_EQ(totals->files, 1);
  ASSERT_EQ(totals->children.size(), 1u);
  EXPECT_EQ(totals->children[0].path, "docs/sub/");
  auto own = ok(q::db_folder_totals(c, "k", "docs/"));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->bytes, 10);
  EXPECT_TRUE(own->children.empty());
}

// Names chosen around "/" in byte order: "-" and "." sort before it and "0"
// after it, so name order and key order differ.
const char* const kTree[] = {
    "a.txt",      "b",          "b-x",       "b-y/",        "b-y/z.md",   "b/",          "b/c.md",     "b/d/",      "b/d/e.md",
    "b/d/f",      "b/d-.md",    "b0",        "b0/",         "b0/x.md",    "c/",        "c/.tavik-trash/",
    "c/.tavik-trash/1/old.md",  "c/.tavik-trash2/a.md",     "c/z/",       "c/z/.tavik-trash/",
    "c/z/n.md",   "team/",      "team/a.md", "team/b/",     "team/b/c.md", "team/c.txt", "teamx/",
    "teamx/a.md", "\xC3\xA9t\xC3\xA9.md",
};

// The connection is declared before the namespace id because members are initialised in that order
// and make_ns needs an open connection.
struct TreeFixture : ::testing::Test {
  db::Connection c = fresh_store();
  std::int64_t ns = make_ns(c, "k");
  void SetUp() override {
    // One transaction around the inserts spares a commit for each of the several statements a key
    // needs.
    ok(c.exec("BEGIN"));
    for (const char* k : kTree) add(c, ns, k);
    ok(c.exec("COMMIT"));
  }
};

std::vector<std::string> paths_of(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.path);
  return out;
}

// Returns an empty string for a key that has no workspace path, and the caller below takes that as
// "not shown".
std::string workspace_text(const workspace::Mount& m, const std::string& key) {
  auto wp = workspace::path::workspace_path(m, key);
  return wp ? "/" + wp->mount + "/" + wp->rest : std::string();
}

// The work is split in two: index_glob turns the pattern, base and cursor into a key range and a
// keep filter, and db_list_range then reads rows from that range until it has its fill.
q::RangePage glob_page(db::Connection& c, const std::string& ns, const std::string& pattern, const workspace::Mount& m,
                       const std::string& base, const std::optional<std::string>& cursor, std::size_t limit) {
  auto g = workspace::glob::index_glob(m, pattern, base, cursor);
  return ok(q::db_list_range(c, ns, g.range, g.keep, limit));
}

// Every page of a glob, walked through its cursors, as storage keys.
std::vector<std::string> all_pages(db::Connection& c, const std::string& pattern, const workspace::Mount& m,
                                   const std::string& base, std::size_t limit) {
  std::vector<std::string> out;
  std::optional<std::string> cursor;
  // The bound turns a cursor that fails to advance into a test failure instead of an endless loop.
  // Even at limit 1 the tree needs far fewer pages.
  for (int guard = 0; guard < 1000; ++guard) {
    auto page = glob_page(c, "k", pattern, m, base, cursor, limit);
    // A page may hold limit + 1 rows; the extra one only tells that more follow. It is dropped
    // here and comes back as the first row of the next page, because the cursor names the last row
    // kept and is exclusive.
    const bool more = page.entries.size() > limit;
    if (more) page.entries.resize(limit);
    for (auto& e : page.entries) out.push_back(e.path);
    if (!more) return out;
    // The cursor is a workspace path such as "/m/b/d/", not the storage key, so with a mount
    // prefix the two differ.
    cursor = workspace_text(m, page.entries.back().path);
  }
  ADD_FAILURE() << "paging did not end";
  return out;
}

// Computes the expected rows from kTree alone, without the index, and compares them with what
// paging through the index gives.
TEST_F(TreeFixture, GlobPagesMatchAPlainSortOfEveryRow) {
  struct Case {
    const char* pattern;
    const char* prefix;
    const char* base;
  };
  const Case cases[] = {
      {"/m/**", "", ""},        {"/m/**/*.md", "", ""},  {"/m/b*", "", ""},      {"/m/b/**", "", "b/"},
      {"/m/?", "", ""},         {"/m/**", "team", "team/"}, {"/m/*.md", "/team/", "team/"},
      {"/m/b/d/e.md", "", ""},  {"/m/*/*", "", ""},      {"/other/**", "", ""},  {"/m/c/**", "", ""},
      {"/m/a/?", "", "b/"},
  };
  for (const Case& k : cases) {
    const workspace::Mount m = mount_of("m", k.prefix);
    // The expectation: every row in the folders that the pattern's literal
    // part and the base leave, whose workspace path matches, in path order.
    std::string lit = k.pattern;
    // Without a wildcard find_first_of gives npos, and the min then keeps the pattern at its full
    // length.
    lit.resize(std::min(lit.find_first_of("?*"), lit.size()));
    lit = lit.starts_with("/m/") ? workspace::path::dir_prefix(k.prefix) + lit.substr(3) : workspace::path::dir_prefix(k.prefix);
    std::string start = lit.substr(0, lit.rfind('/') == std::string::npos ? 0 : lit.rfind('/') + 1);
    // The base wins unless the literal part lies inside it. For "/m/a/?" with base "b/" the start
    // becomes "b/", where no path matches, so the expected result is empty.
    if (!start.starts_with(k.base)) start = k.base;
    std::vector<std::pair<std::string, std::string>> want;
    for (const char* key : kTree) {
      const std::string kk(key);
      // The test is on the parent, so a folder's own entry isn't part of its contents: "b/" has
      // the parent "" and is left out when the start is "b/".
      if (!store::split_path(kk)->parent.starts_with(start)) continue;
      const std::string p = workspace_text(m, kk);
      if (p.empty() || !workspace::glob::glob_match(k.pattern, p)) continue;
      want.emplace_back(p, kk);
    }
    // Sorts by workspace path, the first of each pair, as the cursor is compared in that form.
    std::sort(want.begin(), want.end());
    std::vector<std::string> want_keys;
    for (auto& w : want) want_keys.push_back(w.second);
    // Limits 1 to 3 put page breaks at many different rows, and 1000 reads everything in one page;
    // the result must not depend on where the breaks fall.
    for (std::size_t limit : {1u, 2u, 3u, 1000u}) {
      EXPECT_EQ(all_pages(c, k.pattern, m, k.base, limit), want_keys)
          << k.pattern << " prefix '" << k.prefix << "' base '" << k.base << "' limit " << limit;
    }
  }
}

TEST_F(TreeFixture, GlobPageLimitAndAge) {
  const workspace::Mount m = mount_of("m", "");
  auto page = glob_page(c, "k", "/m/**/*.md", m, "", std::nullopt, 2);
  EXPECT_EQ(page.entries.size(), 3u) << "limit + 1 tells that more follow";
  EXPECT_FALSE(page.age);
  // Even a limit of 0 reads one row, the one that tells whether anything matches.
  auto one = glob_page(c, "k", "/m/**/*.md", m, "", std::nullopt, 0);
  EXPECT_EQ(one.entries.size(), 1u);
  ok(c.exec(fmt::format("UPDATE namespaces SET indexed_at = {}", q::now_seconds() - 50)));
  page = glob_page(c, "k", "/m/a.txt", m, "", std::nullopt, 5);
  EXPECT_EQ(paths_of(page.entries), std::vector<std::string>{"a.txt"});
  ASSERT_TRUE(page.age);
  EXPECT_GE(*page.age, 50);
  // A namespace the index doesn't know gives an empty page without an age, not an error.
  auto unknown = glob_page(c, "zz", "/m/**", m, "", std::nullopt, 5);
  EXPECT_TRUE(unknown.entries.empty());
  EXPECT_FALSE(unknown.age);
  // A cursor equal to a path leaves that entry out.
  page = glob_page(c, "k", "/m/b/**", m, "b/", std::string("/m/b/d/"), 1);
  EXPECT_EQ(paths_of(page.entries), (std::vector<std::string>{"b/d/e.md", "b/d/f"}));
}

TEST_F(TreeFixture, FolderScanPagesByKey) {
  // "team" has no closing slash on purpose: the prefix is compared as text, so it takes in the
  // contents of both "team/" and "teamx/".
  for (const std::string prefix : {"", "b/", "c/", "team"}) {
    std::vector<std::string> want;
    for (const char* key : kTree) {
      auto split = store::split_path(key);
      if (split->parent.starts_with(prefix) && !objects::has_trash_segment(key)) want.push_back(key);
    }
    std::sort(want.begin(), want.end());
    for (std::size_t limit : {1u, 4u, 100u}) {
      std::vector<std::string> got;
      std::optional<std::string> after;
      for (int guard = 0; guard < 100; ++guard) {
        auto batch = ok(q::db_list_folder(c, "k", prefix, after, limit, kTrash));
        ASSERT_TRUE(batch);
        const bool more = batch->entries.size() > limit;
        if (more) batch->entries.resize(limit);
        for (auto& e : batch->entries) got.push_back(e.path);
        if (!more) break;
        // Here the cursor is the storage key itself, unlike the glob pages, whose cursor is a
        // workspace path.
        after = batch->entries.back().path;
      }
      EXPECT_EQ(got, want) << "prefix '" << prefix << "' limit " << limit;
    }
  }
  // The trash stays out wherever its segment stands; a name that only starts
  // like it does not.
  auto all = ok(q::db_list_folder(c, "k", "c/", std::nullopt, 100, kTrash));
  EXPECT_EQ(paths_of(all->entries),
            (std::vector<std::string>{"c/.tavik-trash2/a.md", "c/z/", "c/z/n.md"}));
}

TEST_F(TreeFixture, NegativeSizesReadAsZero) {
  ok(c.exec("UPDATE objects SET size = -5 WHERE name = 'a.txt'"));
  // "a.txt" is the first key in byte order, so one row is enough to reach it.
  auto batch = ok(q::db_list_folder(c, "k", "", std::nullopt, 1, kTrash));
  ASSERT_EQ(batch->entries.front().path, "a.txt");
  EXPECT_EQ(batch->entries.front().size, 0u);
  EXPECT_EQ(batch->entries.front().modified, 7);
  EXPECT_EQ(batch->entries.front().etag, "e");
}

TEST(IndexJobs, OpenSearchNamesTheFile) {
  std::filesystem::path where;
  auto c = fresh_store(&where);
  // Compares the files and not the strings, since the database may spell the same path
  // differently.
  EXPECT_TRUE(std::filesystem::equivalent(ok(q::db_open_search(c)), where));
  auto mem = db::Connection::open(":memory:", 0x2 | 0x4);
  ASSERT_TRUE(mem);
  EXPECT_EQ(ok(q::db_open_search(*mem)), "") << "an in-memory database has an empty name";
}

TEST(IndexJobs, HitsBecomeEntriesInHitOrder) {
  auto c = fresh_store();
  const std::int64_t ns = make_ns(c, "k");
  const std::int64_t a = add(c, ns, "team/a.md", 3);
  const std::int64_t trash = add(c, ns, "team/.tavik-trash/1/a.md");
  const std::int64_t outside = add(c, ns, "other/a.md");
  const std::int64_t folder = add(c, ns, "team/sub/");
  const std::int64_t b = add(c, ns, "team/sub/b.md");
  // The workspace's mapping: the trash and keys outside the mount show as nothing.
  auto m = [](std::string_view key) -> std::optional<std::string> {
    if (key.find(".tavik-trash") != std::string_view::npos || !key.starts_with("team/")) return std::nullopt;
    // Drops the five characters of "team/" and puts the mount name in their place.
    return "/m/" + std::string(key.substr(5));
  };
  // Of the six hits, 999 has no row and two are refused by the mapping; the other three keep the
  // order of the hits, not that of their ids or paths.
  const std::vector<q::Hit> hits = {{b, 0.9f}, {999, 0.8f}, {trash, 0.7f}, {outside, 0.6f}, {a, 0.5f}, {folder, 0.4f}};
  auto all = ok(q::db_rows_to_entries(c, hits, m, 0, 10));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].entry.path, "/m/sub/b.md");
  EXPECT_FLOAT_EQ(all[0].score, 0.9f);
  EXPECT_EQ(all[1].entry.path, "/m/a.md");
  EXPECT_EQ(all[1].entry.size, 3u);
  EXPECT_FLOAT_EQ(all[1].score, 0.5f);
  // The row has an etag, but entries built from hits don't carry it.
  EXPECT_FALSE(all[1].entry.etag);
  EXPECT_EQ(all[2].entry.path, "/m/sub/");
  EXPECT_TRUE(all[2].entry.is_dir);
  // Skipped entries are part of the result: 1 + 0 asks for one, and one more is added to tell that
  // others follow.
  EXPECT_EQ(ok(q::db_rows_to_entries(c, hits, m, 1, 0)).size(), 2u) << "stops past skip + limit";
  EXPECT_EQ(ok(q::db_rows_to_entries(c, hits, m, SIZE_MAX, 5)).size(), 3u) << "the sum saturates";

  // More than one batch of 500 ids.
  std::vector<q::Hit> many;
  ok(c.exec("BEGIN"));
  // The padding to four digits lets the index of a hit be read off its name.
  for (int i = 0; i < 1200; ++i) many.push_back({add(c, ns, fmt::format("team/n{:04}", i)), 0.5f});
  ok(c.exec("COMMIT"));
  // 600 + 300 + 1 gives 901 entries, counted from n0000 to n0900, which takes ids from two
  // batches.
  auto big = ok(q::db_rows_to_entries(c, many, m, 600, 300));
  ASSERT_EQ(big.size(), 901u);
  EXPECT_EQ(big.back().entry.path, "/m/n0900");
}

}  // namespace
}  // namespace orvo::test
