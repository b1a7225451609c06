#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "search/fold.h"
#include "search/query.h"
#include "search/registry.h"
#include "search/substring.h"

namespace orvo::search {
namespace {

using Kind = QueryOutcome::Kind;

struct Row {
  std::int64_t id;
  std::uint32_t dir;
  std::string name;
};

NameIndex build(const std::vector<Row>& rows) {
  NameIndex ix;
  for (const Row& r : rows) ix.push(r.id, r.dir, lowercase_query(r.name));
  return ix;
}

std::uint64_t current() { return SEARCH_SEQUENCE.load(); }

// A match found by a plain scan, and the ids a query must return for them:
// best score first, then name, then id, at most kMaxHits.
struct ScanHit {
  float score;
  std::string name;
  std::int64_t id;
};

std::vector<std::int64_t> best_ids(std::vector<ScanHit> hits) {
  std::sort(hits.begin(), hits.end(), [](const ScanHit& a, const ScanHit& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  std::vector<std::int64_t> ids;
  for (std::size_t k = 0; k < hits.size() && k < kMaxHits; ++k) ids.push_back(hits[k].id);
  return ids;
}

TEST(NameScore, RulesInOrder) {
  EXPECT_EQ(score_name("report", "report", 0), 1.0f);
  EXPECT_EQ(score_name("report.pdf", "report", 0), 0.95f);
  EXPECT_EQ(score_name("reports.pdf", "report", 0), 0.9f);
  EXPECT_EQ(score_name("my report.pdf", "report", 3), 0.73076928f);
  EXPECT_EQ(score_name(".report", ".report", 0), 1.0f);
  // A leading dot is no extension separator.
  EXPECT_EQ(score_name(".bashrc", "bashrc", 1), 0.5f + 0.3f * (1.0f - 1.0f / 7.0f));
  EXPECT_EQ(score_name("a.b.c", "a.b", 0), 0.95f);  // the last dot counts
}

// One fixed namespace and a table of queries over it: ranking, folding, CJK,
// separators and the degenerate queries.
TEST(NameQuery, TableOfQueries) {
  const std::vector<Row> rows = {
      {1, 1, "report"},        {2, 1, "Report.PDF"},       {3, 1, "reports.pdf"},
      {4, 2, "my report.pdf"}, {5, 2, "ÄRGER.txt"},        {6, 2, "年度报告.docx"},
      {7, 3, "报告"},          {8, 3, "a-b_c d.txt"},      {9, 3, "a\xCC\x8A" "ngstrom.txt"},
      {10, 3, "ΟΔΟΣ.md"},      {11, 1, "notes.report.md"}, {12, 1, "Stra\xC3\x9F" "e.txt"},
  };
  begin_load(201, nullptr, 1);
  install_index(201, 1, build(rows));
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
    std::uint64_t total;
  } cases[] = {
      {"report", {1, 2, 3, 4, 11}, 5},
      {"REPORT", {1, 2, 3, 4, 11}, 5},
      {"ärger", {5}, 1},
      {"A\xCC\x88RGER", {5}, 1},  // decomposed query, composed name
      {"ångström", {}, 0},        // the name has a plain o
      {"Ångstrom", {9}, 1},       // decomposed name, composed query
      {"报告", {7, 6}, 2},
      {"年度", {6}, 1},
      {"-b_c d", {8}, 1},
      {".", {11, 2, 5, 8, 3, 12, 4, 9, 6, 10}, 10},
      {"οδος", {10}, 1},  // final sigma in the query, capital in the name
      {"STRASSE", {12}, 1},
      {"", {}, 0},
      {std::string("\0\0", 2), {}, 0},
      {std::string("rep\0ort", 7), {1, 2, 3, 4, 11}, 5},
      {"zzz", {}, 0},
  };
  for (const auto& c : cases) {
    QueryOutcome out = run_query(201, c.query, nullptr, current());
    ASSERT_EQ(out.kind, Kind::Matches) << c.query;
    EXPECT_EQ(out.matches.ids, c.ids) << c.query;
    EXPECT_EQ(out.matches.total, c.total) << c.query;
  }
  forget_index(201);
}

TEST(NameQuery, ScopeRemovedAndDeadEntries) {
  // Ids 1..4 in folders 1..4; 2 is deleted, 3 renamed (its old entry dead).
  NameIndex ix = build({{1, 1, "x1"}, {2, 2, "x2"}, {3, 3, "x3"}, {4, 4, "x4"}, {5, 9, "x5"}});
  NameChanges changes;
  changes.removed = {2, 3};
  changes.added = {{"y3", 3, 3}};
  ix.apply_batch(std::move(changes));
  auto m = match_parallel(ix, "x", nullptr, current());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ids, (std::vector<std::int64_t>{1, 4, 5}));
  EXPECT_EQ(m->total, 3u);
  ScopeMask scope = {0, 1, 1, 0, 1};  // folder 9 lies past the mask
  m = match_parallel(ix, "x", &scope, current());
  EXPECT_EQ(m->ids, (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(m->total, 2u);
  m = match_parallel(NameIndex{}, "x", nullptr, current());
  EXPECT_TRUE(m->ids.empty());
  EXPECT_EQ(m->total, 0u);
}

TEST(NameQuery, NotReadyAndSuperseded) {
  EXPECT_EQ(run_query(202, "x", nullptr, current()).kind, Kind::NotReady);
  begin_load(202, nullptr, 1);
  EXPECT_EQ(run_query(202, "x", nullptr, current()).kind, Kind::NotReady);
  install_index(202, 1, build({{1, 1, "x"}}));
  const std::uint64_t mine = SEARCH_SEQUENCE.fetch_add(1) + 1;
  EXPECT_EQ(run_query(202, "x", nullptr, mine).kind, Kind::Matches);
  SEARCH_SEQUENCE.fetch_add(1);  // a newer search
  EXPECT_EQ(run_query(202, "x", nullptr, mine).kind, Kind::Superseded);
  QueryOutcome empty = run_query(202, "", nullptr, mine);  // an empty query is never stale
  EXPECT_EQ(empty.kind, Kind::Matches);
  EXPECT_EQ(empty.matches.total, 0u);
  forget_index(202);
}

TEST(NameQuery, ANewerSearchStopsARunningOne) {
  // Enough names for many chunks; the newer search lands while workers scan.
  std::vector<Row> rows;
  for (int i = 1; i <= 400000; ++i) rows.push_back({i, 1, "some/long-ish-file-name-" + std::to_string(i) + ".bin"});
  NameIndex ix = build(rows);
  const std::uint64_t mine = SEARCH_SEQUENCE.fetch_add(1) + 1;
  std::atomic<bool> go{false};
  std::thread newer([&] {
    while (!go.load()) {
    }
    SEARCH_SEQUENCE.fetch_add(1);
  });
  go.store(true);
  auto m = match_parallel(ix, "name", nullptr, mine);
  newer.join();
  // Either the run ended before the newer search started, or it is dropped.
  if (m) {
    EXPECT_EQ(m->total, 400000u);
  }
  EXPECT_FALSE(match_parallel(ix, "name", nullptr, mine).has_value());
}

TEST(NameQuery, CapKeepsTheBestByNameThenId) {
  // 600 names that score alike (all end in the query): the 500 smallest names
  // win, ties by smaller id; the total counts all 600.
  std::vector<Row> rows;
  for (int i = 600; i >= 1; --i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%03d.log", (i + 1) / 2);  // each name twice
    rows.push_back({i, 1, name});
  }
  auto m = match_parallel(build(rows), "log", nullptr, current());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 600u);
  ASSERT_EQ(m->ids.size(), 500u);
  for (int k = 0; k < 500; ++k) EXPECT_EQ(m->ids[k], k + 1) << k;
}

TEST(NameQuery, ANameAcrossTheChunkMarkStaysWhole) {
  NameIndex ix;
  std::string filler(65530, 'f');
  ix.push(1, 1, filler);                 // bytes 0..65530 with its NUL
  ix.push(2, 1, "abcdefghij-needle");    // straddles 65536
  ix.push(3, 1, "needle-too");
  auto m = match_parallel(ix, "needle", nullptr, current());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ids, (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(m->total, 2u);
}

// The parallel matcher against a plain scan over random indexes big enough to
// cut into many chunks, with dead, removed and out-of-scope entries.
TEST(NameQuery, AgreesWithAPlainScan) {
  std::mt19937 rng(7);
  const std::vector<std::string> parts = {"a", "b", "ab", ".", "-", "é", "报", "x.y", "aa", "b."};
  for (int round = 0; round < 4; ++round) {
    NameIndex ix;
    const int n = 60000;
    for (int id = 1; id <= n; ++id) {
      std::string name;
      const int len = static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) name += parts[rng() % parts.size()];
      ix.push(id, static_cast<std::uint32_t>(rng() % 20), lowercase_query(name));
    }
    for (int k = 0; k < 3000; ++k) ix.ids[rng() % n] = 0;
    for (int k = 0; k < 3000; ++k) ix.removed.insert(static_cast<std::int64_t>(rng() % n) + 1);
    ScopeMask scope(15);
    for (auto& b : scope) b = static_cast<std::uint8_t>(rng() % 2);
    for (const std::string q : {"a", "ab", "b.", "é", "报a", "x.y", "aab"}) {
      for (const ScopeMask* sc : {static_cast<const ScopeMask*>(nullptr), static_cast<const ScopeMask*>(&scope)}) {
        std::vector<ScanHit> ref;
        for (std::size_t e = 0; e < ix.size(); ++e) {
          const std::string name(ix.names.data() + ix.offsets[e]);
          const std::size_t pos = name.find(q);
          const std::int64_t id = ix.ids[e];
          if (pos == std::string::npos || id == 0 || ix.removed.contains(id) || name.empty()) continue;
          if (sc && (ix.dirs[e] >= sc->size() || (*sc)[ix.dirs[e]] == 0)) continue;
          ref.push_back({score_name(name, q, pos), name, id});
        }
        const std::vector<std::int64_t> want = best_ids(ref);
        auto m = match_parallel(ix, q, sc, current());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->total, ref.size()) << q;
        EXPECT_EQ(m->ids, want) << q;
      }
    }
  }
}

// Names as the writers send them (upper case, decomposed accents, Chinese,
// then renames and deletions) against a brute-force scan of the live names,
// each folded on its own.
TEST(NameQuery, WrittenNamesAgreeWithABruteForceScan) {
  std::mt19937 rng(11);
  const std::vector<std::string> parts = {"A",  "b",          "ab",      ".",   " ",        "E\xCC\x81",
                                          "é",  "会议",       "报",      "x.Y", "\xCE\xA3", "q"};
  auto random_name = [&] {
    std::string name;
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) name += parts[rng() % parts.size()];
    return name;
  };
  const int n = 50000;
  std::map<std::int64_t, std::string> live;
  NameIndex ix;
  NameChanges first;
  for (int id = 1; id <= n; ++id) {
    live[id] = random_name();
    first.added.push_back({live[id], id, 1});
  }
  ix.apply_batch(std::move(first));
  NameChanges second;  // one change per id, as a committed write sends it
  std::set<std::int64_t> touched;
  while (touched.size() < 3000) touched.insert(1 + static_cast<std::int64_t>(rng() % n));
  for (std::int64_t id : touched) {
    second.removed.push_back(id);
    if (rng() % 2) {
      live[id] = random_name();
      second.added.push_back({live[id], id, 1});
    } else {
      live.erase(id);
    }
  }
  ix.apply_batch(std::move(second));
  std::vector<std::pair<std::int64_t, std::string>> folded;
  for (const auto& [id, raw] : live) folded.emplace_back(id, lowercase_query(raw));

  for (const std::string query : {"a", "AB", "é", "E\xCC\x81", "会议", "报a", "X.y", ". ", "\xCF\x83", "\xCF\x82", "qq"}) {
    const std::string q = strip_nul(lowercase_query(query));
    std::vector<ScanHit> ref;
    for (const auto& [id, name] : folded) {
      const std::size_t pos = name.find(q);
      if (pos != std::string::npos && !name.empty()) ref.push_back({score_name(name, q, pos), name, id});
    }
    const std::vector<std::int64_t> want = best_ids(ref);
    auto m = match_parallel(ix, query, nullptr, current());
    ASSERT_TRUE(m);
    EXPECT_GT(ref.size(), 0u) << query;
    EXPECT_EQ(m->total, ref.size()) << query;
    EXPECT_EQ(m->ids, want) << query;
  }
}

TEST(SubstringFinder, AgreesWithStringFind) {
  std::mt19937 rng(3);
  const std::string alphabet = "aab09._- \xC3\xA9\xE6\x8A\xA5";
  for (int round = 0; round < 3000; ++round) {
    std::string hay(rng() % 200, ' ');
    for (char& c : hay) c = alphabet[rng() % alphabet.size()];
    std::string needle(1 + rng() % 40, ' ');
    for (char& c : needle) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2 && hay.size() > needle.size()) hay.replace(rng() % (hay.size() - needle.size()), needle.size(), needle);
    const SubstringFinder finder(needle);
    for (std::size_t from = 0; from <= hay.size(); from += 1 + rng() % 7) {
      const char* got = finder.find(hay.data() + from, hay.data() + hay.size());
      const std::size_t want = std::string_view(hay).find(needle, from);
      ASSERT_EQ(got ? static_cast<std::size_t>(got - hay.data()) : std::string::npos, want) << needle << " in " << hay;
    }
  }
}

TEST(NameQuery, HighlightRange) {
  using R = std::optional<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(match_range("Report.PDF", "port"), R({2, 6}));
  EXPECT_EQ(match_range("ÄRGER.txt", "ärger"), R({0, 6}));
  EXPECT_EQ(match_range("年度报告.docx", "报告"), R({6, 12}));
  // Only normalising finds a composed query in a decomposed name, and that
  // changes the byte length: no range.
  EXPECT_EQ(match_range("a\xCC\x8A" "x", "\xC3\xA5"), std::nullopt);
  EXPECT_EQ(match_range("Report", ""), std::nullopt);
  EXPECT_EQ(match_range("Report", "zz"), std::nullopt);
  // İ folds to i and a combining dot, longer both before and after NFC: none.
  EXPECT_EQ(match_range("\xC4\xB0x", "x"), std::nullopt);
}

// Renames, deletions and moves applied by one thread while others query and
// reloads run: every query sees each live object exactly once, and the index
// ends equal to the table.
TEST(NameIndexConcurrency, BatchesQueriesAndReloads) {
  constexpr std::int64_t kNs = 203;
  constexpr int kLive = 3000;
  std::mutex table_mutex;
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> table;  // id -> name, dir
  for (int id = 1; id <= kLive; ++id) table[id] = {"file-" + std::to_string(id) + "-v0", 1 + id % 2};
  auto load = [&](std::int64_t) -> Result<NameIndex> {
    std::lock_guard lock(table_mutex);
    NameIndex ix;
    for (auto& [id, row] : table) ix.push(id, static_cast<std::uint32_t>(row.second), lowercase_query(row.first));
    return ix;
  };
  begin_load(kNs, load, 1);
  install_index(kNs, 1, *load(kNs));
  const std::uint64_t number = current();

  std::atomic<bool> done{false};
  std::atomic<int> queries{0};
  std::vector<std::thread> readers;
  std::atomic<int> faults{0};
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        QueryOutcome out = run_query(kNs, "FILE-", nullptr, number);
        std::set<std::int64_t> ids(out.matches.ids.begin(), out.matches.ids.end());
        if (out.kind != Kind::Matches || out.matches.total != kLive || ids.size() != out.matches.ids.size() ||
            out.matches.ids.size() != kMaxHits)
          faults.fetch_add(1);
        queries.fetch_add(1);
      }
    });
  }
  std::thread requester([&] {
    while (!done.load()) {
      request_reload(kNs);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  std::mt19937 rng(11);
  std::int64_t next_id = kLive + 1;
  for (int op = 0; op < 4000; ++op) {
    // The table changes and its batch is applied together, as a commit and
    // the hand-over that follows it on the writer thread.
    std::lock_guard lock(table_mutex);
    auto it = std::next(table.begin(), static_cast<long>(rng() % table.size()));
    const std::int64_t id = it->first;
    NameChanges c;
    switch (rng() % 3) {
      case 0:  // rename
        it->second.first = "file-" + std::to_string(id) + "-v" + std::to_string(op);
        c.removed = {id};
        c.added = {{it->second.first, id, it->second.second}};
        break;
      case 1:  // move
        it->second.second = 3 - it->second.second;
        c.removed = {id};
        c.added = {{it->second.first, id, it->second.second}};
        break;
      default:  // delete one, insert another
        table.erase(it);
        table[next_id] = {"File-" + std::to_string(next_id), 1};
        c.removed = {id};
        c.added = {{"File-" + std::to_string(next_id), next_id, 1}};
        ++next_id;
    }
    apply_changes(kNs, std::move(c));
  }
  done.store(true);
  for (auto& t : readers) t.join();
  requester.join();
  auto slot = index_of(kNs);
  for (int i = 0; i < 5000 && (slot->reloading.load() || slot->again.load()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(queries.load(), 0);

  std::shared_lock lock(slot->lock);
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> seen;
  const NameIndex& ix = slot->index;
  for (std::size_t e = 0; e < ix.size(); ++e) {
    if (ix.ids[e] == 0 || ix.removed.contains(ix.ids[e])) continue;
    EXPECT_TRUE(seen.emplace(ix.ids[e], std::pair{std::string(ix.names.data() + ix.offsets[e]), ix.dirs[e]}).second);
  }
  for (auto& [id, row] : table) row.first = lowercase_query(row.first);
  EXPECT_EQ(seen, table);
  lock.unlock();
  forget_index(kNs);
}

}  // namespace
}  // namespace orvo::search
