#pragma once
// Detached jobs on the core runtime. A job, once started, runs to its end
// whoever waits for it: closing a view must not stop a save or a copy half
// way. Its caller gets the job's own result, or "the I/O task was cancelled"
// when the job ended without one (it threw, or its task was dropped).
//
// A coroutine awaits `reply.result()`; a view hands `reply.take_receiver()`
// to ui::await_reply, which drops the result quietly when the view is gone.
// Never hand a job to ui::spawn: its dropped handle cancels the runtime task.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"

namespace orvo::runtime {

inline constexpr const char* kJobCancelled = "the I/O task was cancelled";
// A job that ended without an answer, of kind Cancelled: callers tell it
// from the job's own failures by the kind.
inline CoreError job_cancelled() { return CoreError(kJobCancelled, ErrorKind::Cancelled); }

// The answer of one detached job. Name it before awaiting it (g++ 12 can
// destroy a temporary inside a co_await expression twice).
template <class T>
class JobReply {
 public:
  explicit JobReply(Receiver<Result<T>> rx) : rx_(std::move(rx)) {}

  // The job's result; the cancellation error only when the wait itself was
  // cancelled before an answer came.
  boost::asio::awaitable<Result<T>> result() { return receive(std::move(rx_)); }
  // Blocks the calling thread (tests, the tool server's main thread).
  Result<T> wait() {
    std::optional<Result<T>> v = rx_.wait();
    if (!v) return fail(job_cancelled());
    return std::move(*v);
  }
  // Always receives a value: the job's result or the cancellation error.
  Receiver<Result<T>> take_receiver() { return std::move(rx_); }

 private:
  static boost::asio::awaitable<Result<T>> receive(Receiver<Result<T>> rx) {
    std::optional<Result<T>> v = co_await rx.receive();
    if (!v) co_return Result<T>(fail(job_cancelled()));
    Result<T> out = std::move(*v);
    co_return out;
  }

  Receiver<Result<T>> rx_;
};

// A job's answer as ui::await_reply hands it over, as its result.
template <class T>
Result<T> job_result(std::optional<Result<T>> v) {
  if (!v) return fail(job_cancelled());
  return std::move(*v);
}

// Starts `make()`'s awaitable (a Result<T>) on the core runtime, detached.
// `make` is called on the runtime, so what it captures is moved there first;
// it must own everything the job uses.
template <class F>
auto run_on_core(F make) -> JobReply<typename std::invoke_result_t<F&>::value_type::value_type> {
  using R = typename std::invoke_result_t<F&>::value_type;
  using T = typename R::value_type;
  static_assert(std::is_same_v<R, Result<T>>, "a job returns Result<T>");
  Task<R> task = spawn(std::move(make));
  Receiver<R> inner = task.take_receiver();
  task.detach();
  // A job that ends without sending drops its sender: answer for it, so
  // every waiter gets a value and none hangs.
  auto channel = oneshot<R>();
  inner.on_ready([tx = std::move(channel.first)](std::optional<R> v) mutable {
    if (v) {
      tx.send(std::move(*v));
    } else {
      tx.send(R(fail(job_cancelled())));
    }
  });
  return JobReply<T>(std::move(channel.second));
}

}  // namespace orvo::runtime
