// Restoring items from a mount's trash on moto, with the index and the
// change journal updated through the write hook; the trash keys that a
// restore must refuse.

#include <gtest/gtest.h>

#include <set>

#include "db/open.h"
#include "listing/live.h"
#include "storage/objects.h"
#include "support/workspace_fixture.h"
#include "workspace/restore.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using workspace::VfsError;

struct RestoreFixture : WorkspaceFixture {
  storage::StorageClient& client = direct;

  bool has(const std::string& key, bool dir = false) {
    auto r = await([&]() { return storage::exists(key, client, dir); });
    EXPECT_TRUE(r);
    return r && *r;
  }
  Result<std::string> restore(const workspace::WorkspaceFs& f, std::string location, bool as_copy) {
    return await([f, location, as_copy]() { return workspace::ops::restore(location, f, as_copy); });
  }
  std::vector<std::string> journal() {
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c);
    std::vector<std::string> out;
    auto st = c->prepare("SELECT kind || ' ' || path FROM changes ORDER BY id");
    EXPECT_TRUE(st);
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      out.emplace_back(st->text(0));
    }
    return out;
  }
};

VfsError::Kind kind_of(const Result<std::string>& r) {
  EXPECT_FALSE(r);
  if (r) return VfsError::Kind::Cancelled;
  const auto* v = workspace::as_vfs_error(r.error());
  EXPECT_NE(v, nullptr) << r.error().full();
  return v ? v->kind : VfsError::Kind::Cancelled;
}

TEST_F(RestoreFixture, ToTheOriginalThenAsACopyWithIndexAndJournal) {
  auto f = fs({mount("m", "data")}, true);
  put("data/.tavik-trash/17/docs/a.txt", "old text");
  auto r = restore(f, "/m/.tavik-trash/17/docs/a.txt", false);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, "/m/docs/a.txt");
  EXPECT_EQ(body("data/docs/a.txt"), "old text");
  EXPECT_FALSE(has("data/.tavik-trash/17/docs/a.txt"));
  EXPECT_EQ(journal(), (std::vector<std::string>{"write data/docs/a.txt", "delete data/.tavik-trash/17/docs/a.txt"}));

  // The original is taken now.
  put("data/.tavik-trash/18/docs/a.txt", "older text");
  auto conflict = restore(f, "/m/.tavik-trash/18/docs/a.txt", false);
  EXPECT_EQ(kind_of(conflict), VfsError::Kind::RestoreConflict);
  EXPECT_EQ(workspace::as_vfs_error(conflict.error())->suggested, "docs/a (restored).txt");
  auto copy = restore(f, "/m/.tavik-trash/18/docs/a.txt", true);
  ASSERT_TRUE(copy) << copy.error().full();
  EXPECT_EQ(*copy, "/m/docs/a (restored).txt");
  EXPECT_EQ(body("data/docs/a (restored).txt"), "older text");
  EXPECT_EQ(body("data/docs/a.txt"), "old text");
  // And the copy name is taken too: reported, not numbered.
  put("data/.tavik-trash/19/docs/a.txt", "oldest");
  EXPECT_EQ(kind_of(restore(f, "/m/.tavik-trash/19/docs/a.txt", true)), VfsError::Kind::RestoreConflict);
  EXPECT_TRUE(has("data/.tavik-trash/19/docs/a.txt"));

  // A folder: only its marker comes back; what lies below stays in the trash.
  put("data/.tavik-trash/20/dir/", "");
  put("data/.tavik-trash/20/dir/inner", "x");
  auto folder = restore(f, "/m/.tavik-trash/20/dir/", false);
  ASSERT_TRUE(folder) << folder.error().full();
  EXPECT_EQ(*folder, "/m/dir/");
  EXPECT_TRUE(has("data/dir/"));
  EXPECT_FALSE(has("data/dir/inner"));
  EXPECT_TRUE(has("data/.tavik-trash/20/dir/inner"));
  // Every restore drew its client from the workspace's cache.
  std::lock_guard lock(f.cache->mu);
  EXPECT_EQ(f.cache->clients.size(), 1u);
}

TEST_F(RestoreFixture, RefusedLocations) {
  auto f = fs({mount("m", "data"), mount("all", "")}, false);
  put("data/.tavik-trash/17/x", "x");
  put("data/deep/.tavik-trash/17/x", "x");
  put("data/.tavik-trash/17/a/../b", "x");
  put("data/.tavik-trash/17/a//b", "x");
  const std::pair<const char*, VfsError::Kind> cases[] = {
      {"/m/docs/a.txt", VfsError::Kind::InvalidPath},               // no trash segment
      {"/nope/.tavik-trash/17/x", VfsError::Kind::OutsideWorkspace},  // unknown mount
      {"/m/.tavik-trash/12a/x", VfsError::Kind::InvalidPath},
      {"/m/.tavik-trash/17/", VfsError::Kind::InvalidPath},
      {"/m/deep/.tavik-trash/17/x", VfsError::Kind::InvalidPath},  // not the mount's own trash
      {"/m/.tavik-trash/17/a/../b", VfsError::Kind::InvalidPath},
      {"/m/.tavik-trash/17/a//b", VfsError::Kind::InvalidPath},
      {"/m/.tavik-trash/17/gone", VfsError::Kind::InvalidPath},  // not in the trash
      {"data/.tavik-trash/17/x", VfsError::Kind::InvalidPath},   // a key both mounts could hold
  };
  for (const auto& [loc, kind] : cases) EXPECT_EQ(kind_of(restore(f, loc, false)), kind) << loc;
  EXPECT_TRUE(has("data/.tavik-trash/17/x"));
  EXPECT_FALSE(has("x"));
  EXPECT_FALSE(has("data/x"));
  // Without a database handle the restore still works.
  auto ok = restore(f, "/m/.tavik-trash/17/x", false);
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(*ok, "/m/x");
}

}  // namespace
}  // namespace orvo::test
