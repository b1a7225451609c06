// Atomic replacement of configuration files: modes, no temporary left over,
// and a link at the target replaced rather than followed. Whole writes to a
// descriptor, and the clamped wall clock.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/clock.h"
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

// A pipe much smaller than the text, drained in small reads while a signal
// without SA_RESTART keeps hitting the writer: its writes come back short or
// interrupted, and the reader must still get every byte in order.
TEST(WriteAll, ShortAndInterruptedWritesDeliverTheWholeText) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  struct sigaction interrupt {};
  struct sigaction old {};
  interrupt.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &old), 0);

  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += std::to_string(i) + ',';
  const pthread_t writer = ::pthread_self();
  std::atomic<bool> written{false};
  std::string got;
  std::thread reader([&] {
    char buf[997];
    for (;;) {
      if (!written.load()) ::pthread_kill(writer, SIGUSR1);
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  const auto r = write_all(fds[1], text);
  written.store(true);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);

  EXPECT_TRUE(r) << r.error().full();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
}

TEST(WriteAll, AFullDeviceIsAnErrorWithItsErrno) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto r = write_all(fd, "bytes");
  ::close(fd);
  ASSERT_FALSE(r);
  const auto* os = r.error().find_detail<OsErrno>();
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->value, ENOSPC);
}

TEST(Clock, UnixSecondsNeverGoBelowTheEpoch) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  const struct {
    system_clock::duration since_epoch;
    std::int64_t seconds;
  } cases[] = {
      {-std::chrono::hours(24 * 365), 0}, {-5s, 0}, {-1ms, 0}, {0s, 0}, {1999ms, 1}, {1'700'000'000s, 1'700'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unix_seconds(system_clock::time_point(c.since_epoch)), c.seconds) << c.since_epoch.count();
  }
  EXPECT_GT(unix_seconds(), 1'700'000'000);
}

}  // namespace
}  // namespace orvo::platform
