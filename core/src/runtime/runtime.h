#pragma once
// The process-wide core runtime: an io_context run by worker threads named
// "orvo-io", plus a pool of "orvo-io" threads for blocking local work. It is
// built on first use, by exactly one caller, and never shut down.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/oneshot.h"

namespace orvo::runtime {

namespace asio = boost::asio;

inline constexpr const char* kIoThreadName = "orvo-io";

class CoreRuntime {
 public:
  asio::io_context& io() { return *io_; }
  asio::any_io_executor executor() { return io_->get_executor(); }
  // For local file access and other blocking calls.
  asio::any_io_executor blocking_executor() { return blocking_->get_executor(); }
  std::size_t worker_count() const { return workers_; }

 private:
  friend CoreRuntime& core_runtime();
  CoreRuntime();
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<asio::io_context> blocking_;
  std::unique_ptr<WorkGuard> io_guard_;
  std::unique_ptr<WorkGuard> blocking_guard_;
  std::size_t workers_ = 0;
};

// The process-wide runtime; any thread may call it.
CoreRuntime& core_runtime();

// A task running on the core runtime. Dropping the handle cancels the task
// (terminal cancellation through its slot) unless it was detached.
template <class T>
class Task {
 public:
  Task() = default;
  Task(Receiver<T> rx, std::shared_ptr<asio::cancellation_signal> sig, asio::strand<asio::any_io_executor> strand)
      : rx_(std::move(rx)), sig_(std::move(sig)), strand_(std::move(strand)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      cancel();
      rx_ = std::move(o.rx_);
      sig_ = std::move(o.sig_);
      strand_ = std::move(o.strand_);
    }
    return *this;
  }
  ~Task() { cancel(); }

  // The reply: nullopt when the task was cancelled or threw.
  Receiver<T> take_receiver() { return std::move(rx_); }
  boost::asio::awaitable<std::optional<T>> result() { return take_receiver().receive(); }
  std::optional<T> wait() { return take_receiver().wait(); }

  void cancel() {
    if (auto s = std::exchange(sig_, nullptr); s && strand_) {
      asio::post(*strand_, [s] { s->emit(asio::cancellation_type::terminal); });
    }
  }
  void detach() { sig_.reset(); }

 private:
  Receiver<T> rx_;
  std::shared_ptr<asio::cancellation_signal> sig_;
  std::optional<asio::strand<asio::any_io_executor>> strand_;
};

// Starts `make()`'s awaitable on the core runtime. `make` is called on the
// runtime, so what it captures is moved there first.
template <class F>
auto spawn(F make) -> Task<typename std::invoke_result_t<F&>::value_type> {
  using T = typename std::invoke_result_t<F&>::value_type;
  auto strand = asio::make_strand(core_runtime().executor());
  auto sig = std::make_shared<asio::cancellation_signal>();
  auto [tx, rx] = oneshot<T>();
  asio::co_spawn(
      strand,
      // The frame keeps the signal alive: its slot is used until the end.
      [make = std::move(make), tx = std::move(tx), sig]() mutable -> asio::awaitable<void> {
        // An exception drops the sender: the receiver sees nullopt.
        tx.send(co_await make());
      },
      asio::bind_cancellation_slot(sig->slot(), asio::detached));
  return Task<T>(std::move(rx), std::move(sig), std::move(strand));
}

// Runs a blocking function on the blocking pool and awaits its result.
template <class F>
auto run_blocking(F f) -> asio::awaitable<std::optional<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  // No structured bindings in coroutines: g++ 12 miscompiles them.
  auto channel = oneshot<R>();
  auto rx = std::move(channel.second);
  asio::post(core_runtime().blocking_executor(), [f = std::move(f), tx = std::move(channel.first)]() mutable {
    try {
      tx.send(f());
    } catch (...) {
      // Dropped sender: nullopt.
    }
  });
  co_return co_await rx.receive();
}

// Sleeps on the calling coroutine's executor. False when cancelled.
asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace orvo::runtime
