// The real starter on /bin/sh: what the child sees (arguments untouched by
// any shell, added environment, standard streams, working folder, its own
// session), and the refusals.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/test_env.h"

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;

// The child creates the ".done" file as its last step, so once it exists the output is complete.
// The wait ends after about 10 seconds, and whatever was written by then is returned for the
// comparison to fail on.
std::string read_when_done(const fs::path& p) {
  const fs::path done = p.string() + ".done";
  for (int i = 0; i < 1000 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Process, ChildSeesArgumentsEnvironmentStreamsFolderAndSession) {
  const fs::path dir = test::fresh_dir("process");
  const fs::path out = dir / "out.txt";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::setenv("ORVO_PROCESS_REPLACED", "old", 1);
  ProcessRequest r;
  r.program = "/bin/sh";
  // Spaces, a command substitution and glob characters: if a shell expanded this, the text would
  // change and a file "x" would appear in the working folder.
  const std::string odd = "a b;$(touch x)*[";
  // After the script, "sh" becomes $0, the odd text $1 and the marker path $2. With null input,
  // read meets end of file at once, so "got-input" must not be printed. A session leader's session
  // id equals its own process id, which is what the ps test compares.
  r.args = {"-c",
            "printf '%s|%s|%s|%s\\n' \"$1\" \"$ORVO_PROCESS_ADDED\" \"$ORVO_PROCESS_REPLACED\" \"$(pwd)\"; "
            "echo err >&2; read line && echo got-input; "
            "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = \"$$\" ] && echo own-session; : > \"$2\"",
            "sh", odd, out.string() + ".done"};
  r.env = {{"ORVO_PROCESS_ADDED", "新"}, {"ORVO_PROCESS_REPLACED", "new"}};
  r.working_dir = dir;
  // Both streams go to one open file, so the "err" line lands between the two standard output
  // lines in script order.
  r.output_fd = fd;
  r.error_fd = fd;
  r.null_input = true;
  r.new_session = true;
  auto pid = SpawnStarter().start(r);
  ::close(fd);
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_EQ(read_when_done(out), odd + "|新|new|" + dir.string() + "\nerr\nown-session\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(Process, RefusesRelativeProgramsAndReportsFailedStarts) {
  ProcessRequest r;
  r.program = "sh";
  EXPECT_FALSE(SpawnStarter().start(r));
  r.program = "/nonexistent/program";
  auto missing = SpawnStarter().start(r);
  ASSERT_FALSE(missing);
  // The error text is the system's message for a missing file, so the failed exec reaches the
  // caller of start().
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(Process, RecordingStarterStandsInForTheRealOne) {
  RecordingStarter fake;
  set_process_starter(&fake);
  ProcessRequest r;
  r.program = "/bin/true";
  EXPECT_TRUE(process_starter().start(r));
  fake.failure = "refused";
  auto refused = process_starter().start(r);
  // The real starter is put back before the first ASSERT, which could leave the test early while
  // the global still points at the local fake.
  set_process_starter(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refused");
  // Two requests: the refused one is recorded as well.
  EXPECT_EQ(fake.requests.size(), 2u);
  EXPECT_NE(&process_starter(), &fake);
}

}  // namespace
}  // namespace orvo::platform
