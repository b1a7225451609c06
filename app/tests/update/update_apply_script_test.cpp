// The built-in apply script run for real by /bin/sh on temporary install
// trees: the old program is a sleep this test controls, the new and old
// "orvo" are small scripts that record their start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/test_env.h"
#include "update/apply_sh.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string. The record file does not exist until some "orvo" has
// started, and started() relies on that to report nothing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set explicitly after writing, so the result does not depend on the umask of the test
// run.
void write_file(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the content is on file
  // before the mode changes or a script reads it.
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

constexpr auto kExec = fs::perms::owner_all;

// Every file under `dir` with its content, relative names.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // Only regular files are listed, so an empty folder left behind does not show up in a
    // comparison.
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
  }
  return out;
}

// The condition is tested before the deadline, so one that already holds returns true without
// sleeping. Otherwise it is polled about every 20 ms.
bool wait_for(const std::function<bool()>& done, int seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t start_sleep() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The wait matters as much as the kill: an unreaped child stays a zombie whose process id still
// exists, and a script probing that id would take the old program for running.
void end_process(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// One install to be replaced, one staged release and the process the script has to wait for. The
// staged folder lies inside the cleanup folder, so removing the latter takes both. The old program
// belongs to this object, and -1 means it has already been ended and reaped.
struct Tree {
  fs::path root, dest, staging, src, log, record;
  pid_t old_program = -1;
  std::map<std::string, std::string> env;
  // Applied only in the script's process; unset leaves the limits as they are.
  std::optional<rlim_t> file_limit;

  explicit Tree(const std::string& install_name = "Orvo", const std::string& staging_name = "staging") {
    root = test::fresh_dir("script");
    dest = root / install_name;
    staging = root / staging_name;
    src = staging / "orvo-0.2.0";
    log = root / "update.log";
    record = root / "record";
    program(dest, "old", "exit 0");
    write_file(dest / ".orvo-install", "");
    write_file(dest / "old.txt", "old");
    write_file(dest / "lib" / "a.txt", "old a");
    program(src, "new", "exit 0");
    write_file(src / ".orvo-install", "");
    write_file(src / "lib" / "a.txt", "new a");
    // As a shell pattern this name would not match itself: [1] stands for the character 1, while
    // the name has a bracket there. An unquoted use in the script would therefore lose the file.
    write_file(src / "lib" / "b[1]*.txt", "new b");
    // Started before the environment is filled in, because its process id goes into it.
    old_program = start_sleep();
    // This map is the whole environment the script gets; run() passes nothing on from the test
    // process.
    env = {{"TK_UPDATE_PID", std::to_string(old_program)},
           {"TK_UPDATE_DEST", dest.string()},
           {"TK_UPDATE_SRC", src.string()},
           {"TK_UPDATE_CLEANUP", staging.string()},
           {"TK_UPDATE_KIND", "dir"},
           {"TK_UPDATE_EXE", "orvo"},
           {"TK_UPDATE_LOG", log.string()},
           {"TK_UPDATE_WAIT_SECONDS", "10"},
           {"PATH", "/usr/bin:/bin"}};
  }
  ~Tree() {
    if (old_program > 0) end_process(old_program);
    // A new program left running after the swap.
    std::istringstream lines(read_file(record));
    std::string word;
    pid_t pid = 0;
    while (lines >> word >> pid) ::kill(pid, SIGKILL);
  }
  // An "orvo" recording "<who> <pid>" and then running `rest`.
  void program(const fs::path& dir, const std::string& who, const std::string& rest,
               fs::perms perms = kExec) {
    // $$ is the process id of the shell running this script. Lines are appended, so the record
    // keeps several starts in order.
    write_file(dir / "orvo", "#!/bin/sh\necho \"" + who + " $$\" >> '" + record.string() + "'\n" + rest + "\n", perms);
  }
  void end_old_program() {
    end_process(old_program);
    // Keeps the destructor from signalling an id that the system may have given to another process
    // since.
    old_program = -1;
  }
  std::string started() {
    std::istringstream lines(read_file(record));
    std::string out, word, pid;
    while (lines >> word >> pid) out += word + " ";
    return out;
  }
  // Runs the script to its end; its exit code.
  int run() {
    const fs::path script = root / "apply.sh";
    write_file(script, std::string(kApplyScript));
    // All strings are stored before any pointer is taken, since a growing vector would move short
    // strings and leave the pointers dangling.
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Append mode lets this output and the lines the script adds to the same log by path follow
    // each other instead of overwriting. The descriptor itself closes on exec, while its copies on
    // 1 and 2 stay open.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
      // Set after the fork, so the test process keeps its own limits. Both the limit and the
      // ignored signal survive exec and pass on to the tools the shell starts.
      if (file_limit) {
        rlimit lim{*file_limit, *file_limit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::signal(SIGXFSZ, SIG_IGN);  // writes past it fail with an error instead
      }
      ::chdir(root.c_str());
      ::execle("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr), envp.data());
      ::_exit(127);
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is reported the way a shell does, for example 128 + 9 = 137 for SIGKILL,
    // so it cannot pass for the script's own exit code 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The line break pins the end of the line only; text in front of it, such as a time, is
  // accepted.
  bool logged(const std::string& line) { return read_file(log).find(line + "\n") != std::string::npos; }
};

// The "orvo" script is left out because its text contains the record path of the particular tree.
// The missing old.txt is deliberate: a release laid over the old files instead of replacing them
// would fail the comparison.
const std::map<std::string, std::string> kNewFiles = {
    {".orvo-install", ""}, {"lib/a.txt", "new a"}, {"lib/b[1]*.txt", "new b"}};

void expect_new_tree(Tree& t) {
  auto files = tree(t.dest);
  // Removes the entry that differs per tree and checks in the same step that it was there.
  EXPECT_EQ(files.erase("orvo"), 1u);
  EXPECT_EQ(files, kNewFiles);
  EXPECT_FALSE(fs::exists(t.dest.string() + ".previous"));
  EXPECT_FALSE(fs::exists(t.staging));
  EXPECT_TRUE(t.logged("替换完成"));
}

void expect_old_tree(Tree& t) {
  auto files = tree(t.dest);
  EXPECT_EQ(files.erase("orvo"), 1u);
  EXPECT_EQ(files, (std::map<std::string, std::string>{{".orvo-install", ""}, {"old.txt", "old"}, {"lib/a.txt", "old a"}}));
  EXPECT_FALSE(t.logged("替换完成"));
}

TEST(ApplyScript, WaitsForTheOldProgramThenSwapsAndStartsTheNewOne) {
  Tree t;
  // The new program keeps running: the script sees it alive after 2 s.
  t.program(t.src, "new", "exec sleep 30");
  // run() blocks until the script exits, so the old program has to be ended from a second thread.
  // It waits for the start line and a little longer, so that the script is already waiting.
  std::thread ender([&] {
    wait_for([&] { return read_file(t.log).find("开始替换 ----") != std::string::npos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.end_old_program();
  });
  const int code = t.run();
  // Joined before anything else touches the tree, because the thread changes old_program.
  ender.join();
  EXPECT_EQ(code, 0) << read_file(t.log);
  expect_new_tree(t);
  EXPECT_EQ(t.started(), "new ");
  const std::string log = read_file(t.log);
  // "---- 2026-12-19T10:00:00.1234567+00:00 开始替换 ----"
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^---- [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{7}[+-][0-9]{2}:[0-9]{2} 开始替换 ----\n")))
      << log;
}

TEST(ApplyScript, GivesUpWhenTheOldProgramKeepsRunning) {
  Tree t;
  t.env["TK_UPDATE_WAIT_SECONDS"] = "2";
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(t.run(), 1);
  // The bound lies between the 2 s set here and the 10 s the tree sets by default, so it fails if
  // the setting is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
  EXPECT_TRUE(t.logged("旧版本还在运行，没有替换"));
  expect_old_tree(t);
  EXPECT_TRUE(fs::exists(t.src / "orvo"));
  EXPECT_EQ(t.started(), "");
}

TEST(ApplyScript, RefusesAProcessIdThatIsNoNumber) {
  // The old program is running in every case, so a value that is wrongly accepted cannot pass for
  // one that has finished.
  for (const std::string pid : {"", "12a", "-1", "1 2"}) {
    SCOPED_TRACE(pid);
    Tree t;
    t.env["TK_UPDATE_PID"] = pid;
    EXPECT_EQ(t.run(), 1);
    EXPECT_NE(read_file(t.log).find("TK_UPDATE_PID 不是进程号"), std::string::npos);
    expect_old_tree(t);
  }
}

TEST(ApplyScript, RollsBackAndRestartsTheOldProgramWhenTheSwapOrTheNewProgramFails) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> arrange;
    const char* line;
  };
  const Case cases[] = {
      // A file too large for the limit stops cp part-way.
      {"copy fails midway",
       [](Tree& t) {
         // 1 MiB against a limit of 256 KiB: the copy fails after part of the release is already
         // in place.
         write_file(t.src / "zz-large.bin", std::string(1 << 20, 'x'));
         t.file_limit = 256 * 1024;
       },
       "File too large"},
      {"new program not executable",
       [](Tree& t) { t.program(t.src, "new", "exit 0", fs::perms::owner_read | fs::perms::owner_write); },
       "新版本无法启动，已恢复旧版本"},
      {"new program fails at once", [](Tree& t) { t.program(t.src, "new", "exit 3"); }, "新版本无法启动，已恢复旧版本"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    c.arrange(t);
    t.end_old_program();
    EXPECT_EQ(t.run(), 1) << read_file(t.log);
    expect_old_tree(t);
    EXPECT_FALSE(fs::exists(t.dest.string() + ".previous"));
    EXPECT_NE(read_file(t.log).find(c.line), std::string::npos) << read_file(t.log);
    // The staged files stay for another try.
    EXPECT_TRUE(fs::exists(t.src / "orvo"));
    // The restarted program writes its record on its own time, possibly after the script has
    // exited, so it is polled for. It is searched for rather than compared, because a new program
    // that failed may have recorded its start too.
    ASSERT_TRUE(wait_for([&] { return t.started().find("old ") != std::string::npos; })) << t.started();
  }
}

TEST(ApplyScript, OnlyABackupOfOursIsDeleted) {
  {
    Tree t;
    // The marker file inside the backup folder is what lets the script delete it.
    write_file(t.dest.string() + ".previous/.orvo-install", "");
    write_file(t.dest.string() + ".previous/stale.txt", "stale");
    t.end_old_program();
    // The staged program here ends at once with 0, which counts as a good start, unlike the exit
    // code 3 above.
    EXPECT_EQ(t.run(), 0) << read_file(t.log);
    expect_new_tree(t);
  }
  {
    Tree t;
    write_file(t.dest.string() + ".previous/mine.txt", "the user's");
    t.end_old_program();
    EXPECT_EQ(t.run(), 1);
    EXPECT_TRUE(t.logged("备份位置已被占用，没有替换"));
    expect_old_tree(t);
    EXPECT_EQ(read_file(t.dest.string() + ".previous/mine.txt"), "the user's");
    EXPECT_TRUE(fs::exists(t.src / "orvo"));
    // The program quit for the swap: the old one runs again.
    ASSERT_TRUE(wait_for([&] { return t.started() == "old "; })) << t.started();
  }
}

TEST(ApplyScript, TakesEveryPathLiterally) {
  // Names that go wrong when unquoted or read as something else: split at blanks, taken for an
  // option because of the leading dash, or expanded as a pattern. "Orvo*", for one, would also
  // match the sibling Orvo-other.
  const std::pair<std::string, std::string> names[] = {
      {"Orvo app", "staging dir"},
      {"-Orvo", "-staging"},
      {"[Orvo]", "st[a]ging"},
      {"Orvo*", "*"},
      {"软件 Orvo", "暂存"},
  };
  for (const auto& [install, staging] : names) {
    SCOPED_TRACE(install);
    Tree t(install, staging);
    // A sibling a pattern would match is never touched.
    write_file(t.root / "Orvo-other" / "keep.txt", "keep");
    t.end_old_program();
    EXPECT_EQ(t.run(), 0) << read_file(t.log);
    expect_new_tree(t);
    EXPECT_EQ(read_file(t.root / "Orvo-other" / "keep.txt"), "keep");
    EXPECT_TRUE(wait_for([&] { return t.started() == "new "; }));
  }
}

TEST(ApplyScript, PlantedSystemToolsOnThePathNeverRun) {
  Tree t;
  const fs::path planted = t.root / "planted";
  for (const char* tool : {"cp", "mv", "rm", "sleep", "mkdir", "date"}) {
    write_file(planted / tool, "#!/bin/sh\necho " + std::string(tool) + " >> '" + (t.root / "planted.log").string() + "'\n",
               kExec);
  }
  t.env["PATH"] = planted.string() + ":/usr/bin:/bin";
  t.end_old_program();
  EXPECT_EQ(t.run(), 0) << read_file(t.log);
  expect_new_tree(t);
  EXPECT_FALSE(fs::exists(t.root / "planted.log"));
}

}  // namespace
}  // namespace orvo::update
