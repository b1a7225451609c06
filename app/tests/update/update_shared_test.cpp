// The shared update record's transitions, with the check thread run inline
// or held back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <system_error>

#include "support/test_env.h"
#include "update/install.h"
#include "update/shared.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;

CheckOutcome found(const std::string& version, const std::string& sha) {
  CheckOutcome o = found_outcome("发现新版本 " + version);
  o.status.latest_version = version;
  o.pending = PendingPackage{"https://f.example/linux/p.zip", sha, "p.zip", version, 10};
  o.status.download_url = o.pending->url;
  o.status.total = 10;
  return o;
}

class UpdateSharedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TK_UPDATE_DISABLE");
    testing::reset_shared();
    testing::set_check_starter([this](std::function<void()> body) {
      ++started_;
      if (inline_) {
        body();
      } else {
        held_.push_back(std::move(body));
      }
    });
    testing::set_check_function([this] { return next_; });
  }
  void TearDown() override {
    testing::set_check_starter({});
    testing::set_check_function({});
    testing::reset_shared();
    unsetenv("TK_UPDATE_DISABLE");
  }
  UpdateStatus raw() {
    UpdateStatus s;
    with_shared([&](UpdateShared& sh) { s = sh.status; });
    return s;
  }

  bool inline_ = true;
  int started_ = 0;
  std::vector<std::function<void()>> held_;
  CheckOutcome next_ = up_to_date_outcome("已经是最新版本（0.1.1）。");
};

TEST_F(UpdateSharedTest, SnapshotBeforeAnyCheck) {
  const UpdateStatus s = status_snapshot();
  EXPECT_EQ(s.state, UpdateState::Idle);
  EXPECT_EQ(s.message, "打开后会自动检查更新。");
  EXPECT_EQ(s.current_version, "0.1.1");
  EXPECT_FALSE(s.staged);
}

TEST_F(UpdateSharedTest, CheckFilesItsOutcome) {
  next_ = found("0.2.0", std::string(64, 'a'));
  start_check();
  const UpdateStatus s = status_snapshot();
  EXPECT_EQ(s.state, UpdateState::Found);
  EXPECT_EQ(s.latest_version, "0.2.0");
  with_shared([](UpdateShared& sh) { ASSERT_TRUE(sh.pending); EXPECT_EQ(sh.pending->version, "0.2.0"); });

  next_ = failed_outcome("网络不可用，稍后再试");
  start_check();
  EXPECT_EQ(raw().state, UpdateState::Failed);
  EXPECT_EQ(raw().error, "网络不可用，稍后再试");
  with_shared([](UpdateShared& sh) { EXPECT_FALSE(sh.pending); });
}

TEST_F(UpdateSharedTest, SecondStartWhileBusyChangesNothing) {
  inline_ = false;
  start_check();
  EXPECT_EQ(raw().state, UpdateState::Checking);
  EXPECT_EQ(raw().message, "正在检查更新…");
  for (UpdateState busy : {UpdateState::Checking, UpdateState::Downloading, UpdateState::Applying}) {
    with_shared([&](UpdateShared& sh) {
      sh.status.state = busy;
      sh.status.message = "m";
    });
    std::uint64_t before = 0;
    with_shared([&](UpdateShared& sh) { before = sh.generation; });
    start_check();
    EXPECT_EQ(started_, 1);
    EXPECT_EQ(raw().message, "m");
    with_shared([&](UpdateShared& sh) { EXPECT_EQ(sh.generation, before); });
  }
}

TEST_F(UpdateSharedTest, DisabledByAnEmptyVariable) {
  setenv("TK_UPDATE_DISABLE", "", 1);
  with_shared([](UpdateShared& sh) {
    sh.status.state = UpdateState::Downloading;
    sh.status.error = "x";
  });
  start_check();
  EXPECT_EQ(started_, 0);
  EXPECT_EQ(raw().state, UpdateState::Idle);
  EXPECT_EQ(raw().message, "已跳过更新检查。");
  EXPECT_FALSE(raw().error);
}

TEST_F(UpdateSharedTest, StaleGenerationIsDropped) {
  inline_ = false;
  next_ = found("0.2.0", std::string(64, 'a'));
  start_check();
  ASSERT_EQ(held_.size(), 1u);
  // A download started meanwhile.
  with_shared([](UpdateShared& sh) {
    ++sh.generation;
    sh.status.state = UpdateState::Downloading;
    sh.status.message = "正在下载更新…";
  });
  held_[0]();
  EXPECT_EQ(raw().state, UpdateState::Downloading);
  EXPECT_EQ(raw().message, "正在下载更新…");
}

TEST_F(UpdateSharedTest, StagedReleaseKeptOrDropped) {
  const std::string sha(64, 'a');
  auto stage = [&](const std::string& version) {
    with_shared([&](UpdateShared& sh) {
      sh.status = found(version, sha).status;
      sh.status.state = UpdateState::Ready;
      sh.pending = found(version, sha).pending;
      sh.staged = StagedUpdate{"/s", "/d", "/c", "/d/orvo", "dir"};
    });
  };
  stage("0.2.0");
  next_ = found("0.2.0", sha);
  start_check();
  EXPECT_EQ(raw().state, UpdateState::Ready);
  EXPECT_EQ(raw().message, "新版本已经下载好了，重启后就会换上。");
  EXPECT_TRUE(status_snapshot().staged);

  // An installer-managed copy is told to run the installer.
  const fs::path dir = test::fresh_dir("managed");
  std::ofstream(dir / "orvo") << "x";
  std::ofstream(dir / "unins000.exe") << "x";
  testing::set_program_path([dir]() -> std::optional<fs::path> { return dir / "orvo"; });
  start_check();
  testing::set_program_path({});
  EXPECT_EQ(raw().state, UpdateState::Ready);
  EXPECT_EQ(raw().message, "新版安装器已校验，点击运行安装器继续。");

  stage("0.2.0");
  next_ = found("0.3.0", std::string(64, 'b'));
  start_check();
  EXPECT_EQ(raw().state, UpdateState::Found);
  EXPECT_EQ(raw().latest_version, "0.3.0");
  EXPECT_FALSE(status_snapshot().staged);
}

TEST_F(UpdateSharedTest, RealCheckThreadFilesItsOutcome) {
  testing::set_check_starter({});
  next_ = found("0.2.0", std::string(64, 'a'));
  start_check();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (raw().state == UpdateState::Checking && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(raw().state, UpdateState::Found);
  // Let the detached thread end before the record is reset.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(UpdateSharedTest, InternalFaultBecomesAFailure) {
  testing::set_check_function([]() -> CheckOutcome { throw std::runtime_error("boom"); });
  start_check();
  EXPECT_EQ(raw().state, UpdateState::Failed);
  EXPECT_EQ(raw().message, "检查更新时内部出错");
  EXPECT_EQ(raw().error, "检查更新时内部出错");
}

// The system refuses the thread: the check has failed, it is not left
// Checking with nothing behind it, and the next start can run.
TEST_F(UpdateSharedTest, ThreadThatCannotStartIsAFailedCheck) {
  testing::set_check_starter([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  start_check();
  EXPECT_EQ(raw().state, UpdateState::Failed);
  EXPECT_EQ(raw().message, "检查更新时内部出错");
  EXPECT_EQ(raw().error, "检查更新时内部出错");
  testing::set_check_starter([](std::function<void()> body) { body(); });
  start_check();
  EXPECT_EQ(raw().state, UpdateState::UpToDate);
}

TEST_F(UpdateSharedTest, UpdatesFolder) {
  const fs::path cache = test::fresh_dir("cache");
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto dir = update_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, cache / "tavik" / "updates");
  EXPECT_TRUE(fs::is_directory(*dir));
  fs::remove(*dir);
  std::ofstream(*dir) << "x";
  EXPECT_TRUE(update_dir().error().starts_with("创建不了更新目录：")) << update_dir().error();
  std::ofstream(cache / "file") << "x";
  setenv("XDG_CACHE_HOME", (cache / "file").c_str(), 1);
  EXPECT_EQ(update_dir().error(), "找不到用户目录");
  unsetenv("XDG_CACHE_HOME");
}

// What is run comes from these folders: one that another user owns, or that
// others may write, is refused and left as it is, never narrowed and used.
TEST_F(UpdateSharedTest, FoldersOfAnotherOwnerOrWritableByOthersAreRefused) {
  struct Case {
    const char* name;
    const char* folder;  // below the cache folder
    uid_t owner;
    fs::perms mode;
    std::string want;
  } cases[] = {
      // The data folder named, with the reason ("{}" stands for it).
      {"data folder of another user", "tavik", 65534, fs::perms::owner_all, "不能使用数据目录 {}：它属于其他用户"},
      {"data folder others may write", "tavik", ::geteuid(), fs::perms::all, "不能使用数据目录 {}：其他用户也可以写入"},
      {"data folder its group may write", "tavik", ::geteuid(), fs::perms::owner_all | fs::perms::group_write,
       "不能使用数据目录 {}：其他用户也可以写入"},
      {"updates folder of another user", "tavik/updates", 65534, fs::perms::owner_all,
       "创建不了更新目录：Operation not permitted (os error 1)"},
      {"updates folder others may write", "tavik/updates", ::geteuid(), fs::perms::all,
       "创建不了更新目录：Operation not permitted (os error 1)"},
  };
  for (const Case& c : cases) {
    const fs::path cache = test::fresh_dir("cache");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const fs::path folder = cache / c.folder;
    fs::create_directories(folder);
    fs::permissions(cache / "tavik", fs::perms::owner_all);
    fs::permissions(folder, c.mode);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    auto dir = update_dir();
    ASSERT_FALSE(dir) << c.name;
    std::string want = c.want;
    if (const auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, (cache / "tavik").string());
    EXPECT_EQ(dir.error(), want) << c.name;
    EXPECT_EQ(fs::status(folder).permissions(), c.mode) << c.name;
    // Ours alone again, it is used.
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_TRUE(update_dir()) << c.name;
  }
  unsetenv("XDG_CACHE_HOME");
}

TEST(UpdateLog, NoDataFolderStillWritesStandardError) {
  const fs::path dir = test::fresh_dir("log");
  std::ofstream(dir / "file") << "x";
  setenv("XDG_CACHE_HOME", (dir / "file").c_str(), 1);
  const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = ::dup(2);
  ::dup2(err, 2);
  append_log("一行");
  ::dup2(saved, 2);
  ::close(saved);
  ::close(err);
  unsetenv("XDG_CACHE_HOME");
  std::ifstream in(dir / "err");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[update] 一行\n");
}

}  // namespace
}  // namespace orvo::update
