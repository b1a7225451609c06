// The run's bandwidth pacer: with a fake clock for the arithmetic of the
// bucket (the debt carried from caller to caller), and with the real clock
// for what the limit means in time and how soon a cancel ends a wait.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "migrate/pacer.h"
#include "migrate_fixture.h"
#include "runtime/runtime.h"

namespace orvo::migrate {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time stands still unless a sleep or the test moves it; every sleep is
// recorded.
struct FakeTime {
  platform::MonoTime t{std::chrono::hours(1000)};
  std::vector<std::chrono::nanoseconds> slept;

  PacerClock clock() {
    return {[this] { return t; },
            [this](std::chrono::nanoseconds d) -> boost::asio::awaitable<bool> {
              slept.push_back(d);
              t += d;
              co_return true;
            }};
  }
  // Seconds slept since the last call.
  double take() {
    std::chrono::nanoseconds sum{0};
    for (auto d : slept) sum += d;
    slept.clear();
    return std::chrono::duration<double>(sum).count();
  }
};

void pay(Pacer& p, std::uint64_t n, RunControl control = {}) {
  auto r = test::on_core([&p, n, control]() { return p.acquire(n, control); });
  ASSERT_TRUE(r) << r.error().full();
}

constexpr std::uint64_t MiB = 1 << 20;

TEST(MigratePacer, FreeCallsNeitherWaitNorLock) {
  FakeTime ft;
  Pacer unlimited(0, ft.clock());
  pay(unlimited, 1ull << 40);
  Pacer limited(100, ft.clock());
  pay(limited, 0);
  pay(limited, 100);  // the first second's worth
  EXPECT_EQ(ft.take(), 0.0);
}

TEST(MigratePacer, TheBucketCarriesItsDebt) {
  struct Case {
    const char* name;
    std::uint64_t rate;
    std::chrono::seconds idle;           // before the calls
    std::vector<std::uint64_t> chunks;   // paid back to back, each after the previous wait
    std::vector<double> waits;           // seconds
  };
  const std::vector<Case> cases = {
      {"idle ten seconds earns only the cap", 100, 10s, {200, 1}, {0, 0.01}},
      {"above the cap after idling", MiB, 60s, {5 * MiB}, {3}},
      // 8 MiB chunks at 1 MiB/s: after the first, one chunk per 8 s.
      {"a steady stream moves at the rate", MiB, 0s, {8 * MiB, 8 * MiB, 8 * MiB}, {7, 8, 8}},
  };
  for (const auto& c : cases) {
    FakeTime ft;
    Pacer p(c.rate, ft.clock());
    ft.t += c.idle;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      pay(p, c.chunks[i]);
      EXPECT_NEAR(ft.take(), c.waits[i], 1e-6) << c.name << ", chunk " << i;
    }
  }
}

TEST(MigratePacer, CallersShortTogetherQueueBehindOneAnother) {
  FakeTime ft;
  Pacer p(1000, ft.clock());
  pay(p, 1000);  // empties the bucket
  EXPECT_EQ(ft.take(), 0.0);
  const auto instant = ft.t;
  pay(p, 500);
  EXPECT_NEAR(ft.take(), 0.5, 1e-6);
  ft.t = instant;  // the second asks at the same instant
  pay(p, 300);
  EXPECT_NEAR(ft.take(), 0.8, 1e-6);  // its own 300 after the other's 500
  // Time that passes pays the debt off: 1.3 s on, the bucket is back to 500.
  ft.t = instant + 1300ms;
  pay(p, 500);
  EXPECT_EQ(ft.take(), 0.0);
}

TEST(MigratePacer, TheRealClockHoldsTheLimitAcrossSixteenCallers) {
  Pacer p(4 * MiB);
  RunControl control;
  const auto start = Clock::now();
  std::vector<runtime::Task<Result<void>>> callers;
  for (int i = 0; i < 16; ++i) {
    callers.push_back(runtime::spawn([p, control]() mutable -> boost::asio::awaitable<Result<void>> {
      for (int k = 0; k < 2; ++k) {
        auto paying = p.acquire(MiB, control);
        if (auto r = co_await std::move(paying); !r) co_return r;
      }
      co_return Result<void>();
    }));
  }
  for (auto& t : callers) {
    auto r = t.wait();
    ASSERT_TRUE(r && *r);
  }
  // 32 MiB with 4 free at the start: 7 s at least.
  EXPECT_GE(Clock::now() - start, 7s);
}

TEST(MigratePacer, ACancelEndsALongWaitSoon) {
  Pacer p(1000);
  RunControl control;
  auto waiting = runtime::spawn([p, control]() mutable { return p.acquire(1'000'000, control); });
  std::this_thread::sleep_for(100ms);
  const auto raised = Clock::now();
  control.cancel->store(true);
  auto r = waiting.wait();
  const auto took = Clock::now() - raised;
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(r->error().full(), "cancelled");
  // Uncancelled, the wait is 1,000 s. The bound leaves room for a loaded
  // machine's scheduling, far above the 20 ms between the pacer's checks.
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace orvo::migrate
