#pragma once
// Repeating timers of UI tasks (caret blink, drag autoscroll, toasts...).
// The source is injectable: tests install ManualTimers and advance time by
// hand; the program uses QTimer on the UI thread.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace orvo::ui {

// Keeps a timer running; dropping it stops the timer before its next tick.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<void> token) : token_(std::move(token)) {}
  void reset() { token_.reset(); }
  explicit operator bool() const { return token_ != nullptr; }

 private:
  std::shared_ptr<void> token_;
};

// A monotonic clock: time since an arbitrary origin; it never goes back.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
};

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  // The clock these timers run on (steady_clock for QTimer), so animations
  // read the same time their ticks see.
  virtual const Clock& clock() const;
  // Calls `tick` every `interval` until it returns false or the handle is
  // dropped. The first call comes one interval from now.
  virtual TimerHandle start(std::chrono::milliseconds interval, std::function<bool()> tick) = 0;
};

// The timer source of the UI thread: QTimer unless a test installed another.
TimerSource& timers();
// Installs `source` (not owned) for this thread; nullptr restores QTimer.
void set_timers(TimerSource* source);
// The clock of the installed timer source.
inline const Clock& clock() { return timers().clock(); }

// A clock that only moves when told to. Ticks run in time order.
class ManualTimers : public TimerSource {
 public:
  ManualTimers() = default;
  // The clock points back at its owner.
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;
  TimerHandle start(std::chrono::milliseconds interval, std::function<bool()> tick) override;
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  // Timers still running; of one interval only, where others (a feed's
  // pass) may come and go on their own.
  std::size_t active() const;
  std::size_t active(std::chrono::milliseconds interval) const;
  // Reads now(): advance() moves it.
  const Clock& clock() const override { return clock_; }

 private:
  struct ManualClock : Clock {
    const ManualTimers* owner;
    explicit ManualClock(const ManualTimers* o) : owner(o) {}
    std::chrono::nanoseconds now() const override { return owner->now_; }
  };
  ManualClock clock_{this};
  struct Entry {
    std::chrono::milliseconds interval;
    std::chrono::milliseconds due;
    std::function<bool()> tick;
    bool stopped = false;
  };
  std::chrono::milliseconds now_{0};
  std::vector<std::weak_ptr<Entry>> entries_;
};

// Installs a ManualTimers for the lifetime of the object.
class ScopedManualTimers : public ManualTimers {
 public:
  ScopedManualTimers() { set_timers(this); }
  ~ScopedManualTimers() override { set_timers(nullptr); }
};

}  // namespace orvo::ui
