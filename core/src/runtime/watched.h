#pragma once
// A value that coroutines can wait on until it satisfies a condition.

#include <memory>

#include "runtime/notifier.h"

namespace orvo::runtime {

template <class T>
class Watched {
 public:
  explicit Watched(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  void set(T v) {
    modify([&](T& cur) { cur = std::move(v); });
  }

  // Changes the value under the lock and wakes every waiter.
  template <class F>
  void modify(F&& f) {
    std::vector<Notifier::Wake> wakes;
    {
      std::lock_guard lock(state_->mutex);
      f(state_->value);
      wakes = state_->take_all();
    }
    for (auto& w : wakes) w(true);
  }

  // Waits until `pred(value)` holds. False when the wait was cancelled.
  template <class Pred>
  boost::asio::awaitable<bool> wait_until(Pred pred) const {
    auto st = state_;
    co_return co_await runtime::wait_until(*st, [&] { return pred(st->value); });
  }

 private:
  struct State : Notifier {
    T value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orvo::runtime
