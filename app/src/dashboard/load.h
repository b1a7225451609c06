#pragma once
// When the dashboard's statistics are read again, and how the answer reaches
// the workspace. spawn_load runs at every render, so an unchanged request
// costs a few string comparisons and starts nothing. A load waits for the
// database on the core runtime and reads on the database reader; the UI
// thread only applies the answer, in one update.
//
// The reader runs one job at a time and a superseded load cannot take back a
// job it already queued, so a dashboard keeps at most one report job queued
// or running there: a load whose predecessor's job is still on the reader
// waits for it to end before it submits its own, and of several loads
// superseded while waiting none submits (they are cancelled) but the newest.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/open.h"
#include "error/error.h"
#include "framework/task.h"
#include "runtime/watched.h"
#include "stats/records.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::dashboard {

inline constexpr std::string_view kReadFailed = "无法读取本地索引：";

// One dashboard's claim on the database reader. Shared by the workspace and
// its loads' core tasks; a reader job gives it back when it ends, even after
// its load was cancelled.
class ReaderGate {
 public:
  // `slot` is where the database is published: the program's own, unless a
  // test hands another.
  explicit ReaderGate(const db::OpenSlot& slot = db::process_slot()) : slot_(&slot) {}
  const db::OpenSlot& slot() const { return *slot_; }
  // The ticket of a newly started load; it supersedes every earlier one.
  std::uint64_t next_ticket();
  // Waits until the reader holds no job of this dashboard; true when `ticket`
  // then owns the claim, false when a newer load superseded it or the wait
  // was cancelled.
  boost::asio::awaitable<bool> acquire(std::uint64_t ticket);
  void release();
  // Whether a report job of this dashboard is queued or running.
  bool busy() const { return state_.get().busy; }
  // The tickets handed out so far: one per load started.
  std::uint64_t started() const { return state_.get().newest; }

 private:
  struct State {
    std::uint64_t newest = 0;
    bool busy = false;
  };
  const db::OpenSlot* slot_;
  runtime::Watched<State> state_;
};

// The keys the dashboard shows: every profile's storage identity, in
// profile order.
std::vector<std::string> connection_keys(const workspace_model::Workspace& w);

// Decides whether the statistics must be read again and, if so, starts the
// load (replacing, and so cancelling, the one in flight). UI thread.
void spawn_load(workspace_model::Workspace& w, bool force);

// What a load finds, computed on the core runtime: the statistics, or the
// failure to read them.
boost::asio::awaitable<Result<stats::DashboardStats>> fetch_stats(std::shared_ptr<ReaderGate> gate,
                                                                  std::uint64_t ticket, std::vector<std::string> keys,
                                                                  std::optional<std::string> selected);

// Starts one load of `keys` with `selected` on the core runtime; its answer
// is applied on the UI thread while the task stands and the workspace lives.
// Dropping the task cancels the wait, never a reader job already queued.
ui::UiTask load_task(workspace_model::Workspace& w, std::vector<std::string> keys, std::optional<std::string> selected);

// Puts a load's answer into the workspace: on success the statistics and
// the usage map, the error cleared; on failure the error text, the earlier
// statistics kept. Empties the load slot and redraws.
void apply_load(workspace_model::Workspace& w, Result<stats::DashboardStats> result);

// Forces a load every five seconds on the UI timers for as long as the
// workspace lives; the handle is kept in the workspace.
void refresh_loop(workspace_model::Workspace& w);

}  // namespace orvo::dashboard
