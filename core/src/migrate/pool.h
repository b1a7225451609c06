#pragma once
// The tasks a migration step has in flight (a run's copies, a verification's
// or a retirement's rows): each a task of its own on the core runtime,
// cancelled when its handle goes, whose end is queued for the step in the
// order the tasks finish. Dropping the pool cancels whatever is still in it.
// Used by one coroutine at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/queue.h"
#include "runtime/runtime.h"

namespace orvo::migrate {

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
    auto channel = runtime::queue<Done>();
    tx_ = std::move(channel.first);
    rx_ = std::move(channel.second);
  }

  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }

  // Starts `make()`'s awaitable of T under `id` (unique among the tasks in
  // flight). `make` is called on the runtime and must own what it uses.
  template <class F>
  void start(std::int64_t id, F make) {
    runtime::Task<T> task = runtime::spawn(std::move(make));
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
  runtime::QueueSender<Done> tx_;
  runtime::QueueReceiver<Done> rx_;
  std::map<std::int64_t, runtime::Task<T>> tasks_;
};

}  // namespace orvo::migrate
