// Detached jobs and the unbounded queue the desktop's writer reads from.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/queue.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"

namespace orvo::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RunOnCore, PassesTheJobsOwnOutcome) {
  auto value = run_on_core([]() -> asio::awaitable<Result<int>> { co_return 42; });
  auto own_error = run_on_core([]() -> asio::awaitable<Result<int>> {
    co_return Result<int>(fail(CoreError("reading favorites", CoreError("disk on fire"))));
  });
  auto throws = run_on_core([]() -> asio::awaitable<Result<int>> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  });

  EXPECT_EQ(value.wait(), 42);
  auto e = own_error.wait();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().full(), "reading favorites: disk on fire");
  auto t = throws.wait();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().full(), "the I/O task was cancelled");
  EXPECT_EQ(t.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(t.error().source(), nullptr);
}

TEST(RunOnCore, AwaitedFromACoroutineAndReceivedByCallback) {
  auto outer = spawn([]() -> asio::awaitable<int> {
    auto reply = run_on_core([]() -> asio::awaitable<Result<int>> { co_return 7; });
    Result<int> r = co_await reply.result();
    co_return r.value_or(-1);
  });
  EXPECT_EQ(outer.wait(), 7);

  // What ui::await_reply does with the receiver: a callback, always with a value.
  auto reply = run_on_core([]() -> asio::awaitable<Result<void>> { throw std::logic_error("x"); });
  std::atomic<int> got{0};
  std::optional<Result<void>> seen;
  reply.take_receiver().on_ready([&](std::optional<Result<void>> v) {
    seen = std::move(v);
    got = 1;
  });
  for (int i = 0; i < 500 && got == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(seen);
  ASSERT_FALSE(*seen);
  EXPECT_EQ(seen->error().text(), "the I/O task was cancelled");
  EXPECT_EQ(seen->error().kind(), ErrorKind::Cancelled);
}

TEST(RunOnCore, JobFinishesAfterItsWaiterIsGone) {
  std::atomic<bool> done{false};
  {
    auto reply = run_on_core([&done]() -> asio::awaitable<Result<int>> {
      co_await sleep_for(50ms);
      done = true;
      co_return 1;
    });
  }  // the waiter drops its reply at once
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(done);
}

TEST(Queue, DeliversInOrderFromManyProducersAndEndsWithTheLastSender) {
  auto q = queue<int>();
  auto rx = std::move(q.second);
  auto consumer = spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      std::optional<int> v = co_await rx.receive();
      if (!v) break;
      got.push_back(*v);
    }
    co_return got;
  });
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([tx = q.first, t]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(t * kEach + i));
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(q.first.send(-1));
  q.first = QueueSender<int>();  // the last sender goes: the consumer drains and ends

  auto got = consumer.wait();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), kThreads * kEach + 1u);
  EXPECT_EQ(got->back(), -1);
  // Each producer's values arrive in the order it sent them.
  std::vector<int> last(kThreads, -1);
  for (int v : *got) {
    if (v < 0) continue;
    EXPECT_GT(v, last[v / kEach]);
    last[v / kEach] = v;
  }
}

TEST(Queue, SendAfterTheReceiverIsGoneDropsTheValue) {
  auto q = queue<Sender<int>>();
  auto reply = oneshot<int>();
  auto queued = oneshot<int>();
  ASSERT_TRUE(q.first.send(std::move(queued.first)));
  q.second = QueueReceiver<Sender<int>>();  // the receiver goes with one value queued
  EXPECT_FALSE(queued.second.wait()) << "a queued value is dropped with the receiver";
  EXPECT_FALSE(q.first.send(std::move(reply.first)));
  EXPECT_FALSE(reply.second.wait()) << "a refused value is dropped, closing its reply";
}

TEST(Queue, CancelledReceiveLeavesTheQueueUsable) {
  auto q = queue<int>();
  auto rx = std::make_shared<QueueReceiver<int>>(std::move(q.second));
  {
    auto t = spawn([rx]() -> asio::awaitable<std::optional<int>> { co_return co_await rx->receive(); });
    std::this_thread::sleep_for(20ms);
  }  // dropping the task cancels the parked receive
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(q.first.send(5));
  auto t = spawn([rx]() -> asio::awaitable<std::optional<int>> { co_return co_await rx->receive(); });
  auto v = t.wait();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 5);
}

}  // namespace
}  // namespace orvo::runtime
