// Matching saved connections to profiles, and the sidebar's filter and order.

#include <gtest/gtest.h>

#include "profiles/profile.h"
#include "state/order.h"
#include "state/state.h"

namespace orvo::state {
namespace {

// Checks how a State's stored connections are matched to a profile list by storage identity, and
// how visible_connections turns such a list into the row indices to show. The sync tests feed
// lists to one State and compare ids, next_id and last_used afterwards; the row tests sync a State
// once, then vary sort, grouping and filter over it. The region is fixed at "r", so the identities
// here differ by endpoint, bucket and root only, and the name takes no part in them.
profiles::Profile profile(std::string name, std::string endpoint, std::string bucket, std::string root = "") {
  profiles::Profile p;
  p.name = std::move(name);
  p.endpoint = std::move(endpoint);
  p.region = "r";
  p.bucket = std::move(bucket);
  p.root = std::move(root);
  return p;
}

// Keeps connection order, so one comparison checks which entries survived, their order and the ids
// they were given.
std::vector<std::uint64_t> ids(const State& s) {
  std::vector<std::uint64_t> out;
  for (const auto& c : s.connections) out.push_back(c.id);
  return out;
}

TEST(SyncConnections, MatchesByIdentityAndNeverReusesIds) {
  const auto a = profile("a", "https://e", "a");
  const auto b = profile("b", " https://e ", "b", "dir/");  // trimmed into its identity
  const auto c = profile("c", "https://e", "c");

  State s;
  s.sync_connections({a, b});
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{1, 2}));
  // next_id holds the last id handed out, not the next free one: after ids 1 and 2 it is 2, and
  // the next new entry gets 3.
  EXPECT_EQ(s.next_id, 2u);
  EXPECT_EQ(s.connections[1].ns, "https://e\nr\nb\ndir/");
  EXPECT_EQ(s.connections[0].ns, "https://e\nr\na\n") << "an empty root leaves the identity ending in a line break";
  // A marker on b's entry: it can only show up in later steps if sync keeps the entry itself
  // instead of building a new one.
  s.connections[1].last_used = 99;

  struct Step {
    const char* what;
    profiles::ProfileList profiles;
    std::vector<std::uint64_t> ids;
    std::uint64_t next_id;
  } steps[] = {
      {"reordered: entries follow their profiles", {b, a}, {2, 1}, 2},
      {"a duplicate identity: the first takes the entry, the second a fresh id", {b, a, a}, {2, 1, 3}, 3},
      {"a deleted: its entries go", {b, c}, {2, 4}, 4},
      {"a added again: a fresh id, never the old one", {b, c, a}, {2, 4, 5}, 5},
      {"nothing left", {}, {}, 5},
  };
  // The steps share one State, so their order matters: c gets 4 because the second a used up 3,
  // and a comes back as 5 although 1 and 3 are free by then.
  for (const auto& step : steps) {
    s.sync_connections(step.profiles);
    EXPECT_EQ(ids(s), step.ids) << step.what;
    EXPECT_EQ(s.next_id, step.next_id) << step.what;
    for (std::size_t k = 0; k < step.profiles.size(); ++k) {
      EXPECT_EQ(s.connections[k].ns, profiles::storage_identity(step.profiles[k])) << step.what;
    }
    // b heads every list that is not empty, so its entry is expected at index 0; the last step
    // leaves no entry to look at.
    if (!step.ids.empty()) EXPECT_EQ(s.connections[0].last_used, 99u) << "b keeps its last use: " << step.what;
  }
}

TEST(SyncConnections, FirstOfTwoStoredDuplicatesIsTakenFirst) {
  State s;
  // Two stored entries with the same identity, told apart by id and last_used. Three equal
  // profiles take 10, then 11, and the third, with no entry left, gets next_id + 1 = 12.
  s.connections = {{10, "https://e\nr\na\n", 5}, {11, "https://e\nr\na\n", 6}};
  s.next_id = 11;
  const auto a = profile("a", "https://e", "a");
  s.sync_connections({a, a, a});
  EXPECT_EQ(ids(s), (std::vector<std::uint64_t>{10, 11, 12}));
  EXPECT_EQ(s.connections[1].last_used, 6u);
}

TEST(VisibleConnections, FilterAndOrderTable) {
  // Saved order; the comment is each profile's provider label.
  const profiles::ProfileList list = {
      profile("Beta", "https://oss-cn-hangzhou.aliyuncs.com", "b1"),  // 0 阿里云 OSS
      profile("alpha", "http://127.0.0.1:9000", "a1"),                 // 1 S3
      profile("  ", "https://x.r2.cloudflarestorage.com", "zeta"),     // 2 Cloudflare R2, blank name
      profile("Alpha", "https://s3.amazonaws.com", "a2"),              // 3 AWS S3
      profile(" gamma", "http://minio.lan", "g"),                      // 4 MinIO
      profile("七牛 store", "https://s3.qiniucs.com", "q"),            // 5 七牛
      profile("hw", "https://obs.myhuaweicloud.com", "h"),             // 6 华为云 OBS
      profile("tx", "https://cos.myqcloud.com", "t"),                  // 7 腾讯云 COS
  };
  State s;
  // After this, connections[i] belongs to list[i], which is what lets the last_used values below
  // be set by list position.
  s.sync_connections(list);
  s.connections[3].last_used = 300;
  s.connections[0].last_used = 100;
  s.connections[6].last_used = 300;  // ties with 3: saved order decides
  // Usage is keyed by storage identity, not by id or position; a key that matches no profile must
  // add no row.
  UsageMap usage = {
      {profiles::storage_identity(list[4]), 50},
      {profiles::storage_identity(list[1]), 7},
      {profiles::storage_identity(list[7]), -5},
      {"not a connection", 1'000'000},
  };
  using V = std::vector<std::size_t>;
  struct Case {
    SortMode sort;
    bool grouped;
    std::string filter;
    // Expected rows are indices into `list`, in display order. Grouping outranks the sort: "
    // gamma" (4) leads by name alone, but comes third once grouped, after "AWS S3" and "Cloudflare
    // R2".
    V rows;
  } cases[] = {
      {SortMode::Manual, false, "", {0, 1, 2, 3, 4, 5, 6, 7}},
      {SortMode::Manual, false, "  R2 \t", {2}},      // the provider label
      {SortMode::Manual, false, "ZETA", {2}},         // a blank name is found by its bucket
      {SortMode::Manual, false, "阿里云", {0}},
      {SortMode::Manual, false, "127.0.0", {1}},      // the endpoint
      {SortMode::Manual, false, "a1", {1}},
      {SortMode::Manual, false, "s3", {1, 3, 5}},     // labels "S3", "AWS S3"; endpoint s3.qiniucs.com
      {SortMode::Manual, false, "nothing", {}},
      {SortMode::Name, false, "", {4, 1, 3, 0, 6, 7, 2, 5}},  // " gamma" first; alpha/Alpha tie in saved order
      {SortMode::Recent, false, "", {3, 6, 0, 1, 2, 4, 5, 7}},  // never used last, in saved order
      {SortMode::Usage, false, "", {4, 1, 0, 2, 3, 5, 6, 7}},   // never indexed counts as 0, above -5
      {SortMode::Manual, true, "", {3, 2, 4, 1, 5, 6, 7, 0}},   // "AWS S3" … "阿里云 OSS" in byte order
      {SortMode::Name, true, "a", {3, 2, 4, 1, 6, 0}},  // "huawei" in 6's endpoint
  };
  for (const auto& c : cases) {
    s.sort = c.sort;
    s.grouped = c.grouped;
    EXPECT_EQ(visible_connections(s, list, c.filter, usage), c.rows)
        << "sort " << static_cast<int>(c.sort) << " grouped " << c.grouped << " filter '" << c.filter << "'";
  }
}

TEST(VisibleConnections, FullUnicodeLowerCasing) {
  // Needs full Unicode rules, not a per-character table: the capital sigma ending a word becomes
  // the final form U+03C2, and U+0130 grows into two code points, i and U+0307.
  EXPECT_EQ(full_lower("\u039f\u0394\u039f\u03a3 Stra\u00dfe \u0130"), "\u03bf\u03b4\u03bf\u03c2 stra\u00dfe i\u0307");
  // Trimming covers Unicode spaces too, here the ideographic space in front and the no-break space
  // behind.
  EXPECT_EQ(prepare_filter("\u3000 ÄBC\u00a0"), "äbc");
  const profiles::ProfileList list = {profile("ÄRGER", "http://h", "b"), profile("other", "http://h", "c")};
  EXPECT_EQ(connection_rows(list, prepare_filter(" ärg ")), (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace orvo::state
