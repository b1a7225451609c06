// The trash upkeep's pieces: the expiry test of trash keys, keeping trash
// folders out of a page, collecting only under the agent mounts' own trash
// folders, and the per-run cap.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "indexer/trash.h"

namespace orvo::indexer {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'700'000'000'000;  // ms
constexpr std::int64_t kCutoff = kNow - 2'592'000'000;

Entry entry(std::string path) {
  Entry e;
  e.is_dir = path.ends_with('/');
  e.path = std::move(path);
  return e;
}

std::vector<std::string> paths(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.path);
  return out;
}

TEST(TrashExpiry, KeysTable) {
  struct Case {
    std::string key;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"x/.tavik-trash/1000/y", true},
      {"x/.tavik-trash/+5/y", true},
      {"x/.tavik-trash/0000000000000000000000000000000000000000005/y", true},  // leading zeros are free
      {"x/.tavik-trash/-5/y", false},
      {"x/.tavik-trash//y", false},
      {"x/.tavik-trash/+/y", false},
      {"x/.tavik-trash/-/y", false},
      {"x/.tavik-trash/abc/y", false},
      {"x/.tavik-trash/12a/y", false},
      {"x/.tavik-trash", false},
      {"x/.tavik-trash/", false},  // the stamp component is empty
      {"a/.tavik-trash/abc/.tavik-trash/5/b", false},  // only the first trash component counts
      {"x/.Tavik-trash/5/y", false},
      {"x/.tavik-trashes/5/y", false},
      {"x/tavik-trash/5/y", false},
      {fmt::format("x/.tavik-trash/{}/y", kCutoff), false},
      {fmt::format("x/.tavik-trash/{}/y", kCutoff - 1), true},
      {"x/.tavik-trash/340282366920938463463374607431768211456/y", false},  // 2^128
      {"x/.tavik-trash/99999999999999999999/y", false},
      {".tavik-trash/7/only", true},
      {"x/.tavik-trash/7", true},  // a stamp with nothing below is still a stamp
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trash_entry_expired(c.key, kTrashRetention, kNow), c.expired) << c.key;
  }
  // A retention longer than the clock: nothing is before the cutoff 0.
  EXPECT_FALSE(trash_entry_expired("x/.tavik-trash/0/y", kTrashRetention, 1000));
  EXPECT_FALSE(trash_entry_expired("x/.tavik-trash/0/y", kTrashRetention, -1));
  // The wall clock is long past 30 days after 1970.
  EXPECT_TRUE(trash_entry_expired("x/.tavik-trash/1000/y", kTrashRetention));
}

TEST(TrashPass, DropsTrashFoldersAndCollectsOnlyUnderMountTrash) {
  TrashPass pass({"work/.tavik-trash/", ".tavik-trash/"}, true);
  std::vector<Entry> page = {
      entry("a.txt"),
      entry(".tavik-trash/"),
      entry(".tavik-trash/5/old.txt"),                    // root mount, expired
      entry(".tavik-trash/5/dir/"),                       // a folder: dropped, never collected
      entry(fmt::format(".tavik-trash/{}/new.txt", kNow)),  // not yet expired
      entry("photos/.tavik-trash/5/cat.jpg"),             // no mount has this trash folder
      entry("work/.tavik-trash/9/b.txt"),                 // the work mount's
      entry("work/x.tavik-trash/9/b.txt"),                // not a trash component
      entry("work/.Tavik-trash/9/c.txt"),
      entry("z/"),
  };
  pass.filter_page(page, kNow);
  EXPECT_EQ(paths(page),
            (std::vector<std::string>{"a.txt", "work/x.tavik-trash/9/b.txt", "work/.Tavik-trash/9/c.txt", "z/"}));
  EXPECT_EQ(pass.candidates(), (std::vector<std::string>{".tavik-trash/5/old.txt", "work/.tavik-trash/9/b.txt"}));

  // With collection off (no delete right, or refused before), pages are
  // still cleaned.
  TrashPass off({".tavik-trash/"}, false);
  std::vector<Entry> again = {entry(".tavik-trash/5/old.txt"), entry("b")};
  off.filter_page(again, kNow);
  EXPECT_EQ(paths(again), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(off.candidates().empty());

  // No mount on this storage: nothing is ever collected.
  TrashPass none({}, true);
  std::vector<Entry> third = {entry(".tavik-trash/5/old.txt")};
  none.filter_page(third, kNow);
  EXPECT_TRUE(third.empty());
  EXPECT_TRUE(none.candidates().empty());
}

TEST(TrashPass, CollectsAtMostAThousandInPageOrder) {
  TrashPass pass({".tavik-trash/"}, true);
  for (int p = 0; p < 2; ++p) {
    std::vector<Entry> page;
    for (int i = 0; i < 600; ++i) page.push_back(entry(fmt::format(".tavik-trash/5/{}-{:03}", p, i)));
    pass.filter_page(page, kNow);
    EXPECT_TRUE(page.empty());
  }
  const auto& c = pass.candidates();
  ASSERT_EQ(c.size(), 1000u);
  EXPECT_EQ(c[599], ".tavik-trash/5/0-599");
  EXPECT_EQ(c[600], ".tavik-trash/5/1-000");
  EXPECT_EQ(c[999], ".tavik-trash/5/1-399");
}

TEST(TrashPass, DeniedNamespacesAreRemembered) {
  EXPECT_FALSE(trash_upkeep_denied(4242));
  deny_trash_upkeep(4242);
  EXPECT_TRUE(trash_upkeep_denied(4242));
  EXPECT_FALSE(trash_upkeep_denied(4243));
}

}  // namespace
}  // namespace orvo::indexer
