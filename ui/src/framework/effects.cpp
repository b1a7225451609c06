/*
 * Runs queued closures in order on their own thread, either when the outermost UpdateScope ends or
 * from a call posted to the application's event loop.
 */
#include "framework/effects.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace orvo::ui {

EffectQueue& EffectQueue::current() {
  thread_local EffectQueue queue;
  return queue;
}

void EffectQueue::push(Effect effect) {
  effects_.push_back(std::move(effect));
  if (depth_ == 0 && !flushing_) schedule();
}

void EffectQueue::schedule() {
  if (scheduled_) return;
  auto* app = QCoreApplication::instance();
  // Without an event loop the next scope end (or an explicit flush) runs them.
  if (!app || app->thread() != QThread::currentThread()) return;
  scheduled_ = true;
  QMetaObject::invokeMethod(
      app,
      [] {
        auto& q = EffectQueue::current();
        q.scheduled_ = false;
        // A scope that ended in the meantime may have emptied the queue already; this then does
        // nothing.
        q.flush();
      },
      Qt::QueuedConnection);
}

void EffectQueue::flush() {
  if (flushing_) return;
  flushing_ = true;
  while (!effects_.empty()) {
    auto effect = std::move(effects_.front());
    effects_.pop_front();
    // Keeps scopes inside the effect from reaching depth zero.
    ++depth_;
    effect();
    --depth_;
  }
  flushing_ = false;
}

}  // namespace orvo::ui
