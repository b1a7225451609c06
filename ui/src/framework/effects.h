#pragma once
// The effect queue of the UI thread. Events, change notifications and
// deferred steps that a view emits are queued here and run after the
// emitting call returns, in the order they were queued, so a listener never
// re-enters the view that is still in the middle of its update.
//
// Effects queued inside an update (an UpdateScope) run when the outermost
// scope ends. Effects queued outside any update run on the next turn of the
// Qt event loop (or at the next scope end, without an event loop).

#include <deque>
#include <functional>

namespace orvo::ui {

using Effect = std::move_only_function<void()>;

class EffectQueue {
 public:
  // The queue of the calling thread (views live on the UI thread only).
  static EffectQueue& current();

  void push(Effect effect);
  // Runs queued effects, and those they queue, until none is left. A nested
  // call while flushing does nothing: the outer loop keeps the order.
  void flush();
  bool empty() const { return effects_.empty(); }
  int depth() const { return depth_; }

 private:
  friend class UpdateScope;
  void schedule();

  std::deque<Effect> effects_;
  int depth_ = 0;
  bool flushing_ = false;
  bool scheduled_ = false;
};

// Marks an update in progress: effects queued meanwhile run when the
// outermost scope ends.
class UpdateScope {
 public:
  UpdateScope() { ++EffectQueue::current().depth_; }
  ~UpdateScope() {
    auto& q = EffectQueue::current();
    if (--q.depth_ == 0) q.flush();
  }
  UpdateScope(const UpdateScope&) = delete;
  UpdateScope& operator=(const UpdateScope&) = delete;
};

// Runs `step` after the current update (the end of the current event).
inline void defer(Effect step) { EffectQueue::current().push(std::move(step)); }

}  // namespace orvo::ui
