// The preview's counting over an index seeded through the store's own
// upserts, on a real database file: the counting rules case by case through
// the reader thread, and the stepped, range-bound counting against a
// reference that runs the plain whole-namespace enumeration.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "migrate/keys.h"
#include "migrate/preview_counts.h"
#include "migrate/store.h"
#include "migrate_fixture.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::migrate::store {
// Readable failures.
void PrintTo(const PreviewCounts& c, std::ostream* o) {
  *o << "{objects " << c.objects << ", bytes " << c.bytes << ", conflicts " << c.conflicts << " [";
  for (const auto& k : c.conflict_sample) *o << k << ";";
  *o << "], rejected " << c.rejected << " [";
  for (const auto& [k, why] : c.rejected_sample) *o << k << "=" << why << ";";
  *o << "]}";
}
}  // namespace orvo::migrate::store

namespace orvo::migrate {
namespace {

using store::PreviewCounts;
using store::PreviewScope;
using test::ok;

// Gives the keys one shared size and returns the namespace id, which the tests below need for the
// rows they write in raw SQL. A namespace exists here only once it has been seeded, so "s-none"
// and "t-none" stay missing.
std::int64_t seed(db::Connection& c, const std::string& ns, const std::vector<std::string>& keys,
                  std::uint64_t size = 10) {
  const std::int64_t id = ok(orvo::store::namespace_id(c, ns));
  std::vector<orvo::store::WrittenFile> files;
  for (const auto& k : keys) files.push_back({k, size, 1});
  ok(orvo::store::upsert_entry(c, id, files, 1));
  return id;
}

// The zero padding makes name order equal number order up to 99, so numbered(stem, 20) is exactly
// the first twenty of numbered(stem, 25) as an ordered count meets them.
std::vector<std::string> numbered(const std::string& stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(stem + (i < 10 ? "0" : "") + std::to_string(i));
  return out;
}

PreviewCounts count(const db::Database& db, PreviewScope scope) {
  return ok(test::on_core([db, scope]() { return count_preview(db, scope); }));
}

TEST(MigratePreviewCounts, TheCountingRulesCaseByCase) {
  test::Store s = test::open_store();
  auto& c = s.c;
  // Each case has namespaces of its own.
  seed(c, "s-plain", {"p/a", "p/x\\y", "q/z"});
  const std::int64_t neg = seed(c, "s-neg", {"p/neg", "p/ten"});
  // Written by SQL because seed takes an unsigned size. The file still counts as an object but
  // adds no bytes: two files, 10 bytes.
  ASSERT_TRUE(c.exec("UPDATE objects SET size = -5 WHERE name = 'neg' AND dir IN (SELECT id FROM dirs WHERE ns = " +
                     std::to_string(neg) + ")"));
  // 25 files pass the sample limit of 20, so a case can tell the full count from the cut-off
  // sample.
  seed(c, "s-many", numbered("p/c", 25));
  seed(c, "t-many", numbered("t/c", 25));
  seed(c, "s-bad", numbered("p/r\\", 25));
  seed(c, "s-both", {"p/a\\b"});
  seed(c, "t-both", {"t/a\\b"});
  seed(c, "s-flat", {"p/x", "p/y"});
  // "p/x" and "p/y" map to "x" and "y" under an empty target prefix. Only "x" conflicts: "q/y" has
  // the right name in another folder, so a lookup by name alone would wrongly find two.
  seed(c, "t-flat", {"x", "q/y"});
  // Seeding "p/other" creates the folder row "p/" that the insert below selects from. Its empty
  // file name makes the full key "p/", and the sizes add up to 10 + 4 = 14.
  const std::int64_t own = seed(c, "s-own", {"p/other"});
  // A file stored under the prefix's own key.
  ASSERT_TRUE(c.exec("INSERT INTO objects (dir, name, is_dir, size) SELECT id, '', 0, 4 FROM dirs WHERE ns = " +
                     std::to_string(own) + " AND path = 'p/'"));
  // "p/x" is here just to create the folder row. The expected conflict is "p/" and not "t/", since
  // the prefix's own key is looked up in the target under its unchanged name.
  const std::int64_t own_target = seed(c, "t-own", {"p/x"});
  ASSERT_TRUE(c.exec("INSERT INTO objects (dir, name, is_dir, size) SELECT id, '', 0, 4 FROM dirs WHERE ns = " +
                     std::to_string(own_target) + " AND path = 'p/'"));
  // With the items "a/" and "b.txt", the first takes "a/1" and "a/b/2" at any depth and the second
  // only its exact key, so "bb.txt" and "c/x" stay out.
  seed(c, "s-items", {"a/1", "a/b/2", "b.txt", "bb.txt", "c/x"});
  seed(c, "s-slash", {"/p/lead", "p/plain", "/q/other"});
  seed(c, "s-mine", {"p/keep", "p/backup/copy", "p/backup/deeper/copy"});

  // The parameters pair the namespaces and then the prefixes, unlike the fields of PreviewScope,
  // which hold the whole source side before the target side.
  auto prefix = [](std::string src, std::string tgt, std::string sp, std::string tp) {
    return PreviewScope{std::move(src), std::move(sp), "", {}, std::move(tgt), std::move(tp), {}};
  };
  // Samples carry the target key, so the expected names start with "t/" although the files were
  // seeded below "p/".
  const std::vector<std::string> rejected_20 = [] {
    std::vector<std::string> v;
    for (const auto& k : numbered("t/r\\", 20)) v.push_back(k);
    return v;
  }();
  struct Case {
    const char* name;
    PreviewScope scope;
    PreviewCounts expect;
  };
  // Expected values run objects, bytes, conflicts, conflict sample, rejected, rejected sample. A
  // rejected key still counts: of "s-plain", "p/a" and "p/x\y" give 2 objects and 20 bytes with 1
  // rejected, while "q/z" lies outside the prefix. One key can be both rejected and conflicting.
  std::vector<Case> cases = {
      {"no source namespace", prefix("s-none", "t-many", "p/", "t/"), {}},
      {"no target namespace", prefix("s-plain", "t-none", "p/", "t/"), {2, 20, 0, {}, 1, {{"t/x\\y", "含反斜杠"}}}},
      {"negative size", prefix("s-neg", "t-none", "p/", "t/"), {2, 10, 0, {}, 0, {}}},
      {"a conflict sample of 20", prefix("s-many", "t-many", "p/", "t/"),
       {25, 250, 25, numbered("t/c", 20), 0, {}}},
      {"both rejected and conflicting", prefix("s-both", "t-both", "p/", "t/"),
       {1, 10, 1, {"t/a\\b"}, 1, {{"t/a\\b", "含反斜杠"}}}},
      {"a target key without a folder", prefix("s-flat", "t-flat", "p/", ""), {2, 20, 1, {"x"}, 0, {}}},
      {"the prefix's own key", prefix("s-own", "t-own", "p/", "t/"), {2, 14, 1, {"p/"}, 0, {}}},
      {"items under an empty base", {"s-items", "", "", {"a/", "b.txt"}, "t-none", "t/", {}}, {3, 30, 0, {}, 0, {}}},
      {"keys spelt with a leading slash", prefix("s-slash", "t-none", "p/", "t/"), {2, 20, 0, {}, 0, {}}},
      {"the job's own copies", {"s-mine", "p/", "", {}, "t-none", "p/backup/", {"p/backup/"}}, {1, 10, 0, {}, 0, {}}},
  };
  PreviewCounts bad{25, 250, 0, {}, 25, {}};
  for (const auto& k : rejected_20) bad.rejected_sample.emplace_back(k, "含反斜杠");
  cases.push_back({"a rejected sample of 20", prefix("s-bad", "t-none", "p/", "t/"), bad});

  for (const auto& cs : cases) EXPECT_EQ(count(s.db, cs.scope), cs.expect) << cs.name;
}

// With one bucket on both sides, the target prefix "p/backup/" lies inside the source prefix "p/",
// so earlier copies would be counted as source files. With another bucket the same prefixes cannot
// overlap and nothing is left out.
TEST(MigratePreviewCounts, TheJobsOwnCopiesComeFromItsProfiles) {
  Job job;
  job.source_profile = test::profile("src", "same");
  job.target_profile = test::profile("dst", "same");
  job.source_prefix = "p/";
  job.target_prefix = "p/backup/";
  EXPECT_EQ(PreviewScope::of(job).own_copies, std::vector<std::string>{"p/backup/"});
  job.target_profile.bucket = "other";
  EXPECT_TRUE(PreviewScope::of(job).own_copies.empty());
}

// The counting as first written: every file of the namespace from one
// statement, tested row by row in memory; rows taken in the order the
// stepped counting meets them (table order for a whole namespace, else
// folder and name), so the samples compare too.
PreviewCounts reference(db::Connection& c, const PreviewScope& s) {
  // Takes no notice of own_copies, so it is a valid reference only for scopes that leave that list
  // empty, as the ones below do.
  PreviewCounts out;
  auto src = ok(store::find_namespace_id(c, s.source_namespace));
  if (!src) return out;
  auto tgt = ok(store::find_namespace_id(c, s.target_namespace));
  // With items, the base decides the order and not the items: items under an empty base are still
  // met in table order.
  const bool whole = normalize_prefix(s.source_items.empty() ? s.source_prefix : s.source_base).empty();
  auto rows = ok(c.prepare(std::string("SELECT d.path || o.name, o.size FROM objects o JOIN dirs d ON d.id = o.dir "
                                       "WHERE d.ns = ?1 AND o.is_dir = 0 ORDER BY ") +
                           (whole ? "o.id" : "d.path, o.name")));
  rows.bind(1, *src);
  while (ok(rows.step())) {
    const std::string key(rows.text(0));
    const std::int64_t size = rows.int64(1);
    // Leading slashes are dropped only for matching; the mapping further down gets the key as
    // stored.
    std::string_view rel = key;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    if (s.source_items.empty()) {
      const std::string p = normalize_prefix(s.source_prefix);
      if (!p.empty() && !rel.starts_with(p)) continue;
    } else {
      const std::string b = normalize_prefix(s.source_base);
      if (!b.empty() && !rel.starts_with(b)) continue;
      bool any = false;
      for (const auto& item : s.source_items) {
        // An item ending in "/" takes everything below it, another must equal the key, and an
        // empty one takes all. A key matched by two items, such as "a/b/" and "a/", still counts
        // once.
        any = any || item.empty() || (item.back() == '/' ? rel.starts_with(item) : rel == item);
      }
      if (!any) continue;
    }
    ++out.objects;
    if (size > 0) out.bytes += size;
    auto mapped = s.source_items.empty()
                      ? target_key(s.source_prefix, s.target_prefix, key)
                      : selected_target_key(s.source_base, s.source_items, s.target_prefix, key);
    // A key that has no mapping keeps its own name for both the rejection check and the lookup.
    const std::string t = mapped.value_or(key);
    if (auto why = key_reject_reason(t)) {
      ++out.rejected;
      if (out.rejected_sample.size() < 20) out.rejected_sample.emplace_back(t, *why);
    }
    // Comes after the rejection check, so a missing target namespace rules out conflicts but not
    // rejections.
    if (!tgt) continue;
    // Splits as the index stores it, with the slash kept on the folder: "t/a/x" becomes "t/a/" and
    // "x", "x" becomes "" and "x", and "p/" becomes "p/" and "".
    const auto slash = t.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : t.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
    auto hit = ok(c.prepare("SELECT 1 FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1 AND d.path = ?2 "
                            "AND o.name = ?3 AND o.is_dir = 0"));
    hit.bind_all(*tgt, folder, name);
    if (ok(hit.step())) {
      ++out.conflicts;
      if (out.conflict_sample.size() < 20) out.conflict_sample.push_back(t);
    }
  }
  return out;
}

TEST(MigratePreviewCounts, SteppedCountingMatchesTheWholeEnumeration) {
  test::Store s = test::open_store();
  // A fixed seed, so a failure comes back with the same keys.
  std::mt19937 rng(561);
  // Segments that every rejection rule and its short way must agree on:
  // DEL, U+0085 and a tab (controls), non-ASCII and ill-formed bytes (not
  // controls), dots that are and are not a ".." segment, and one long
  // enough that a few keys pass 1024 bytes.
  const std::vector<std::string> parts = {"a",  "b",       "ab",       "a b",      "z",      "..",
                                          "x\\y", "/",       "",         "d\x7f",    "\xc2\x85", "\xc3\xa9t\xc3\xa9",
                                          "\xff", "t\tab",  "...",      "a..b",     std::string(400, 'l')};
  auto pick = [&] { return parts[rng() % parts.size()]; };
  std::vector<std::string> source, target;
  // Keys may repeat, as names come from only fifty. That does no harm, because the expected counts
  // are read from the table and not from these vectors.
  for (int i = 0; i < 3000; ++i) {
    std::string key;
    const int depth = 1 + static_cast<int>(rng() % 4);
    // One to four segments. Three of the 400-byte ones with their slashes make 1203 bytes, already
    // past 1024.
    for (int d = 0; d < depth; ++d) key += pick() + "/";
    key += "f" + std::to_string(rng() % 50);
    if (rng() % 10 == 0) key = "/" + key;
    source.push_back(key);
    // About a third also exist below the target prefix.
    if (rng() % 3 == 0) target.push_back("t/" + key);
  }
  // Seeded in turns, so the two namespaces' rows interleave in the table
  // and a folder's rows are not all side by side.
  auto slice = [](const std::vector<std::string>& v, std::size_t turn, std::size_t turns) {
    // One turn's end is computed like the next one's start, so no key is lost or doubled even when
    // the size does not divide by the number of turns. For the 3000 source keys each turn takes
    // 250.
    return std::vector<std::string>(v.begin() + static_cast<std::ptrdiff_t>(v.size() * turn / turns),
                                    v.begin() + static_cast<std::ptrdiff_t>(v.size() * (turn + 1) / turns));
  };
  for (std::size_t turn = 0; turn < 12; ++turn) {
    seed(s.c, "src", slice(source, turn, 12));
    seed(s.c, "dst", slice(target, turn, 12));
  }
  ASSERT_TRUE(s.c.exec("UPDATE objects SET size = -1 WHERE id % 17 = 0"));

  // In order: the whole namespace, one folder, a folder with an empty target prefix, overlapping
  // items under a base, and items under an empty base, which is walked like a whole namespace.
  const std::vector<PreviewScope> scopes = {
      {"src", "", "", {}, "dst", "t/", {}},
      {"src", "a/", "", {}, "dst", "t/", {}},
      {"src", "a b/", "", {}, "dst", "", {}},
      {"src", "a/", "a/", {"a/b/", "a/z/f1", "a/"}, "dst", "t/", {}},
      {"src", "", "", {"b/", "ab/a/"}, "dst", "t/", {}},
  };
  for (const auto& scope : scopes) {
    const PreviewCounts expect = reference(s.c, scope);
    // Two empty results would agree without proving anything.
    EXPECT_GT(expect.objects, 0u) << scope.source_prefix;
    // Steps that end as soon as they can, to cross folder and page limits.
    store::PreviewCounting stepped(scope);
    // Counts the steps that ended unfinished. At least two are required below, or the resuming
    // between steps would go untested.
    int steps = 0;
    while (!ok(stepped.step(s.c, std::chrono::nanoseconds(0)))) ++steps;
    EXPECT_EQ(stepped.counts(), expect) << scope.source_prefix << " " << scope.source_items.size();
    EXPECT_GT(steps, 1);
    // The same scope once more through the reader thread and through the one-call form, so all
    // three ways must agree with the reference.
    EXPECT_EQ(count(s.db, scope), expect);
    EXPECT_EQ(ok(store::preview_from_index(s.c, scope)), expect);
  }
}

}  // namespace
}  // namespace orvo::migrate
