#pragma once
// Entities: model objects owned through strong handles (shared_ptr) and
// reached by views and tasks through weak handles. An entity announces that
// it changed (notify) and emits typed events; both reach their listeners
// through the effect queue, after the call that raised them has returned.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/effects.h"

namespace orvo::ui {

// Keeps a listener registered; dropping it unregisters the listener.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<void> slot) : slot_(std::move(slot)) {}
  void reset() { slot_.reset(); }
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  std::shared_ptr<void> slot_;
};

// A list of listeners that are called synchronously; the entity types below
// queue the call through the effect queue.
template <class... Args>
class Listeners {
 public:
  Subscription add(std::function<void(Args...)> fn) {
    auto slot = std::make_shared<std::function<void(Args...)>>(std::move(fn));
    slots_.push_back(slot);
    return Subscription(slot);
  }
  void call(const Args&... args) {
    std::erase_if(slots_, [](const auto& w) { return w.expired(); });
    // A snapshot: listeners may subscribe or unsubscribe while being called.
    auto snapshot = slots_;
    for (auto& w : snapshot) {
      if (auto s = w.lock()) (*s)(args...);
    }
  }
  bool empty() const {
    for (auto& w : slots_) {
      if (!w.expired()) return false;
    }
    return true;
  }

 private:
  std::vector<std::weak_ptr<std::function<void(Args...)>>> slots_;
};

// Base of every entity: change notification. `notify` queues one "changed"
// call to observers; several notifies before it runs give one call.
class Entity {
 public:
  Entity() = default;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;
  virtual ~Entity() = default;

  Subscription observe(std::function<void()> fn) { return observers_->add(std::move(fn)); }

  void notify() {
    if (*pending_) return;
    *pending_ = true;
    defer([obs = observers_, pending = pending_] {
      *pending = false;
      obs->call();
    });
  }

 private:
  std::shared_ptr<Listeners<>> observers_ = std::make_shared<Listeners<>>();
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

// Typed events of an entity. Each emitted event reaches the subscribers that
// exist when it is delivered, in emission order.
template <class E>
class EventEmitter {
 public:
  Subscription subscribe(std::function<void(const E&)> fn) { return listeners_->add(std::move(fn)); }
  void emit(E event) {
    defer([l = listeners_, event = std::move(event)] { l->call(event); });
  }

 private:
  std::shared_ptr<Listeners<E>> listeners_ = std::make_shared<Listeners<E>>();
};

template <class T>
using Handle = std::shared_ptr<T>;

// A weak handle: updates the entity only while it lives.
template <class T>
class WeakHandle {
 public:
  WeakHandle() = default;
  WeakHandle(const std::shared_ptr<T>& strong) : weak_(strong) {}  // NOLINT: implicit like weak_ptr
  std::shared_ptr<T> upgrade() const { return weak_.lock(); }
  bool alive() const { return !weak_.expired(); }

  // Runs `f(entity)` inside an update; false when the entity is gone.
  template <class F>
  bool update(F&& f) const {
    auto strong = weak_.lock();
    if (!strong) return false;
    UpdateScope scope;
    std::forward<F>(f)(*strong);
    return true;
  }

 private:
  std::weak_ptr<T> weak_;
};

// Runs `f(entity)` inside an update of a strongly held entity.
template <class T, class F>
decltype(auto) update(T& entity, F&& f) {
  UpdateScope scope;
  return std::forward<F>(f)(entity);
}

}  // namespace orvo::ui
