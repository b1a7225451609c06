#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "error/error.h"
#include "platform/thread.h"
#include "runtime/guarded.h"
#include "runtime/runtime.h"
#include "runtime/semaphore.h"
#include "runtime/watched.h"

namespace orvo::runtime {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

TEST(CoreError, FullFormJoinsCausesAndKeepsInnerKind) {
  CoreError inner("no such key", ErrorKind::NotFound);
  CoreError mid("reading the object", inner);
  CoreError outer = mid.context("previewing");
  EXPECT_EQ(outer.full(), "previewing: reading the object: no such key");
  EXPECT_EQ(outer.text(), "previewing");
  EXPECT_EQ(outer.kind(), ErrorKind::NotFound);
  EXPECT_EQ(CoreError("x").kind(), ErrorKind::Other);
}

TEST(CoreRuntime, BuiltOnceUnderARace) {
  constexpr int kThreads = 16;
  std::barrier start(kThreads);
  std::vector<CoreRuntime*> seen(kThreads);
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &core_runtime();
    });
  }
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(CoreRuntime, TasksRunOnNamedWorkers) {
  auto task = spawn([]() -> asio::awaitable<std::pair<std::string, std::string>> {
    co_return std::pair{platform::current_thread_name(), platform::os_thread_name()};
  });
  auto names = task.wait();
  ASSERT_TRUE(names);
  EXPECT_EQ(names->first, "orvo-io");
  EXPECT_EQ(names->second, "orvo-io");

  auto blocking = spawn([]() -> asio::awaitable<std::string> {
    auto n = co_await run_blocking([] { return platform::os_thread_name(); });
    co_return n.value_or("");
  });
  EXPECT_EQ(blocking.wait().value_or("?"), "orvo-io");
}

TEST(CoreRuntime, LongThreadNamesAreCutForTheOsOnly) {
  std::string os, full;
  std::thread([&] {
    platform::set_current_thread_name("orvo-search-reload");
    os = platform::os_thread_name();
    full = platform::current_thread_name();
  }).join();
  EXPECT_EQ(full, "orvo-search-reload");
  EXPECT_EQ(os, "orvo-search-rel");
}

TEST(CoreRuntime, DroppedTaskIsCancelledAndThrowingTaskGivesNothing) {
  std::atomic<bool> finished_sleep{false};
  {
    auto t = spawn([&]() -> asio::awaitable<int> {
      const bool slept = co_await sleep_for(30s);
      finished_sleep = slept;
      co_return 1;
    });
  }  // dropped: cancelled
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(finished_sleep.load());

  auto thrower = spawn([]() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  });
  EXPECT_FALSE(thrower.wait().has_value());
}

TEST(OneShot, AwaitBlockAndCallbackAllSeeTheValueOrTheDrop) {
  {
    auto [tx, rx] = oneshot<int>();
    std::thread([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(10ms);
      tx.send(7);
    }).detach();
    EXPECT_EQ(rx.wait(), 7);
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    auto t = spawn([rx = std::move(rx)]() mutable -> asio::awaitable<std::optional<std::string>> {
      co_return co_await rx.receive();
    });
    { auto dropped = std::move(tx); }
    auto r = t.wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  {
    auto [tx, rx] = oneshot<int>();
    std::optional<int> got;
    rx.on_ready([&](std::optional<int> v) { got = v; });
    tx.send(3);
    EXPECT_EQ(got, 3);
  }
}

TEST(OneShot, TimeoutRaceCancelsTheWaiter) {
  auto [tx, rx] = oneshot<int>();
  auto t = spawn([rx = std::move(rx)]() mutable -> asio::awaitable<int> {
    auto r = co_await (rx.receive() || sleep_for(20ms));
    co_return r.index() == 0 ? 1 : 2;
  });
  EXPECT_EQ(t.wait(), 2);
}

TEST(Semaphore, BoundsConcurrencyAndServesInArrivalOrder) {
  Semaphore sem(3);
  std::atomic<int> inside{0}, peak{0};
  std::vector<Task<int>> tasks;
  for (int i = 0; i < 40; ++i) {
    tasks.push_back(spawn([&]() -> asio::awaitable<int> {
      auto p = co_await sem.acquire();
      const int now = ++inside;
      int prev = peak.load();
      while (now > prev && !peak.compare_exchange_weak(prev, now)) {
      }
      co_await sleep_for(1ms);
      --inside;
      co_return 0;
    }));
  }
  for (auto& t : tasks) t.wait();
  EXPECT_LE(peak.load(), 3);
  EXPECT_EQ(sem.available(), 3u);

  // FIFO: with one permit held, waiters get it in the order they queued.
  // They queue on one thread of their own, so the order they queued in is
  // known, however busy the machine.
  Semaphore one(1);
  auto held = one.try_acquire();
  ASSERT_TRUE(held);
  asio::io_context local;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        local,
        [&, i]() -> asio::awaitable<void> {
          auto p = co_await one.acquire();
          order.push_back(i);
        },
        asio::detached);
  }
  local.poll();
  EXPECT_TRUE(order.empty());
  held.reset();
  local.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Semaphore, CancelledWaiterGivesUpItsPlace) {
  Semaphore sem(1);
  auto held = sem.try_acquire();
  auto t = spawn([&]() -> asio::awaitable<bool> {
    auto r = co_await (sem.acquire() || sleep_for(10ms));
    co_return r.index() == 0;
  });
  EXPECT_EQ(t.wait(), false);
  held.reset();
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Watched, WaitersWakeWhenTheConditionHolds) {
  Watched<int> count(0);
  auto t = spawn([&]() -> asio::awaitable<bool> { co_return co_await count.wait_until([](int v) { return v >= 3; }); });
  for (int i = 0; i < 3; ++i) count.modify([](int& v) { ++v; });
  EXPECT_EQ(t.wait(), true);
  EXPECT_EQ(count.get(), 3);
}

// Read-modify-write from many threads: each step under the one lock, none
// lost; what with() returns is the callback's own value.
TEST(Guarded, ConcurrentChangesAreNotLost) {
  Guarded<std::vector<int>> values;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) values.with([&](std::vector<int>& v) { v.push_back(t); });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(values.with([](const std::vector<int>& v) { return v.size(); }), 8000u);
  values.set({7});
  EXPECT_EQ(values.get(), std::vector<int>{7});
}

}  // namespace
}  // namespace orvo::runtime
