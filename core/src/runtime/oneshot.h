#pragma once
// A one-shot reply: one sender, one receiver. The receiver can await it on
// any asio executor, block for it on a plain thread, or get a callback on the
// sender's thread (the UI layer forwards that to its own thread). When the
// sender is dropped without sending, the receiver gets nullopt.

#include <condition_variable>
#include <memory>
#include <optional>

#include "runtime/notifier.h"

namespace orvo::runtime {

namespace detail {
template <class T>
struct OneShotState : Notifier {
  std::optional<T> value;
  bool closed = false;
  std::condition_variable cv;
  std::move_only_function<void(std::optional<T>)> callback;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::OneShotState<T>> st) : state_(std::move(st)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  void send(T value) { finish(std::optional<T>(std::move(value))); }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void close() { finish(std::nullopt); }
  void finish(std::optional<T> value) {
    auto st = std::move(state_);
    if (!st) return;
    std::vector<Notifier::Wake> wakes;
    std::move_only_function<void(std::optional<T>)> cb;
    {
      std::lock_guard lock(st->mutex);
      st->value = std::move(value);
      st->closed = true;
      wakes = st->take_all();
      cb = std::move(st->callback);
      if (cb) {
        // The callback takes the value; nobody else can receive it then.
        value = std::move(st->value);
        st->value.reset();
      }
    }
    st->cv.notify_all();
    for (auto& w : wakes) w(true);
    if (cb) cb(std::move(value));
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::OneShotState<T>> st) : state_(std::move(st)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;

  // The value, or nullopt when the sender was dropped or the wait cancelled.
  // Takes the state now, so the receiver may go before the await ends.
  boost::asio::awaitable<std::optional<T>> receive() { return receive_from(std::move(state_)); }

  // Blocks the calling thread until the reply is there.
  std::optional<T> wait() {
    auto st = std::move(state_);
    if (!st) return std::nullopt;
    std::unique_lock lock(st->mutex);
    st->cv.wait(lock, [&] { return st->closed; });
    return std::move(st->value);
  }

  // `cb` runs once with the reply, on the sender's thread (or here, now, if
  // the reply is already there).
  void on_ready(std::move_only_function<void(std::optional<T>)> cb) {
    auto st = std::move(state_);
    if (!st) {
      cb(std::nullopt);
      return;
    }
    std::unique_lock lock(st->mutex);
    if (st->closed) {
      auto v = std::move(st->value);
      lock.unlock();
      cb(std::move(v));
      return;
    }
    st->callback = std::move(cb);
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  static boost::asio::awaitable<std::optional<T>> receive_from(std::shared_ptr<detail::OneShotState<T>> st) {
    std::optional<T> out;
    if (!st) co_return out;
    auto* state = st.get();
    const bool ok = co_await state->wait([state] { return state->closed; });

    if (ok) {
      std::lock_guard lock(state->mutex);
      out = std::move(state->value);
    }
    co_return out;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> oneshot() {
  auto st = std::make_shared<detail::OneShotState<T>>();
  return {Sender<T>(st), Receiver<T>(st)};
}

}  // namespace orvo::runtime
