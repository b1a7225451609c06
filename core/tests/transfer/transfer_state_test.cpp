// The job frame of transfer jobs: the shared limit of running jobs, a
// cancel in the queue (real jobs then touch nothing) and during the body,
// and the outcome's texts.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "runtime/runtime.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/test_env.h"
#include "transfer/download.h"
#include "transfer/move.h"
#include "transfer/state.h"
#include "transfer/upload.h"
#include "transfer_support.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;

// A body that runs until its gate opens, then ends with `result`.
struct Gate {
  // Atomic because the test sets it while the body is polling it.
  std::atomic<bool> open{false};
  // Stays false when the frame ends a job without calling its body, which is how the tests tell a
  // skipped body from one that ran.
  std::atomic<bool> ran{false};
};

// Calling this only builds the body; nothing runs until the frame invokes it. The captures live in
// the returned callable and not in the coroutine frame, so that callable must outlive the
// coroutine.
transfer::JobBody gated(std::shared_ptr<Gate> gate, Result<void> result) {
  return [gate, result]() -> asio::awaitable<Result<void>> {
    gate->ran = true;
    while (!gate->open.load()) co_await runtime::sleep_for(std::chrono::milliseconds(2));
    co_return result;
  };
}

TEST(TransferFrame, SixRunAtOnceAndTheSeventhWaitsForAPermit) {
  auto limit = job_limit();
  std::vector<std::shared_ptr<TransferState>> states;
  std::vector<std::shared_ptr<Gate>> gates;
  for (int i = 0; i < 7; ++i) {
    states.push_back(std::make_shared<TransferState>());
    gates.push_back(std::make_shared<Gate>());
    // The init captures copy the shared pointers. A reference to back() would dangle once a later
    // push_back reallocates the vector.
    start_job([s = states.back(), limit, g = gates.back()] { return transfer::run_limited(s, limit, gated(g, {})); });
    // Started in order, so the permits go in that order.
    if (i < 6) {
      // Only the first six are waited for: no gate is open yet, so a wait for the seventh to run
      // could only time out.
      ASSERT_TRUE(wait_for([&] { return states.back()->outcome().code == Code::Running; }));
    }
  }
  // That something does not happen cannot be waited for, so the seventh job gets a fixed time in
  // which it could wrongly start.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(states[6]->outcome().code, Code::Queued);
  EXPECT_FALSE(gates[6]->ran);

  gates[2]->open = true;
  ASSERT_TRUE(wait_for([&] { return states[6]->outcome().code == Code::Running; }));
  // Checked without a wait: the seventh job can only run on the permit of job 2, so the outcome of
  // job 2 must be set before its permit is given back.
  EXPECT_EQ(states[2]->outcome().code, Code::Done);
  for (auto& g : gates) g->open = true;
  ASSERT_TRUE(wait_for([&] {
    for (auto& s : states) {
      if (s->outcome().code != Code::Done) return false;
    }
    return true;
  }));
  EXPECT_EQ(limit->available(), transfer::kRunningJobs);
}

TEST(TransferFrame, OutcomeFromTheBodyAndTheCancelFlag) {
  // Three nested causes, so that an outcome keeping only the outermost or innermost text would
  // fail the comparison.
  const CoreError two_causes("upload failed", CoreError("writing part 3", CoreError("connection reset")));
  struct Case {
    const char* name;
    bool cancel_queued;   // set while the job waits for its permit
    bool cancel_running;  // set while the body runs
    Result<void> result;
    TransferOutcome want;
    // Expected current_item() at the end: the error text when the body fails after a cancel,
    // otherwise empty.
    std::string item;
    bool body_runs;
  };
  const Case cases[] = {
      {"done", false, false, {}, TransferOutcome::done(), "", true},
      {"failed with the full text", false, false, std::unexpected(two_causes),
       TransferOutcome::failed("upload failed: writing part 3: connection reset"), "", true},
      {"success after a cancel is done", false, true, {}, TransferOutcome::done(), "", true},
      {"failure after a cancel", false, true, fail("cancelled"), TransferOutcome::cancelled(), "cancelled", true},
      {"cancelled in the queue", true, false, {}, TransferOutcome::cancelled(), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One permit, held by a blocker while the job under test is queued.
    auto limit = std::make_shared<runtime::Semaphore>(1);
    auto blocker = std::make_shared<TransferState>();
    auto blocker_gate = std::make_shared<Gate>();
    start_job([blocker, limit, blocker_gate] { return transfer::run_limited(blocker, limit, gated(blocker_gate, {})); });
    ASSERT_TRUE(wait_for([&] { return blocker->outcome().code == Code::Running; }));

    auto state = std::make_shared<TransferState>(100);
    auto gate = std::make_shared<Gate>();
    auto ended = start_job([state, limit, gate, r = c.result] { return transfer::run_limited(state, limit, gated(gate, r)); });
    // Time for the job to reach the semaphore, so that the cancel below lands in the queue and not
    // before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state->outcome().code, Code::Queued);
    // The queue does not look at the flag: a cancelled job still waits.
    if (c.cancel_queued) state->request_cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state->outcome().code, Code::Queued);
    blocker_gate->open = true;
    if (c.body_runs) {
      ASSERT_TRUE(wait_for([&] { return state->outcome().code == Code::Running; }));
      // Must follow the wait for Running; set earlier, it would turn this into the case of a
      // cancel in the queue.
      if (c.cancel_running) state->request_cancel();
    }
    gate->open = true;
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    EXPECT_EQ(state->outcome(), c.want);
    EXPECT_EQ(state->current_item(), c.item);
    EXPECT_EQ(gate->ran.load(), c.body_runs);
    // The gated body counts no bytes, so even a Done job ends with 0 of 100: the frame itself
    // leaves both counters alone.
    EXPECT_EQ(state->bytes_done.load(), 0u);
    EXPECT_EQ(state->bytes_total.load(), 100u);
    // With a single permit, this shows that the blocker and the job both gave it back, even when
    // the body was skipped.
    EXPECT_EQ(limit->available(), 1u);
  }
}

using FrameFixture = BucketFixture;

// Real jobs cancelled while queued: not one request, not one local file.
TEST_F(FrameFixture, JobsCancelledInTheQueueTouchNothing) {
  const auto dir = fresh_dir("queued");
  write_file(dir / "up.txt", "local");
  put_object(direct, "down.txt", "remote");
  put_object(direct, "folder/x", "x");
  proxy.clear_seen();
  auto limit = std::make_shared<runtime::Semaphore>(1);
  auto blocker = std::make_shared<TransferState>();
  auto blocker_gate = std::make_shared<Gate>();
  start_job([blocker, limit, blocker_gate] { return transfer::run_limited(blocker, limit, gated(blocker_gate, {})); });
  ASSERT_TRUE(wait_for([&] { return blocker->outcome().code == Code::Running; }));

  // The objects were seeded through direct while the jobs use proxied, so the proxy's count at the
  // end belongs to the jobs alone.
  const auto ns = namespace_for(proxied);
  std::vector<std::shared_ptr<TransferState>> states;
  std::vector<std::shared_ptr<std::atomic<bool>>> ended;
  // Takes a callable that builds the job's coroutine from its state. It is captured by value
  // because the job may call it after this lambda has returned.
  auto queue = [&](auto make) {
    auto state = std::make_shared<TransferState>(5);
    state->request_cancel();
    states.push_back(state);
    ended.push_back(start_job([state, make] { return make(state); }));
  };
  queue([=](auto s) { return transfer::upload(s, limit, ns, dir / "up.txt", "up.txt"); });
  queue([=](auto s) {
    // The folder "in" does not exist yet, so its absence at the end shows that the download
    // stopped before making it.
    return transfer::download(s, limit, ns, transfer::DownloadItem{"down.txt", dir / "in" / "down.txt", 6, nullptr});
  });
  queue([=](auto s) { return transfer::move_between(s, limit, ns, "folder/", "moved/"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  blocker_gate->open = true;
  // The three jobs share one permit and pass one after another; one that kept it would make the
  // next wait time out.
  for (std::size_t i = 0; i < states.size(); ++i) {
    ASSERT_TRUE(wait_for([&] { return ended[i]->load(); }));
    EXPECT_EQ(states[i]->outcome(), TransferOutcome::cancelled());
    EXPECT_EQ(states[i]->current_item(), "");
    EXPECT_EQ(states[i]->bytes_done.load(), 0u);
  }
  EXPECT_EQ(proxy.count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "in"));
  // Neither "up.txt" nor "moved/" has appeared, and "folder/x" is still at its source.
  EXPECT_EQ(rclone_tree(srv, bucket), (std::set<std::string>{"down.txt", "folder/", "folder/x"}));
}

// The expected values follow one rule: drop all trailing slashes, then keep everything up to the
// last slash left. So "a/b//" becomes "a/b" and gives "a/", while "a//" becomes "a" and gives an
// empty prefix.
TEST(TransferFrame, ParentPrefixOfAKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "a/b/"}, {"a/b/", "a/"}, {"c.txt", ""}, {"a//", ""}, {"", ""}, {"/x", "/"}, {"a/b//", "a/"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(transfer::parent_prefix(key), want) << key;
}

}  // namespace
}  // namespace orvo::test
