// Whether the process of a record still runs: by id and start time, so a
// reused id or an unreaped child is not taken for the owner.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_stamp.h"

namespace orvo::platform {
namespace {

TEST(ProcessStamp, ThisProcessRunsAndAnotherStartTimeDoesNot) {
  const ProcessStamp self = current_process();
  EXPECT_EQ(self.pid, ::getpid());
  EXPECT_GT(self.started, 0u);
  EXPECT_TRUE(process_running(self));
  EXPECT_FALSE(process_running(ProcessStamp{self.pid, self.started + 1}));
  EXPECT_FALSE(process_running(ProcessStamp{0, self.started}));
}

// A child is running until it is killed, and not once it is dead, reaped
// or not.
TEST(ProcessStamp, KilledChildIsGoneBeforeAndAfterReaping) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  auto stamp = process_stamp(pid);
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(process_running(*stamp));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  siginfo_t info{};
  // Wait for the death without reaping: the child stays a zombie.
  ASSERT_EQ(::waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(process_running(*stamp));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(process_running(*stamp));
}

}  // namespace
}  // namespace orvo::platform
