#pragma once
// The only writer of "vemo-shell.json", and of profiles.json when a request
// carries profiles: one coroutine on the core runtime that takes requests
// from an unbounded queue, one at a time, in the order they were sent. A
// request with profiles stores them before the state, so the two files never
// disagree because of a half-done request. File and Secret Service work runs
// on the runtime's blocking pool.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "profiles/profile.h"
#include "runtime/oneshot.h"
#include "runtime/queue.h"
#include "state/state.h"

namespace orvo::persistence {

struct SaveRequest {
  state::State state;
  std::optional<profiles::ProfileList> profiles;
  runtime::Sender<Result<void>> reply;
  // Counts the request as queued until it is answered or dropped.
  std::shared_ptr<const void> in_flight;
};

using SaveSender = runtime::QueueSender<SaveRequest>;
using SaveReceiver = runtime::QueueReceiver<SaveRequest>;

// Carried by the error of a request with profiles when profiles.json was
// written and the state file was not: the caller's memory now matches
// profiles.json. Its absence means nothing was written.
struct ProfilesWritten {};

inline constexpr const char* kHeldText = "the settings could not be read at start; not overwriting them";

// Queues the request and returns its reply at once; never waits. When the
// writer is gone the request is dropped and the reply reports the closed
// channel (nullopt).
runtime::Receiver<Result<void>> save_state(const SaveSender& sender, state::State state,
                                           std::optional<profiles::ProfileList> profiles = std::nullopt);

// Waits until every request sent so far has been answered or dropped, at
// most `limit`; false when some were still queued then. The program calls it
// after its event loop ends, so a save made just before closing is kept.
bool wait_for_queued_saves(std::chrono::milliseconds limit);

// The writer loop; ends when every sender is gone and the queue is empty.
boost::asio::awaitable<void> run_writer(SaveReceiver receiver);

// Makes the queue and starts run_writer on the core runtime, detached.
SaveSender start_writer();

// From now until the process ends, every request is answered with
// kHeldText and nothing is written: the start-up load found settings it
// could neither read nor move aside, and writing the (empty) memory over
// them would lose every saved connection.
void hold_writes();
bool writes_held();

// One request's file work, blocking: profiles (when given), then the state
// file. Used by the writer on the blocking pool.
Result<void> write_request(const state::State& state, const std::optional<profiles::ProfileList>& profiles);

}  // namespace orvo::persistence
