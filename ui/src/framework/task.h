#pragma once
// UI tasks: work a view starts on the core runtime (or on a database thread,
// which answers through a one-shot reply) whose result is applied to the view
// on the UI thread. The result travels with QMetaObject::invokeMethod to the
// UI thread and is applied only when
//   - the task's handle has not been dropped (dropping it cancels the task
//     and, for runtime work, the runtime task itself), and
//   - the view, watched through a QPointer, still exists.
// Otherwise the task ends quietly: the view is never touched. An entity
// (a model without a widget) is watched through its weak handle instead.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>

#include "framework/entity.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"

namespace orvo::ui {

namespace detail {
// Touched on the UI thread only; the reply callback merely posts there.
struct TaskState {
  bool cancelled = false;
  bool finished = false;
  // Ends the work behind the task (the runtime task): cancel = true drops it
  // cancelled, false lets it go (it has finished).
  std::move_only_function<void(bool cancel)> end_work;
};
// Runs `fn` on the UI thread on a later turn of the event loop.
void post_to_ui(std::move_only_function<void()> fn);

// `reach()` gives the target on the UI thread, or null once it is gone;
// `apply(target, value)` runs only while the task stands and the target lives.
template <class T, class Reach, class Apply>
void apply_when_reached(std::shared_ptr<TaskState> st, Reach reach, runtime::Receiver<T> reply, Apply apply) {
  reply.on_ready([st = std::move(st), reach = std::move(reach), apply = std::move(apply)](std::optional<T> value) mutable {
    post_to_ui([st = std::move(st), reach = std::move(reach), apply = std::move(apply),
                value = std::move(value)]() mutable {
      if (st->cancelled) return;
      st->finished = true;
      if (auto end = std::move(st->end_work)) end(false);
      auto target = reach();
      if (!target) return;
      apply(*target, std::move(value));
    });
  });
}

template <class V, class T, class Apply>
void apply_when_ready(std::shared_ptr<TaskState> st, V* view, runtime::Receiver<T> reply, Apply apply) {
  static_assert(std::is_base_of_v<QObject, V>);
  apply_when_reached(std::move(st), [guard = QPointer<V>(view)] { return guard.data(); }, std::move(reply),
                     std::move(apply));
}
}  // namespace detail

// Handle of a UI task. Dropping it cancels the task.
class UiTask {
 public:
  UiTask() = default;
  explicit UiTask(std::shared_ptr<detail::TaskState> st) : state_(std::move(st)) {}
  UiTask(UiTask&&) noexcept = default;
  UiTask& operator=(UiTask&& o) noexcept {
    if (this != &o) {
      cancel();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  UiTask(const UiTask&) = delete;
  UiTask& operator=(const UiTask&) = delete;
  ~UiTask() { cancel(); }

  void cancel() {
    auto st = std::move(state_);
    if (!st || st->finished) return;
    st->cancelled = true;
    if (auto end = std::move(st->end_work)) end(true);
  }
  // Lets the task run on without a handle (it still ends with its view).
  void detach() { state_.reset(); }
  // The result arrived (and was applied, or dropped because the view was gone).
  bool finished() const { return state_ && state_->finished; }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Awaits `reply` (a database job's answer, or any one-shot reply) and calls
// `apply(view, value)` on the UI thread; value is nullopt when the sender was
// dropped (the job or the runtime task was aborted). Call on the UI thread.
template <class V, class T, class Apply>
UiTask await_reply(V* view, runtime::Receiver<T> reply, Apply apply) {
  auto st = std::make_shared<detail::TaskState>();
  detail::apply_when_ready(st, view, std::move(reply), std::move(apply));
  return UiTask(std::move(st));
}

// The same for an entity reached through a weak handle: `apply(entity,
// value)` runs inside an update of the entity while it still lives.
template <class E, class T, class Apply>
UiTask await_reply(WeakHandle<E> entity, runtime::Receiver<T> reply, Apply apply) {
  auto st = std::make_shared<detail::TaskState>();
  detail::apply_when_reached(
      st, [entity = std::move(entity)] { return entity.upgrade(); }, std::move(reply),
      [apply = std::move(apply)](E& e, std::optional<T> value) mutable {
        UpdateScope scope;
        apply(e, std::move(value));
      });
  return UiTask(std::move(st));
}

// The same for a reply object that always answers (a database job's reply:
// a lost job answers with its "stopped" error): `apply(view, value)` gets
// the value itself.
template <class V, class R, class Apply>
  requires requires(R& r) {
    typename R::value_type;
    r.on_ready(std::move_only_function<void(typename R::value_type)>());
  }
UiTask await_reply(V* view, R reply, Apply apply) {
  using T = typename R::value_type;
  auto channel = runtime::oneshot<T>();
  reply.on_ready([tx = std::move(channel.first)](T value) mutable { tx.send(std::move(value)); });
  return await_reply(view, std::move(channel.second),
                     [apply = std::move(apply)](V& v, std::optional<T> value) mutable {
                       if (value) apply(v, std::move(*value));
                     });
}

// Runs `make()`'s awaitable on the core runtime and applies its result to the
// view as `await_reply` does. Dropping the handle cancels the runtime task.
template <class V, class Make, class Apply>
UiTask spawn(V* view, Make make, Apply apply) {
  auto task = std::make_shared<decltype(runtime::spawn(std::move(make)))>(runtime::spawn(std::move(make)));
  auto st = std::make_shared<detail::TaskState>();
  st->end_work = [task](bool cancel) {
    if (cancel) {
      task->cancel();
    } else {
      task->detach();
    }
  };
  detail::apply_when_ready(st, view, task->take_receiver(), std::move(apply));
  return UiTask(std::move(st));
}

}  // namespace orvo::ui
