#pragma once
// A mutex with a queue of parked waiters, the base of the runtime's small
// synchronisation types (semaphore, watched value, one-shot reply). Waiters
// are coroutines on any executor or plain callbacks; they are woken in the
// order they arrived. Cancelling an awaiting coroutine removes its waiter.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvo::runtime {

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  // Called with true when woken, false when cancelled. Runs outside the lock.
  using Wake = std::move_only_function<void(bool)>;

  std::mutex mutex;

  // Parks a callback; call with `mutex` held.
  std::uint64_t park(Wake wake) {
    const std::uint64_t id = next_id_++;
    waiters_.push_back({id, std::move(wake)});
    return id;
  }
  bool has_waiters() const { return !waiters_.empty(); }
  // Takes the first waiter out; call with `mutex` held, then call the result
  // with the lock released.
  Wake take_one() {
    Wake w = std::move(waiters_.front().wake);
    waiters_.pop_front();
    return w;
  }
  std::vector<Wake> take_all() {
    std::vector<Wake> out;
    out.reserve(waiters_.size());
    for (auto& w : waiters_) out.push_back(std::move(w.wake));
    waiters_.clear();
    return out;
  }

  // Suspends the calling coroutine unless `ready()` (called with the lock
  // held) returns true. Resumes with true when a waker took it, false when
  // the coroutine was cancelled while parked.
  template <class Ready>
  boost::asio::awaitable<bool> wait(Ready ready) {
    auto self = shared_from_this();
    // A named initiation: g++ 12 destroys some temporaries of a co_await
    // expression twice, which would drop a reference to `self` too many.
    auto init = [self, &ready](auto handler) mutable {
          std::unique_lock lock(self->mutex);
          if (ready()) {
            lock.unlock();
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(true); });
            return;
          }
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          auto ex = boost::asio::get_associated_executor(handler);
          const std::uint64_t id =
              self->park([h = std::move(handler), ex](bool ok) mutable {
                boost::asio::post(ex, [h = std::move(h), ok]() mutable { std::move(h)(ok); });
              });
          if (slot.is_connected()) {
            std::weak_ptr<Notifier> weak = self;
            slot.assign([weak, id](boost::asio::cancellation_type) {
              if (auto n = weak.lock()) n->cancel(id);
            });
          }
        };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
        std::move(init), boost::asio::use_awaitable);
  }

 private:
  struct Waiter {
    std::uint64_t id;
    Wake wake;
  };

  void cancel(std::uint64_t id) {
    Wake w;
    {
      std::lock_guard lock(mutex);
      for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id == id) {
          w = std::move(it->wake);
          waiters_.erase(it);
          break;
        }
      }
    }
    if (w) w(false);
  }

  std::list<Waiter> waiters_;
  std::uint64_t next_id_ = 1;
};

// Waits until `pred()` (called with the lock held) holds: a wake-up only
// says that something changed, so the condition is checked again each time.
// False when the waiting coroutine was cancelled.
template <class Pred>
boost::asio::awaitable<bool> wait_until(Notifier& n, Pred pred) {
  for (;;) {
    bool satisfied = false;
    const bool ok = co_await n.wait([&] {
      satisfied = pred();
      return satisfied;
    });
    if (!ok) co_return false;
    if (satisfied) co_return true;
  }
}

}  // namespace orvo::runtime
