// The update action by state, with recording fakes for the download thread,
// the process start, the download page and the quit; and the apply step's
// failures on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/test_env.h"
#include "update/apply.h"
#include "update/apply_sh.h"
#include "update/download.h"
#include "update/install.h"
#include "update/shared.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;
using S = UpdateState;

// What tells the kinds apart is a file beside the program: the install marker, the uninstaller, or
// neither of them.
enum class Copy { Portable, NotReplaceable, InstallerManaged };

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// The marker text keeps a variable that was not passed apart from one passed empty.
std::string env_of(const platform::ProcessRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.env) {
    if (n == name) return v;
  }
  return "<absent>";
}

// Everything the action would do to the outside world ends in a counter or a list here. The
// members are public because the case lambdas reach them through a reference to this class, which
// protected access would refuse even inside a derived test.
class UpdateApplyTest : public ::testing::Test {
 public:
  void SetUp() override {
    unsetenv("TK_UPDATE_DISABLE");
    testing::reset_shared();
    // The function handed over is counted but not run, so the state stays exactly where the action
    // left it.
    update::testing::set_check_starter([this](std::function<void()>) { ++checks_; });
    update::testing::set_download_starter([this](std::function<void()>) {
      ++downloads_;
      // False plays a thread that could not be started.
      return thread_ok_;
    });
    update::testing::set_url_opener([this](std::string_view url) { opened_.emplace_back(url); });
    set_quit_request([this] { ++quits_; });
    platform::set_process_starter(&starter_);
    root_ = test::fresh_dir("apply");
    set_copy(Copy::Portable);
  }
  // The fakes refer to this object, so they must be taken out before it is destroyed. The cancel
  // flag is shared by the whole process and would otherwise carry over into the next test.
  void TearDown() override {
    update::testing::set_check_starter({});
    update::testing::set_download_starter({});
    update::testing::set_url_opener({});
    set_quit_request({});
    platform::set_process_starter(nullptr);
    update::testing::set_program_path({});
    update::testing::reset_install_target();
    testing::reset_shared();
    download_cancel_flag().store(false);
  }
  // The running program is `orvo` in an install folder of the given kind.
  void set_copy(Copy copy) {
    // Each kind has its own folder, so changing kind within a test does not meet a marker left by
    // the previous one.
    const fs::path dir = root_ / (copy == Copy::Portable ? "portable" : copy == Copy::NotReplaceable ? "loose" : "managed");
    fs::create_directories(dir);
    touch(dir / "orvo");
    if (copy == Copy::Portable) touch(dir / ".orvo-install");
    if (copy == Copy::InstallerManaged) touch(dir / "unins000.exe");
    install_ = dir;
    update::testing::set_program_path([p = dir / "orvo"] { return std::optional<fs::path>(p); });
    // Must follow the change of program path, so that the next action judges the new folder and
    // not a result kept from the old one.
    update::testing::reset_install_target();
  }
  void put(S state, bool staged, bool url, const std::string& kind = "dir") {
    with_shared([&](UpdateShared& s) {
      s.status.state = state;
      // A recognisable text: if it is still there after the action, the status was left alone.
      s.status.message = "before";
      if (url) {
        s.status.download_url = "https://f.example/p.zip";
        // The size of 42 comes back as the download total, which shows that the total is taken
        // from the pending package.
        s.pending = PendingPackage{"https://f.example/p.zip", std::string(64, 'a'), "p.zip", "0.2.0", 42};
      }
      if (staged) {
        const fs::path staging = root_ / "staging";
        fs::create_directories(staging / "pkg");
        if (kind == "installer") {
          // For an installer the source is the setup file itself and the destination is the
          // program, while the program name stays empty. The folder kind below names a source
          // folder, the install folder and the program inside it.
          s.staged = StagedUpdate{root_ / "setup.exe", install_ / "orvo", staging, {}, "installer"};
        } else {
          s.staged = StagedUpdate{staging / "pkg", install_, staging, "orvo", "dir"};
        }
      }
    });
  }
  // Returns a copy, so that the expectations run outside the with_shared callback.
  UpdateShared shared() {
    UpdateShared copy;
    with_shared([&](UpdateShared& s) { copy = s; });
    return copy;
  }
  fs::path updates() { return *data_dir() / "updates"; }
  fs::path log_file() { return *data_dir() / "update.log"; }

  fs::path root_, install_;
  platform::RecordingStarter starter_;
  int checks_ = 0, downloads_ = 0, quits_ = 0;
  bool thread_ok_ = true;
  std::vector<std::string> opened_;
};

// The one outcome expected of a press. The checks after it also require that none of the other
// outcomes happened.
enum class Effect { Nothing, Check, Download, Cancel, Page, Installer, Script, NotReady };

struct Row {
  S state;
  bool staged;
  bool url;
  Copy copy;
  Effect effect;
};

TEST_F(UpdateApplyTest, ActionByStateStagedAddressAndCopy) {
  // The failed rows show the order of decision: a staged update is applied again, even without an
  // address; failing that, an address leads to a download if the copy can be replaced; otherwise a
  // new check runs. A copy that cannot be replaced opens the page when an update is found, but
  // checks again after a failure.
  const Row rows[] = {
      {S::Idle, false, false, Copy::Portable, Effect::Check},
      {S::UpToDate, false, false, Copy::NotReplaceable, Effect::Check},
      {S::Checking, false, false, Copy::Portable, Effect::Nothing},
      {S::Applying, true, true, Copy::Portable, Effect::Nothing},
      {S::Found, false, true, Copy::Portable, Effect::Download},
      {S::Found, false, true, Copy::InstallerManaged, Effect::Download},
      {S::Found, false, true, Copy::NotReplaceable, Effect::Page},
      {S::Downloading, false, true, Copy::Portable, Effect::Cancel},
      {S::Ready, true, true, Copy::Portable, Effect::Script},
      {S::Ready, true, true, Copy::InstallerManaged, Effect::Installer},
      {S::Ready, false, true, Copy::Portable, Effect::NotReady},
      {S::Failed, true, true, Copy::Portable, Effect::Script},
      {S::Failed, true, false, Copy::InstallerManaged, Effect::Installer},
      {S::Failed, false, false, Copy::Portable, Effect::Check},
      {S::Failed, false, true, Copy::Portable, Effect::Download},
      {S::Failed, false, true, Copy::NotReplaceable, Effect::Check},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "state " << int(row.state) << " staged " << row.staged << " url " << row.url
                                      << " copy " << int(row.copy));
    // All rows share one fixture, so files, counters, requests and the cancel flag are cleared
    // here; otherwise a script or request from one row would count for the next.
    testing::reset_shared();
    fs::remove_all(updates());
    fs::remove(log_file());
    checks_ = downloads_ = quits_ = 0;
    opened_.clear();
    starter_.requests.clear();
    download_cancel_flag().store(false);
    set_copy(row.copy);
    put(row.state, row.staged, row.url, row.copy == Copy::InstallerManaged ? "installer" : "dir");
    // Taken after put(), so the later comparison sees only what the action itself changed.
    const std::uint64_t generation = shared().generation;

    run_update_action();

    const UpdateShared after = shared();
    EXPECT_EQ(checks_, row.effect == Effect::Check ? 1 : 0);
    EXPECT_EQ(downloads_, row.effect == Effect::Download ? 1 : 0);
    EXPECT_EQ(download_cancel_flag().load(), row.effect == Effect::Cancel);
    EXPECT_EQ(opened_.size(), row.effect == Effect::Page ? 1u : 0u);
    // Both kinds start one process, but only the script makes the program quit: it has to wait for
    // this process to end before it can replace the files.
    const bool starts = row.effect == Effect::Installer || row.effect == Effect::Script;
    EXPECT_EQ(starter_.requests.size(), starts ? 1u : 0u);
    EXPECT_EQ(quits_, row.effect == Effect::Script ? 1 : 0);
    EXPECT_EQ(fs::exists(updates() / "apply.sh"), row.effect == Effect::Script);
    switch (row.effect) {
      case Effect::Nothing:
      case Effect::Cancel:
      case Effect::Page:
        EXPECT_EQ(after.status.state, row.state);
        // The press is dropped, or goes to the flag or the browser; the shared status is not
        // touched, so the generation must not move either.
        EXPECT_EQ(after.status.message, "before");
        EXPECT_EQ(after.generation, generation);
        break;
      case Effect::Check:
        EXPECT_EQ(after.status.state, S::Checking);
        break;
      case Effect::Download:
        EXPECT_EQ(after.status.state, S::Downloading);
        EXPECT_EQ(after.status.message, "正在下载更新…");
        EXPECT_EQ(after.status.total, 42u);
        EXPECT_EQ(after.status.downloaded, 0u);
        // Any earlier staged update is given up as soon as a new download begins.
        EXPECT_FALSE(after.staged);
        EXPECT_EQ(after.generation, generation + 1);
        break;
      case Effect::Installer:
        EXPECT_EQ(after.status.state, S::Applying);
        EXPECT_EQ(after.status.message, "正在打开 Windows 安装器…");
        ASSERT_EQ(starter_.requests.size(), 1u);
        EXPECT_EQ(starter_.requests[0].program, root_ / "setup.exe");
        EXPECT_TRUE(starter_.requests[0].args.empty());
        EXPECT_TRUE(starter_.requests[0].env.empty());
        // Only the script path writes the start line; opening the installer leaves no log.
        EXPECT_FALSE(fs::exists(log_file()));
        break;
      case Effect::Script:
        EXPECT_EQ(after.status.state, S::Applying);
        EXPECT_EQ(after.status.message, "正在换上新版本，软件会重新打开。");
        EXPECT_EQ(after.generation, generation + 1);
        break;
      case Effect::NotReady:
        EXPECT_EQ(after.status.state, S::Failed);
        // Ready without staged files ends as an error, even though an address is at hand and a
        // download would be possible.
        EXPECT_EQ(after.status.message, "更新还没准备好");
        EXPECT_EQ(after.status.error, "更新还没准备好");
        break;
    }
  }
}

TEST_F(UpdateApplyTest, PressingTwiceDuringADownloadOnlySetsTheCancelFlagAgain) {
  put(S::Found, false, true);
  run_update_action();
  ASSERT_EQ(shared().status.state, S::Downloading);
  // Taken after the first press, so it already includes the step made by starting the download.
  const std::uint64_t generation = shared().generation;
  run_update_action();
  EXPECT_TRUE(download_cancel_flag().load());
  run_update_action();
  EXPECT_TRUE(download_cancel_flag().load());
  // Still the single download of the first press. Cancelling changes only the flag; the fake
  // thread does not react to it, which is why the state stays at downloading.
  EXPECT_EQ(downloads_, 1);
  EXPECT_EQ(shared().generation, generation);
  EXPECT_EQ(shared().status.state, S::Downloading);
}

TEST_F(UpdateApplyTest, ADownloadThreadThatCannotStartIsReportedNotLeftDownloading) {
  thread_ok_ = false;
  put(S::Found, false, true);
  run_update_action();
  // The starter was asked once and refused; the action does not try again by itself.
  EXPECT_EQ(downloads_, 1);
  EXPECT_EQ(shared().status.state, S::Failed);
  EXPECT_EQ(shared().status.message, "下载中断");
  EXPECT_NE(read_file(log_file()).find("下载中断\n"), std::string::npos);
}

TEST_F(UpdateApplyTest, FolderKindWritesTheScriptLogsAndPassesTheSevenVariables) {
  fs::create_directories(updates());
  // A script from an earlier update is already there and must be replaced, not kept or added to.
  std::ofstream(updates() / "apply.sh") << "an earlier copy";
  ::setenv("TK_UPDATE_WAIT_SECONDS", "7", 1);
  put(S::Ready, true, true);
  // The log line must be there when the script starts.
  struct Checking : platform::RecordingStarter {
    fs::path log;
    std::string seen;
    Result<pid_t> start(const platform::ProcessRequest& r) override {
      // Read at the moment of the start, since a look at the log after the action could not tell
      // which of the two came first.
      seen = read_file(log);
      return RecordingStarter::start(r);
    }
  } starter;
  starter.log = log_file();
  platform::set_process_starter(&starter);
  run_update_action();
  ::unsetenv("TK_UPDATE_WAIT_SECONDS");

  EXPECT_NE(starter.seen.find("开始替换安装\n"), std::string::npos);
  ASSERT_EQ(starter.requests.size(), 1u);
  const auto& r = starter.requests[0];
  EXPECT_EQ(r.program, "/bin/sh");
  // The script is an argument to the shell and is not executed itself, so its file mode of 0600
  // needs no execute right.
  EXPECT_EQ(r.args, std::vector<std::string>{(updates() / "apply.sh").string()});
  EXPECT_TRUE(r.new_session);
  EXPECT_TRUE(r.null_input);
  EXPECT_GE(r.output_fd, 0);
  EXPECT_GE(r.error_fd, 0);
  // Separate descriptors for the two streams, although both are expected to be usable.
  EXPECT_NE(r.output_fd, r.error_fd);
  EXPECT_EQ(r.working_dir, fs::temp_directory_path());
  // The count and the seven names below together leave no room for another variable: the wait
  // setting placed in this process's environment above is not listed in the request.
  EXPECT_EQ(r.env.size(), 7u);
  EXPECT_EQ(env_of(r, "TK_UPDATE_PID"), std::to_string(::getpid()));
  EXPECT_EQ(env_of(r, "TK_UPDATE_DEST"), install_.string());
  EXPECT_EQ(env_of(r, "TK_UPDATE_SRC"), (root_ / "staging" / "pkg").string());
  EXPECT_EQ(env_of(r, "TK_UPDATE_CLEANUP"), (root_ / "staging").string());
  EXPECT_EQ(env_of(r, "TK_UPDATE_KIND"), "dir");
  EXPECT_EQ(env_of(r, "TK_UPDATE_EXE"), "orvo");
  EXPECT_EQ(env_of(r, "TK_UPDATE_LOG"), log_file().string());
  EXPECT_EQ(read_file(updates() / "apply.sh"), kApplyScript);
  struct stat st {};
  ASSERT_EQ(::stat((updates() / "apply.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(quits_, 1);
  // No temporary copy is left beside it.
  int entries = 0;
  // Counts every entry in the folder, so a temporary file under any name would be noticed.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(updates())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(UpdateApplyTest, ApplyFailuresKeepTheStagedUpdateAndOfferTheApplyAgain) {
  // The message is compared by its beginning only, because what follows may be the system's own
  // error text.
  struct Case {
    const char* name;
    std::function<void(UpdateApplyTest&)> arrange;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"folder in place of the script",
       [](UpdateApplyTest& t) { fs::create_directories(t.updates() / "apply.sh" / "x"); }, "写不了更新脚本："},
      {"unopenable log",
       [](UpdateApplyTest& t) {
         // A folder at the log's path cannot be opened for writing by any user, whereas a
         // read-only file would still open for root.
         fs::remove(t.log_file());
         fs::create_directories(t.log_file());
       },
       "写不了更新日志："},
      {"failed start", [](UpdateApplyTest& t) { t.starter_.failure = "No such file or directory"; },
       "启动替换失败：No such file or directory"},
      {"unwritable updates folder",
       [](UpdateApplyTest& t) {
         fs::remove_all(t.updates());
         // With a plain file at this path, the folder can be neither created nor used.
         std::ofstream(t.updates()) << "a file where the folder belongs";
       },
       "创建不了更新目录："},
      // The script would run from a folder someone else could have filled.
      {"updates folder of another user",
       [](UpdateApplyTest& t) {
         fs::create_directories(t.updates());
         // Giving a folder to another user takes root rights, so this row needs the test to run
         // with them.
         ASSERT_EQ(::chown(t.updates().c_str(), 65534, 65534), 0);
       },
       "创建不了更新目录：Operation not permitted"},
      {"updates folder others may write",
       [](UpdateApplyTest& t) {
         fs::create_directories(t.updates());
         // The folder belongs to the right user here; the write permission for others alone is
         // enough to refuse it.
         fs::permissions(t.updates(), fs::perms::all);
       },
       "创建不了更新目录：Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset_shared();
    fs::remove_all(updates());
    // remove_all rather than remove, because a previous row may have left a folder with this name.
    fs::remove_all(log_file());
    starter_.failure.reset();
    starter_.requests.clear();
    quits_ = 0;
    // The staged update is set up before the obstacle, so each row starts from an update that is
    // ready to apply.
    put(S::Ready, true, true);
    c.arrange(*this);
    run_update_action();
    const UpdateShared after = shared();
    EXPECT_EQ(after.status.state, S::Failed);
    EXPECT_EQ(after.status.message.rfind(c.message_prefix, 0), 0u) << after.status.message;
    // The status shows the same text in both places, whichever step failed.
    EXPECT_EQ(after.status.error, after.status.message);
    EXPECT_TRUE(after.staged);
    EXPECT_EQ(quits_, 0);
    // The main button now applies again.
    starter_.failure.reset();
    // Clears the obstacle the row created. The second press then works from the staged update kept
    // in the shared state, without a new download.
    fs::remove_all(updates());
    fs::remove_all(log_file());
    run_update_action();
    EXPECT_EQ(shared().status.state, S::Applying);
    EXPECT_EQ(quits_, 1);
  }
  // A staged installer, too, runs only from an updates folder of ours alone.
  set_copy(Copy::InstallerManaged);
  testing::reset_shared();
  starter_.requests.clear();
  put(S::Ready, true, true, "installer");
  fs::remove_all(updates());
  fs::create_directories(updates());
  // The mode is set separately, because a folder is created with the umask applied and would not
  // be open to others.
  fs::permissions(updates(), fs::perms::all);
  run_update_action();
  EXPECT_EQ(shared().status.message, "创建不了更新目录：Operation not permitted (os error 1)");
  EXPECT_TRUE(shared().staged);
  EXPECT_TRUE(starter_.requests.empty());
  fs::remove_all(updates());
}

TEST_F(UpdateApplyTest, InstallPathOfAnyBytesReachesTheScriptUnchanged) {
  // Blanks, pattern characters, command substitution, a separator, a non-ASCII character and a
  // control byte: any of them would change meaning if the path were pasted into shell text. As an
  // environment value it passes byte for byte.
  const fs::path odd = root_ / "a b[c]*-$(x)`y`;新\x01";
  put(S::Ready, true, true);
  // Only the destination recorded in the staged update is replaced; the folder need not exist,
  // since the fake starter runs nothing.
  with_shared([&](UpdateShared& s) { s.staged->destination = odd; });
  run_update_action();
  ASSERT_EQ(starter_.requests.size(), 1u);
  EXPECT_EQ(env_of(starter_.requests[0], "TK_UPDATE_DEST"), odd.string());
  EXPECT_EQ(starter_.requests[0].program, "/bin/sh");
}

TEST_F(UpdateApplyTest, DownloadPageIsTheBuildSetting) {
  EXPECT_EQ(download_page().rfind("https://", 0), 0u);
  open_download_page();
  // Compares the whole list, so a second opening would fail as well.
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(download_page())});
}

}  // namespace
}  // namespace orvo::update
