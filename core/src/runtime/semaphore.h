#pragma once
// An async counting semaphore, first come first served. A permit is handed
// straight to the oldest waiter on release, so no newcomer can overtake it.

#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/notifier.h"

namespace orvo::runtime {

struct SemaphoreState : Notifier {
  std::size_t available = 0;
  void give_back() {
    Wake w;
    {
      std::lock_guard lock(mutex);
      if (has_waiters()) {
        w = take_one();  // the permit passes to it directly
      } else {
        ++available;
      }
    }
    if (w) w(true);
  }
};


class Semaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::exchange(o.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void release() {
      if (auto s = std::exchange(owner_, nullptr)) s->give_back();
    }

   private:
    friend class Semaphore;
    explicit Permit(std::shared_ptr<SemaphoreState> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<SemaphoreState> owner_;
  };

  explicit Semaphore(std::size_t permits);

  // Waits for a permit. An empty permit means the wait was cancelled.
  boost::asio::awaitable<Permit> acquire();
  std::optional<Permit> try_acquire();
  std::size_t available() const;

 private:
  std::shared_ptr<SemaphoreState> state_;
};

inline Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<SemaphoreState>()) {
  state_->available = permits;
}

inline boost::asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  // A free permit is taken at once, without a trip through the executor
  // (which can hand the caller to another thread).
  if (auto free = try_acquire()) co_return std::move(*free);
  auto st = state_;
  const bool ok = co_await st->wait([&] {
    if (st->available > 0 && !st->has_waiters()) {
      --st->available;
      return true;
    }
    return false;
  });
  if (!ok) co_return Permit();
  co_return Permit(st);
}

inline std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->available == 0 || state_->has_waiters()) return std::nullopt;
  --state_->available;
  return Permit(state_);
}

inline std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace orvo::runtime
