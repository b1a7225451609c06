#include "platform/keep_awake.h"

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

#include "platform/thread.h"

namespace orvo::platform {

namespace {

// The handshake and the stop signal between the starter and the thread.
struct AwakeState {
  std::mutex m;
  std::condition_variable cv;
  std::optional<bool> ready;
  bool stop = false;
};

// The inhibitor's descriptor, or -1. The descriptor belongs to the reply
// message, so a copy of it is kept.
int awake_inhibit() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int fd = -1;
  const int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep",
                                   "Orvo", "正在运行迁移任务", "block");
  if (r >= 0) {
    int held = -1;
    if (sd_bus_message_read(reply, "h", &held) >= 0 && held >= 0) fd = fcntl(held, F_DUPFD_CLOEXEC, 3);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return fd;
}

void keep_awake(std::shared_ptr<AwakeState> state) {
  set_current_thread_name("orvo-awake");
  const int fd = awake_inhibit();
  std::unique_lock lock(state->m);
  state->ready = fd >= 0;
  state->cv.notify_all();
  if (fd < 0) return;
  state->cv.wait(lock, [&] { return state->stop; });
  lock.unlock();
  ::close(fd);
}

}  // namespace

std::optional<AwakeGuard> start_keep_awake(std::chrono::milliseconds answer_limit) {
  auto state = std::make_shared<AwakeState>();
  try {
    std::thread(keep_awake, state).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(state->m);
  const bool answered = state->cv.wait_for(lock, answer_limit, [&] { return state->ready.has_value(); });
  if (!answered || !*state->ready) {
    // A late inhibitor finds stop set and is released at once.
    state->stop = true;
    return std::nullopt;
  }
  // The guard's last copy going raises stop and wakes the thread.
  std::shared_ptr<void> stop(nullptr, [state](void*) {
    {
      std::lock_guard g(state->m);
      state->stop = true;
    }
    state->cv.notify_all();
  });
  return AwakeGuard(std::move(stop));
}

}  // namespace orvo::platform
