/*
 * Builds the process-wide pair of io_contexts with the detached threads that run them, and offers
 * a cancellable sleep. The first core_runtime() call constructs everything and later calls return
 * the same object. Blocking calls have a context of their own, so a slow file read does not hold
 * up a coroutine worker.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.h"
#include "platform/memory.h"
#include "platform/thread.h"

namespace orvo::runtime {

namespace {

void start_threads(asio::io_context& io, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::thread([&io] {
      platform::set_current_thread_name(kIoThreadName);
      // run() may be entered again after a throw without restart(), so the loop carries on with
      // the handlers still queued.
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not take the worker with it.
          log::error("orvo::runtime", "core runtime task failed: {}", e.what());
        }
      }
    }).detach();
  }
}

}  // namespace

CoreRuntime::CoreRuntime() {
  platform::return_large_blocks_to_system();
  // hardware_concurrency() may answer 0, which gives 2 workers here.
  workers_ = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  io_ = std::make_unique<asio::io_context>(static_cast<int>(workers_));
  blocking_ = std::make_unique<asio::io_context>();
  // Never shut down: the guards live as long as the (leaked) runtime.
  io_guard_ = std::make_unique<WorkGuard>(io_->get_executor());
  blocking_guard_ = std::make_unique<WorkGuard>(blocking_->get_executor());
  // The guards must exist by now: without work, run() would return at once and end its thread.
  start_threads(*io_, workers_);
  start_threads(*blocking_, std::max<std::size_t>(4, workers_));
}

CoreRuntime& core_runtime() {
  // Leaked on purpose: nothing joins the workers at exit.
  static CoreRuntime* rt = [] {
    try {
      return new CoreRuntime();
    } catch (const std::exception& e) {
      log::error("orvo::runtime", "fatal: the core runtime could not be started: {}", e.what());
      std::abort();
    }
  }();
  return *rt;
}

asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace orvo::runtime
