#pragma once
// Work of many steps on the core runtime, two ways:
// - TaskPool: tasks a caller starts one by one as it decides (a migration
//   run's copies, a verification's or a retirement's rows), each a task of
//   its own, cancelled when its handle goes, whose end is queued for the
//   caller in the order the tasks finish. Dropping the pool cancels whatever
//   is still in it. Used by one coroutine at a time.
// - run_steps: a fixed count of numbered steps, a few workers taking the
//   next number until none is left.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "runtime/queue.h"
#include "runtime/runtime.h"

namespace orvo::runtime {

template <class T>
class TaskPool {
 public:
  // One finished task: its id and value, none when it threw or was
  // cancelled.
  struct Done {
    std::int64_t id = 0;
    std::optional<T> value;
  };

  TaskPool() {
    auto channel = queue<Done>();
    tx_ = std::move(channel.first);
    rx_ = std::move(channel.second);
  }

  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // Starts `make()`'s awaitable of T under `id` (unique among the tasks in
  // flight). `make` is called on the runtime and must own what it uses.
  template <class F>
  void start(std::int64_t id, F make) {
    Task<T> task = spawn(std::move(make));
    task.take_receiver().on_ready([tx = tx_, id](std::optional<T> value) { tx.send(Done{id, std::move(value)}); });
    tasks_.emplace(id, std::move(task));
  }

  // The next task to finish; none when the caller's own wait was cancelled
  // (the pool holds a sender, so the queue never ends by itself).
  boost::asio::awaitable<std::optional<Done>> next() {
    auto receiving = rx_.receive();
    std::optional<Done> done = co_await std::move(receiving);
    if (done) {
      if (auto at = tasks_.find(done->id); at != tasks_.end()) {
        at->second.detach();  // it has ended: nothing to cancel
        tasks_.erase(at);
      }
    }
    co_return done;
  }

  // Waits for every task in flight, handing each to `f`.
  template <class F>
  boost::asio::awaitable<bool> drain(F f) {
    while (!tasks_.empty()) {
      auto waiting = next();
      std::optional<Done> done = co_await std::move(waiting);
      if (!done) co_return false;
      f(std::move(*done));
    }
    co_return true;
  }

  // Cancels every task in flight and waits until each has ended, so that
  // what it held (an upload being written) is given up before the caller
  // reports.
  boost::asio::awaitable<void> cancel_all() {
    for (auto& entry : tasks_) entry.second.cancel();
    while (!tasks_.empty()) {
      auto waiting = next();
      if (!co_await std::move(waiting)) break;
    }
    tasks_.clear();
  }

 private:
  QueueSender<Done> tx_;
  QueueReceiver<Done> rx_;
  std::map<std::int64_t, Task<T>> tasks_;
};

using Step = std::function<boost::asio::awaitable<Result<void>>(std::size_t)>;

// Runs step(0..count-1), started in index order, at most `limit` at once.
// Steps are skipped once `cancelled()` answers true. A failed step stops no
// other. Returns the first error in completion order that
// `is_cancellation` does not pass over; none when there is no such error.
boost::asio::awaitable<std::optional<CoreError>> run_steps(std::size_t count, unsigned limit, Step step,
                                                           std::function<bool()> cancelled,
                                                           std::function<bool(const CoreError&)> is_cancellation);

}  // namespace orvo::runtime
