/*
 * Runs repeating ticks from one of two sources: real QTimers, or a list of entries stepped by hand
 * through simulated time. timers() picks the source for the calling thread, the installed override
 * first. In both, the returned handle holds the owning reference to the timer and the source or
 * callback keeps weak ones, so dropping the handle ends the ticks. Each tick runs inside an
 * UpdateScope, and a false return stops its timer.
 */
#include "framework/timers.h"

#include <algorithm>

#include <QTimer>

#include "framework/effects.h"

namespace orvo::ui {
namespace {

class QtTimers : public TimerSource {
 public:
  TimerHandle start(std::chrono::milliseconds interval, std::function<bool()> tick) override {
    // A tick may drop its own handle: the timer is stopped at once but
    // deleted only after the signal that runs the tick has returned.
    std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
      t->stop();
      t->deleteLater();
    });
    timer->setInterval(interval);
    std::weak_ptr<QTimer> weak = timer;
    // The lambda holds the timer weakly: a shared_ptr here would make the timer own itself through
    // its connection, and dropping the handle would no longer stop it.
    QObject::connect(timer.get(), &QTimer::timeout, [weak, tick = std::move(tick)] {
      // A tick is an update: what it queues runs when it returns.
      UpdateScope scope;
      if (!tick()) {
        if (auto t = weak.lock()) t->stop();
      }
    });
    timer->start();
    return TimerHandle(std::shared_ptr<void>(timer));
  }
};

thread_local TimerSource* g_timer_override = nullptr;

struct SteadyClock : Clock {
  std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

}  // namespace

const Clock& TimerSource::clock() const {
  static const SteadyClock steady;
  return steady;
}

TimerSource& timers() {
  if (g_timer_override) return *g_timer_override;
  thread_local QtTimers qt;
  return qt;
}

void set_timers(TimerSource* source) { g_timer_override = source; }

TimerHandle ManualTimers::start(std::chrono::milliseconds interval, std::function<bool()> tick) {
  auto e = std::make_shared<Entry>(Entry{interval, now_ + interval, std::move(tick)});
  entries_.push_back(e);
  return TimerHandle(std::shared_ptr<void>(e));
}

void ManualTimers::advance(std::chrono::milliseconds by) {
  const auto target = now_ + by;
  // Each pass searches afresh, since a tick may start, drop or stop timers. With intervals 30 and
  // 50, advance(100) from 0 ticks at 30, 50, 60, 90 and 100.
  for (;;) {
    std::erase_if(entries_, [](const auto& w) {
      auto e = w.lock();
      return !e || e->stopped;
    });
    std::shared_ptr<Entry> next;
    for (auto& w : entries_) {
      // On equal due times the strict comparison keeps the entry started first.
      auto e = w.lock();
      if (e && e->due <= target && (!next || e->due < next->due)) next = e;
    }
    if (!next) break;
    now_ = next->due;
    next->due += next->interval;
    UpdateScope scope;
    if (!next->tick()) next->stopped = true;
  }
  now_ = target;
}

std::size_t ManualTimers::active() const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& w) {
    auto e = w.lock();
    return e && !e->stopped;
  }));
}

std::size_t ManualTimers::active(std::chrono::milliseconds interval) const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [interval](const auto& w) {
    auto e = w.lock();
    return e && !e->stopped && e->interval == interval;
  }));
}

}  // namespace orvo::ui
