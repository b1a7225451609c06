// Atomic replacement of configuration files: modes, no temporary left over,
// and a link at the target replaced rather than followed.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "support/test_env.h"

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Files, ReplaceCreatesPrivateFileAndLeavesNoTemporary) {
  const fs::path dir = test::fresh_dir("files") / "a" / "b";
  ASSERT_TRUE(create_private_dirs(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
  const fs::path f = dir / "x.json";
  ASSERT_TRUE(replace_file(f, "one"));
  ASSERT_TRUE(replace_file(f, "two"));
  EXPECT_EQ(*read_file(f), "two");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Whatever the umask; a folder of ours left wider is narrowed, the folders
// above it are not ours to change.
TEST(Files, PrivateFoldersWhateverTheUmask) {
  const mode_t old_umask = ::umask(0277);
  const fs::path base = test::fresh_dir("files");
  fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(create_private_dirs(base / "new" / "leaf"));
  EXPECT_EQ(mode_of(base / "new" / "leaf"), 0700u);
  ::umask(0);
  fs::create_directory(base / "wide");
  fs::permissions(base / "wide", fs::perms::all);
  ASSERT_TRUE(create_private_dirs(base / "wide"));
  EXPECT_EQ(mode_of(base / "wide"), 0700u);
  ASSERT_TRUE(create_private_dirs(base / "other" / "leaf"));
  EXPECT_EQ(mode_of(base), 0750u);
  ::umask(old_umask);
}

// A folder whose files are trusted later: one of another user, or one its
// group or others may write, is refused, whatever it holds; one of ours that
// is only readable by others is narrowed as before.
TEST(Files, TrustedFoldersOfAnotherOwnerOrWritableByOthersAreRefused) {
  const fs::path base = test::fresh_dir("files");
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool accepted;
  } cases[] = {
      {"ours", ::geteuid(), 0755, true},       {"foreign", 65534, 0700, false}, {"world-writable", ::geteuid(), 0777, false},
      {"group-writable", ::geteuid(), 0770, false}, {"sticky", ::geteuid(), 01777, false},
  };
  for (const Case& c : cases) {
    const fs::path dir = base / c.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    auto r = create_trusted_dirs(dir);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!r) EXPECT_EQ(r.error().kind(), ErrorKind::AccessDenied) << c.name;
    // Refused means untouched; accepted means ours alone.
    EXPECT_EQ(mode_of(dir), c.accepted ? 0700u : static_cast<unsigned>(c.mode)) << c.name;
    // The plain helper keeps its ways: ours narrowed, another's left alone.
    EXPECT_TRUE(create_private_dirs(dir)) << c.name;
  }
  // A missing one and its parents are made ours alone.
  ASSERT_TRUE(create_trusted_dirs(base / "new" / "leaf"));
  EXPECT_EQ(mode_of(base / "new" / "leaf"), 0700u);
  EXPECT_EQ(mode_of(base / "new"), 0700u);
  // Followed through a link: the folder it leads to is judged.
  fs::create_directory_symlink(base / "foreign", base / "link");
  EXPECT_FALSE(create_trusted_dirs(base / "link"));
}

TEST(Files, LinkAtTargetIsReplacedNotFollowed) {
  const fs::path dir = test::fresh_dir("files");
  const fs::path victim = dir / "victim";
  ASSERT_TRUE(replace_file(victim, "keep"));
  fs::create_symlink(victim, dir / "cfg.json");
  ASSERT_TRUE(replace_file(dir / "cfg.json", "new"));
  EXPECT_EQ(*read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "cfg.json"));
  EXPECT_EQ(*read_file(dir / "cfg.json"), "new");
}

TEST(Files, ErrorsKeepTheOldFile) {
  const fs::path dir = test::fresh_dir("files");
  auto missing = read_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().full(), "No such file or directory (os error 2)");
  // The target is a folder: the rename fails, the folder stays.
  fs::create_directory(dir / "d");
  EXPECT_FALSE(replace_file(dir / "d", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_FALSE(replace_file(dir / "nofolder" / "f", "x"));
}

TEST(Files, MoveAsideNeverReplaces) {
  const fs::path dir = test::fresh_dir("files");
  ASSERT_TRUE(replace_file(dir / "p", "1"));
  ASSERT_TRUE(replace_file(dir / "p.bad", "0"));
  auto r = move_aside(dir / "p", ".bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::AlreadyExists);
  auto ok = move_aside(dir / "p", ".bad2");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*read_file(*ok), "1");
  EXPECT_FALSE(fs::exists(dir / "p"));
}

}  // namespace
}  // namespace orvo::platform
