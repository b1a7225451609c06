// Jobs on the two database threads: replies on every kind of waiter, a job
// that throws, the writer queue's limit and first-come order under
// back-pressure, and the release of the last handle.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <mutex>
#include <numeric>
#include <future>

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <stdexcept>
#include <thread>

#include "db/open.h"
#include "platform/thread.h"
#include "runtime/runtime.h"
#include "support/test_env.h"

namespace orvo::db {
namespace {

using namespace std::chrono_literals;

Database open_fresh() {
  auto db = open(test::fresh_dir("jobs") / "metadata.sqlite", true);
  EXPECT_TRUE(db) << db.error().full();
  return std::move(*db);
}

// Holds the writer thread until opened.
struct Gate {
  std::latch entered{1};
  std::latch open{1};
  void hold(const Database& db) {
    db.post_write([this](Connection&) {
      entered.count_down();
      open.wait();
    });
    entered.wait();
  }
};

TEST(DbJobs, RepliesReachCoroutinesPlainThreadsAndCallbacks) {
  Database db = open_fresh();
  auto task = runtime::spawn([db]() -> boost::asio::awaitable<Result<std::int64_t>> {
    auto reply = db.submit_write([](Connection& c) -> Result<std::int64_t> {
      auto st = c.prepare("INSERT INTO namespaces (key) VALUES ('a')");
      if (auto r = st->run(); !r) return std::unexpected(r.error());
      return c.last_insert_rowid();
    });
    co_return co_await reply.result();
  });
  auto written = task.wait();
  ASSERT_TRUE(written && *written);
  // A read awaited after the write sees it.
  auto seen = db.submit_read([](Connection& c) -> Result<std::string> {
    auto st = c.prepare("SELECT key FROM namespaces WHERE id = ?1");
    st->bind(1, std::int64_t{1});
    if (!*st->step()) return fail("missing");
    return std::string(st->text(0));
  });
  EXPECT_EQ(seen.wait().value_or("?"), "a");

  std::promise<Result<int>> got;
  db.submit_read([](Connection&) -> Result<int> { return fail("its own error"); })
      .on_ready([&](Result<int> r) { got.set_value(std::move(r)); });
  auto r = got.get_future().get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "its own error");
}

constexpr const char* kPanicText = "metadata database job panicked: Any { .. }\n";

TEST(DbJobs, AThrowingJobIsReportedAndTheThreadCarriesOn) {
  Database db = open_fresh();
  // A temporary table lives on one connection only: it shows the next job
  // runs on the same one.
  ASSERT_TRUE(db.submit_write([](Connection& c) { return c.exec("CREATE TEMP TABLE mark (x)"); }).wait());
  testing::internal::CaptureStderr();
  auto w = db.submit_write([](Connection& c) -> Result<int> {
    (void)c.exec("BEGIN IMMEDIATE; INSERT INTO namespaces (key) VALUES ('lost');");
    throw std::runtime_error("boom");
  });
  auto wr = w.wait();
  auto r = db.submit_read([](Connection&) -> Result<int> { throw 42; }).wait();
  // The reply closes before the line is written: a later job on each thread
  // has run only after it.
  (void)db.submit_write([](Connection&) -> Result<int> { return 0; }).wait();
  (void)db.submit_read([](Connection&) -> Result<int> { return 0; }).wait();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(wr);
  EXPECT_EQ(wr.error().full(), "database writer stopped");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "database reader stopped");
  // Other threads of the process may write to stderr meanwhile; only the
  // two panic lines are ours to count.
  std::size_t lines = 0;
  for (auto at = err.find(kPanicText); at != std::string::npos; at = err.find(kPanicText, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << err;

  auto after = db.submit_write([](Connection& c) -> Result<std::int64_t> {
    if (!c.autocommit()) return fail("still in the thrown job's transaction");
    if (auto e = c.exec("INSERT INTO mark VALUES (1)"); !e) return std::unexpected(e.error());
    auto st = c.prepare("SELECT count(*) FROM namespaces");
    (void)st->step();
    return st->int64(0);
  });
  auto a = after.wait();
  ASSERT_TRUE(a) << a.error().full();
  EXPECT_EQ(*a, 0);
}

TEST(DbJobs, AnEmptyHandleRefusesEveryJob) {
  Database none;
  EXPECT_EQ(none.submit_write([](Connection&) -> Result<int> { return 1; }).wait().error().full(),
            "database writer stopped");
  EXPECT_EQ(none.submit_read([](Connection&) -> Result<int> { return 1; }).wait().error().full(),
            "database reader stopped");
}

TEST(DbJobs, WriterQueueHoldsSixtyFourAndTheRestWaitInOrder) {
  Database db = open_fresh();
  Gate gate;
  gate.hold(db);
  std::vector<int> ran;
  std::atomic<int> accepted{0};
  std::latch sent(70);
  // Seventy senders, each its own coroutine; one strand starts them in
  // order, so they arrive in order.
  auto strand = boost::asio::make_strand(runtime::core_runtime().executor());
  for (int i = 0; i < 70; ++i) {
    boost::asio::co_spawn(
        strand,
        [db, i, &ran, &accepted, &sent]() -> boost::asio::awaitable<void> {
          Job job = [i, &ran](Connection&) { ran.push_back(i); };
          auto r = co_await db.send_write_job(std::move(job));
          if (r) ++accepted;
          sent.count_down();
        },
        boost::asio::detached);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(accepted.load(), 64);
  gate.open.count_down();
  sent.wait();
  EXPECT_EQ(accepted.load(), 70);
  (void)db.submit_write([](Connection&) -> Result<int> { return 0; }).wait();
  std::vector<int> expected(70);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(ran, expected);
}

TEST(DbJobs, ManySubmittersUnderBackPressureKeepTheirOrder) {
  Database db = open_fresh();
  constexpr int kThreads = 8, kEach = 200;
  Gate gate;
  gate.hold(db);
  std::mutex m;
  std::vector<std::pair<int, int>> ran;
  std::vector<std::vector<Reply<int>>> replies(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        replies[t].push_back(db.submit_write([&, t, i](Connection& c) -> Result<int> {
          // Real work on the connection, so the queue stays full for a while.
          auto st = c.prepare("INSERT INTO namespaces (key) VALUES (?1)");
          st->bind(1, std::to_string(t * kEach + i));
          if (auto r = st->run(); !r) return std::unexpected(r.error());
          std::lock_guard lock(m);
          ran.emplace_back(t, i);
          return i;
        }));
      }
    });
  }
  for (auto& t : ts) t.join();
  gate.open.count_down();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(replies[t][i].wait().value_or(-1), i);
  }
  ASSERT_EQ(ran.size(), std::size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(DbJobs, ReleasingTheLastHandleRunsQueuedJobsFirst) {
  std::atomic<int> ran{0};
  {
    Database db = open_fresh();
    Gate gate;
    gate.hold(db);
    for (int i = 0; i < 100; ++i) {
      db.post_write([&](Connection&) { ++ran; });
      db.post_read([&](Connection&) { ++ran; });
    }
    std::thread([&] {
      std::this_thread::sleep_for(50ms);
      gate.open.count_down();
    }).detach();
  }  // returns only after both threads ended
  EXPECT_EQ(ran.load(), 200);
}

TEST(DbJobs, ReleasingTheLastHandleOnADatabaseThreadDoesNotWaitForItself) {
  for (bool on_writer : {true, false}) {
    auto holder = std::make_shared<std::optional<Database>>(open_fresh());
    std::promise<std::string> done;
    Job job = [holder, &done](Connection&) {
      holder->reset();  // the last handle
      done.set_value(platform::current_thread_name());
    };
    if (on_writer) {
      (*holder)->post_write(std::move(job));
    } else {
      (*holder)->post_read(std::move(job));
    }
    auto f = done.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), on_writer ? "orvo-db-writer" : "orvo-db-reader");
  }
}

}  // namespace
}  // namespace orvo::db
