#pragma once
// An unbounded multi-producer, single-consumer queue. Sending never waits,
// so the UI thread can hand work to a coroutine on the core runtime without
// ever blocking; Asio's concurrent channel has a fixed buffer. The queue
// closes when the last sender is gone: the receiver then takes what is left
// and sees the end. When the receiver is gone, sends are refused and what
// was queued is dropped (dropping, say, the reply senders it carries).

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/notifier.h"

namespace orvo::runtime {

namespace detail {
template <class T>
struct QueueState : Notifier {
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> st) : state_(std::move(st)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  QueueSender(const QueueSender& o) : state_(o.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  QueueSender(QueueSender&& o) noexcept = default;
  QueueSender& operator=(QueueSender o) noexcept {
    release();
    state_ = std::move(o.state_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Queues `value`; false (and `value` dropped) when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    Notifier::Wake wake;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(value));
      if (state_->has_waiters()) wake = state_->take_one();
    }
    if (wake) wake(true);
    return true;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void release() {
    auto st = std::move(state_);
    if (!st) return;
    std::vector<Notifier::Wake> wakes;
    {
      std::lock_guard lock(st->mutex);
      if (--st->senders == 0) wakes = st->take_all();
    }
    for (auto& w : wakes) w(true);
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> st) : state_(std::move(st)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~QueueReceiver() { close(); }

  // The next value in sending order; nullopt once every sender is gone and
  // the queue is empty, or when the waiting coroutine was cancelled.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto st = state_;
    std::optional<T> out;
    if (!st) co_return out;
    for (;;) {
      bool ended = false;
      const bool ok = co_await st->wait([&] {
        if (!st->items.empty()) {
          out.emplace(std::move(st->items.front()));
          st->items.pop_front();
          return true;
        }
        ended = st->senders == 0;
        return ended;
      });
      if (!ok || out || ended) co_return out;
    }
  }

  // Takes the next value without waiting.
  std::optional<T> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(state_->items.front()));
    state_->items.pop_front();
    return out;
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  void close() {
    auto st = std::move(state_);
    if (!st) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(st->mutex);
      st->receiver_gone = true;
      dropped.swap(st->items);
    }
    // `dropped` is destroyed here, outside the lock.
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> queue() {
  auto st = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(st), QueueReceiver<T>(st)};
}

}  // namespace orvo::runtime
