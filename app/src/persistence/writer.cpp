/*
 * Passes each save through a queue to one coroutine, which awaits the file work on the blocking
 * pool before it takes the next request. Every request carries a token whose release lowers a
 * process-wide count, and the wait at closing sleeps on that count. The hold flag is read when the
 * file work begins, so it also stops requests that were queued before it was set.
 */
#include "persistence/writer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/files.h"
#include "paths/paths.h"
#include "profiles/profiles.h"
#include "runtime/runtime.h"

namespace orvo::persistence {

namespace {

std::atomic<bool>& held() {
  static std::atomic<bool> flag{false};
  return flag;
}

struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
};

InFlight& in_flight() {
  static auto* state = new InFlight;  // leaked: the writer may outlive statics
  return *state;
}

// save_state calls this while building the request, before the send, so a wait that starts after
// save_state returns cannot miss it.
std::shared_ptr<const void> count_request() {
  auto& f = in_flight();
  {
    std::lock_guard lock(f.mutex);
    ++f.count;
  }
  // A shared_ptr made from null still runs its deleter when the last copy goes. The count
  // therefore falls however the request ends, answered or dropped.
  return std::shared_ptr<const void>(nullptr, [](const void*) {
    auto& g = in_flight();
    std::lock_guard lock(g.mutex);
    if (--g.count == 0) g.idle.notify_all();
  });
}

}  // namespace

bool wait_for_queued_saves(std::chrono::milliseconds limit) {
  auto& f = in_flight();
  std::unique_lock lock(f.mutex);
  // The condition is tested before sleeping, so with nothing queued this returns true at once,
  // even for a zero limit.
  return f.idle.wait_for(lock, limit, [&] { return f.count == 0; });
}

void hold_writes() { held().store(true); }
bool writes_held() { return held().load(); }

runtime::Receiver<Result<void>> save_state(const SaveSender& sender, state::State state,
                                           std::optional<profiles::ProfileList> profiles) {
  auto channel = runtime::oneshot<Result<void>>();
  // A refused request is dropped here, and with it the reply's sender.
  sender.send(SaveRequest{std::move(state), std::move(profiles), std::move(channel.first), count_request()});
  return std::move(channel.second);
}

Result<void> write_request(const state::State& state, const std::optional<profiles::ProfileList>& profiles) {
  if (writes_held()) return fail(kHeldText);
  if (profiles) {
    if (auto r = profiles::save_profiles(*profiles); !r) return fail(std::move(r.error()));
  }
  // Both steps after this point can fail with profiles.json already replaced, so their errors pass
  // through here. The failure above returns without the detail.
  auto written = [&](CoreError e) {
    if (profiles) return std::move(e).with_detail(ProfilesWritten{});
    return e;
  };
  const auto path = paths::config_file(state::kFileName);
  if (auto r = paths::create_config_dir_for(path); !r) return fail(written(std::move(r.error())));
  if (auto r = platform::replace_file(path, state::to_json(state)); !r) return fail(written(std::move(r.error())));
  return {};
}

boost::asio::awaitable<void> run_writer(SaveReceiver receiver) {
  for (;;) {
    std::optional<SaveRequest> request = co_await receiver.receive();
    if (!request) co_return;
    // Only the data moves into the job. The reply and the in-flight token stay in `request` until
    // this turn of the loop ends, so the count falls after the files are written and the answer is
    // sent.
    auto work = [state = std::move(request->state), profiles = std::move(request->profiles)] {
      return write_request(state, profiles);
    };
    std::optional<Result<void>> outcome = co_await runtime::run_blocking(std::move(work));
    // A requester that stopped waiting discards the outcome here.
    if (outcome) {
      request->reply.send(std::move(*outcome));
    } else {
      request->reply.send(Result<void>(fail("the I/O task was cancelled")));
    }
  }
}

SaveSender start_writer() {
  auto q = runtime::queue<SaveRequest>();
  boost::asio::co_spawn(runtime::core_runtime().executor(), run_writer(std::move(q.second)), boost::asio::detached);
  return std::move(q.first);
}

}  // namespace orvo::persistence
