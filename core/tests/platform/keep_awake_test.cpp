// The logind inhibitor against a private bus with a stand-in logind: held
// while the guard lives, released after; a logind that never answers and a
// missing bus give no guard within the handshake's limit.
#include "platform/keep_awake.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/build_tree.h"
#include "support/process.h"

namespace orvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string awake_read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rereads the whole file every 10 ms and matches the text anywhere in it, so "inhibit sleep" also
// finds a longer line. The steady clock keeps the limit unaffected by changes to the system time.
bool awake_wait_for(const fs::path& file, const std::string& line, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (awake_read(file).find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A private bus, its address as the system bus's, and the stand-in on it.
class KeepAwakeBus : public ::testing::Test {
 protected:
  void start(const std::string& mode) {
    // The process id and the mode keep concurrent runs and the two modes apart. Clearing the
    // folder matters because a leftover "bus" or "status" would end the waits below too early.
    dir_ = fs::temp_directory_path() / ("orvo-awake-" + std::to_string(::getpid()) + "-" + mode);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string address = "unix:path=" + (dir_ / "bus").string();
    // With --nofork the daemon stays the process started here, so stopping bus_ stops the daemon
    // itself.
    bus_ = test::Child({"dbus-daemon", "--session", "--nofork", "--address=" + address},
                       (dir_ / "bus.log").string());
    for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir_ / "bus")) << "dbus-daemon did not start: " << awake_read(dir_ / "bus.log");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    status_ = dir_ / "status";
    // An empty variable counts as unset and falls back to the system interpreter.
    const char* python = std::getenv("ORVO_SYSTEM_PYTHON");
    standin_ = test::Child({python && *python ? python : "/usr/bin/python3",
                            test::source_file("core/tests/platform/login1_standin.py"), status_.string(), mode},
                           (dir_ / "standin.log").string(), {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
    ASSERT_TRUE(awake_wait_for(status_, "ready", 10s)) << "the stand-in did not start: "
                                                      << awake_read(dir_ / "standin.log");
  }
  void TearDown() override {
    standin_.stop();
    bus_.stop();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    fs::remove_all(dir_);
  }

  fs::path dir_, status_;
  test::Child bus_, standin_;
};

TEST_F(KeepAwakeBus, HoldsTheSleepInhibitorUntilTheGuardGoes) {
  start("grant");
  std::optional<AwakeGuard> guard = start_keep_awake();
  ASSERT_TRUE(guard);
  // Read once without waiting: the request must already be on record when the guard is returned.
  EXPECT_NE(awake_read(status_).find("inhibit sleep Orvo block"), std::string::npos);
  // An absence can't be polled for, so this pause gives a wrong early release time to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(awake_read(status_).find("released"), std::string::npos) << "released while the guard lives";
  guard.reset();
  EXPECT_TRUE(awake_wait_for(status_, "released", 5s));
}

TEST_F(KeepAwakeBus, ALogindThatNeverAnswersGivesNoGuardWithinTheLimit) {
  start("silent");
  const auto began = std::chrono::steady_clock::now();
  std::optional<AwakeGuard> guard = start_keep_awake();
  EXPECT_FALSE(guard);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1200ms);
  // The request did arrive, so the missing guard comes from the silence and not from a failed
  // connection.
  EXPECT_TRUE(awake_wait_for(status_, "inhibit sleep", 1s));
}

TEST(KeepAwake, NoBusGivesNoGuardAtOnce) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvo-no-bus", 1);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(start_keep_awake());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace orvo::platform
