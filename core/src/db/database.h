#pragma once
// The handle of the opened metadata database and the jobs sent through it.
//
// All SQL runs on two threads, each owning one connection: "orvo-db-writer"
// (jobs that change the database, a queue of at most 64) and
// "orvo-db-reader" (read-only jobs, an unbounded queue). A job runs once,
// with exclusive use of its thread's connection, and answers through a
// one-shot reply that can be awaited on the core runtime, waited for on a
// plain thread, or delivered to a callback.
//
// The handle is shared: copies are cheap. When the last copy goes, both
// queues close, the jobs already queued still run, and the release waits
// for both threads to end (unless it happens on one of them, which is then
// left to end by itself).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "db/connection.h"
#include "error/error.h"
#include "runtime/oneshot.h"

namespace orvo::db {

using Job = std::move_only_function<void(Connection&)>;

inline constexpr const char* kWriterStopped = "database writer stopped";
inline constexpr const char* kReaderStopped = "database reader stopped";
inline constexpr std::size_t kWriterQueueCapacity = 64;

namespace detail {
class JobQueue;
struct DatabaseState;
}  // namespace detail

// The reply of one job. Name it before awaiting it (g++ 12 can destroy a
// temporary inside a co_await expression twice).
template <class T>
class Reply {
 public:
  using value_type = Result<T>;
  Reply(runtime::Receiver<Result<T>> rx, const char* stopped) : rx_(std::move(rx)), stopped_(stopped) {}

  // The job's own result, or the "stopped" error when the job was dropped
  // unrun or failed by throwing.
  boost::asio::awaitable<Result<T>> result() { return receive(std::move(rx_), stopped_); }
  Result<T> wait() { return or_stopped(rx_.wait(), stopped_); }
  // `cb` runs once, on the database thread (or here when already answered).
  void on_ready(std::move_only_function<void(Result<T>)> cb) {
    rx_.on_ready([cb = std::move(cb), stopped = stopped_](std::optional<Result<T>> v) mutable {
      cb(or_stopped(std::move(v), stopped));
    });
  }

 private:
  static Result<T> or_stopped(std::optional<Result<T>> v, const char* stopped) {
    if (!v) return fail(stopped);
    return std::move(*v);
  }
  static boost::asio::awaitable<Result<T>> receive(runtime::Receiver<Result<T>> rx, const char* stopped) {
    std::optional<Result<T>> v = co_await rx.receive();
    if (!v) co_return Result<T>(fail(stopped));
    Result<T> out = std::move(*v);
    co_return out;
  }

  runtime::Receiver<Result<T>> rx_;
  const char* stopped_;
};

class Database {
 public:
  // The empty handle: every job is refused ("... stopped").
  Database() = default;

  // Runs `f(Connection&) -> Result<T>` on the writer thread. Submitters that
  // find the queue full wait in the order they came, so a job never
  // overtakes one submitted before it. Never blocks.
  template <class F>
  auto submit_write(F f) const {
    return submit<F>(std::move(f), true);
  }
  // Runs `f(Connection&) -> Result<T>` on the reader thread. Never blocks.
  template <class F>
  auto submit_read(F f) const {
    return submit<F>(std::move(f), false);
  }

  // Hands a job to a thread. A job that is refused (the thread is gone) is
  // dropped unrun, which closes whatever reply it holds.
  void post_write(Job job) const;
  void post_read(Job job) const;
  // Completes once the writer queue has taken the job (waiting first-come
  // while it holds 64), or with "database writer stopped".
  boost::asio::awaitable<Result<void>> send_write_job(Job job) const;

  explicit operator bool() const { return state_ != nullptr; }
  // Copies of one handle are equal.
  friend bool operator==(const Database&, const Database&) = default;

 private:
  friend class DatabaseBuilder;
  explicit Database(std::shared_ptr<detail::DatabaseState> st) : state_(std::move(st)) {}

  template <class F>
  auto submit(F f, bool write) const {
    using R = std::invoke_result_t<F&, Connection&>;
    using T = typename R::value_type;
    auto channel = runtime::oneshot<Result<T>>();
    Job job = [f = std::move(f), tx = std::move(channel.first)](Connection& c) mutable { tx.send(f(c)); };
    if (write) {
      post_write(std::move(job));
    } else {
      post_read(std::move(job));
    }
    return Reply<T>(std::move(channel.second), write ? kWriterStopped : kReaderStopped);
  }

  std::shared_ptr<detail::DatabaseState> state_;
};

// Starts the two threads over their connections (the writer's is the one
// the schema was made on). Fails with "starting the database writer" or
// "starting the database reader"; on failure nothing keeps running.
class DatabaseBuilder {
 public:
  static Result<Database> start(Connection writer, Connection reader);
};

// About 20 ms, on a timer of the core runtime; never blocks a thread.
boost::asio::awaitable<void> wait_retry();

}  // namespace orvo::db
