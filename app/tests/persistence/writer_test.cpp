// The shell state writer against real files and the real Secret Service.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "persistence/writer.h"
#include "platform/files.h"
#include "paths/paths.h"
#include "profiles/profiles.h"
#include "runtime/runtime.h"
#include "support/test_env.h"

namespace orvo::persistence {
namespace {

namespace fs = std::filesystem;

// Drives save_state through the sender that start_writer returns, then compares what the replies
// say with what is on disk. SetUp points XDG_CONFIG_HOME at a fresh directory before the writer
// starts, so the paths resolved afterwards fall inside that test's folder. A request carries a
// state and, optionally, a profile list; outcomes are told apart by the reply, by the
// ProfilesWritten detail on its error and by the contents of the two files. The last test builds a
// queue and task of its own, because it has to end the writer.
class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    sender_ = start_writer();
  }

  static fs::path state_file() { return paths::config_file(state::kFileName); }
  // An unreadable file yields "<missing>", so a comparison fails with a visible value instead of
  // using an empty result.
  static std::string read(const fs::path& p) { return platform::read_file(p).value_or("<missing>"); }

  static state::State numbered(std::uint64_t n) {
    state::State s;
    s.next_id = n;
    // Odd numbers set the flag: numbered(3) is collapsed, numbered(4) is not, so neighbouring
    // states differ in two fields.
    s.collapsed = n % 2 == 1;
    return s;
  }

  static profiles::Profile profile(std::string name) {
    profiles::Profile p;
    p.name = std::move(name);
    p.endpoint = "http://127.0.0.1:9";
    p.region = "us-east-1";
    p.bucket = "b";
    p.access_key_id = "AKIDWRITER";
    // The same secret goes with whatever name is given, which lets a later load be checked without
    // knowing which profile was saved last.
    p.secret_access_key = "writer-secret";
    return p;
  }

  SaveSender sender_;
};

TEST_F(Writer, QuickSavesAreAnsweredInOrderAndTheFileHoldsTheLast) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<runtime::Receiver<Result<void>>> replies;
  for (int k = 1; k <= 10; ++k) replies.push_back(save_state(sender_, numbered(k)));
  // An eleventh request, equal to the tenth, whose answer marks the point by which the ten before
  // it must have been answered.
  auto last = save_state(sender_, numbered(10));
  for (int k = 0; k < 10; ++k) {
    // The callback may run off the test's thread, so order is guarded by the mutex. k is captured
    // by value because the loop goes on changing it; -1 stands for a closed channel or a failed
    // save.
    replies[k].on_ready([&, k](std::optional<Result<void>> r) {
      std::lock_guard lock(mutex);
      order.push_back(r && *r ? k : -1);
    });
  }
  // Waiting comes before taking the lock: holding the mutex here would block the callbacks that
  // fill order.
  auto done = last.wait();
  ASSERT_TRUE(done && *done);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(read(state_file()), state::to_json(numbered(10)));
  // Only the file itself is left: every temporary was renamed into place.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(state_file().parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"vemo-shell.json"}));
}

TEST_F(Writer, FailuresAreAnsweredAndTheNextRequestIsServed) {
  auto first = save_state(sender_, numbered(1), profiles::ProfileList{profile("one")}).wait();
  // Two levels are checked: the optional is empty when the reply channel closed, and the Result
  // inside it is the writer's own answer.
  ASSERT_TRUE(first && *first) << (first ? first->error().full() : "closed");
  const std::string state_before = read(state_file());
  const fs::path profiles_json = paths::config_file("profiles.json");
  ASSERT_NE(read(profiles_json).find("\"one\""), std::string::npos);

  // profiles.json cannot be replaced: the state file is not touched either.
  fs::remove(profiles_json);
  // A directory with something in it now stands at the file's path, and a file cannot be renamed
  // over a directory.
  fs::create_directories(profiles_json / "in-the-way");
  auto blocked = save_state(sender_, numbered(2), profiles::ProfileList{profile("two")}).wait();
  ASSERT_TRUE(blocked);
  ASSERT_FALSE(*blocked);
  EXPECT_TRUE(blocked->error().full().starts_with("writing profiles: ")) << blocked->error().full();
  EXPECT_EQ(blocked->error().find_detail<ProfilesWritten>(), nullptr) << "nothing was written";
  EXPECT_EQ(read(state_file()), state_before);
  fs::remove_all(profiles_json);

  // profiles.json written, the state file not: the reply says which.
  fs::remove(state_file());
  // The same obstacle on the other file. Profiles are written first, so "three" is already in
  // profiles.json when the state write fails.
  fs::create_directories(state_file() / "in-the-way");
  auto half = save_state(sender_, numbered(3), profiles::ProfileList{profile("three")}).wait();
  ASSERT_TRUE(half);
  ASSERT_FALSE(*half);
  EXPECT_NE(half->error().find_detail<ProfilesWritten>(), nullptr) << half->error().full();
  EXPECT_NE(read(profiles_json).find("\"three\""), std::string::npos);
  // at(0) throws on an empty list, so a lost profile fails the test instead of reading out of
  // range.
  EXPECT_EQ(profiles::load_profiles().at(0).secret_access_key, "writer-secret");
  fs::remove_all(state_file());

  // The configuration folder replaced by a file: the profile save fails
  // first, and so does a request with the state alone.
  const fs::path dir = state_file().parent_path();
  // Renaming keeps the folder's contents, so profiles.json with "three" can be checked once the
  // folder is back.
  fs::rename(dir, dir.string() + ".away");
  { std::ofstream(dir.string()) << "a file where the folder was"; }
  auto no_dir = save_state(sender_, numbered(4), profiles::ProfileList{profile("four")}).wait();
  ASSERT_TRUE(no_dir);
  ASSERT_FALSE(*no_dir);
  EXPECT_TRUE(no_dir->error().full().starts_with("creating the config directory: ")) << no_dir->error().full();
  EXPECT_EQ(no_dir->error().find_detail<ProfilesWritten>(), nullptr);
  auto state_only = save_state(sender_, numbered(4)).wait();
  ASSERT_TRUE(state_only);
  EXPECT_FALSE(*state_only);
  fs::remove(dir);
  fs::rename(dir.string() + ".away", dir);
  EXPECT_NE(read(profiles_json).find("\"three\""), std::string::npos);

  // Four requests have failed by now (numbered 2, 3, 4 and 4 again), and the same sender must
  // still be served.
  auto next = save_state(sender_, numbered(5)).wait();
  ASSERT_TRUE(next && *next) << (next ? next->error().full() : "closed");
  EXPECT_EQ(read(state_file()), state::to_json(numbered(5)));
  EXPECT_NE(read(profiles_json).find("\"three\""), std::string::npos) << "a state-only request leaves profiles.json";
}

TEST_F(Writer, RequestAfterTheWriterEndedReportsTheClosedChannel) {
  auto q = runtime::queue<SaveRequest>();
  // The receiving end moves into the closure and on into run_writer, hence mutable; the task then
  // owns it, and ending the task closes the queue.
  auto task = runtime::spawn([rx = std::move(q.second)]() mutable -> boost::asio::awaitable<int> {
    co_await run_writer(std::move(rx));
    co_return 0;
  });
  auto served = save_state(q.first, numbered(1)).wait();
  ASSERT_TRUE(served && *served);
  task.cancel();  // the writer's wait is cancelled: it ends, and its queue with it
  // Without this wait the next request could still reach a writer that has not finished ending.
  task.wait();
  EXPECT_FALSE(save_state(q.first, numbered(2)).wait()) << "the reply channel is closed";
  EXPECT_EQ(read(state_file()), state::to_json(numbered(1)));
}

}  // namespace
}  // namespace orvo::persistence
