/*
 * Reads the dashboard's statistics in the background and writes the answers back on the UI thread.
 * spawn_load decides whether to read and keeps the task in the workspace; load_task takes a ticket
 * from the shared ReaderGate; fetch_stats waits for the database, then for the gate, and submits
 * the job; apply_load stores what came back. Dropping a task discards its answer, but a submitted
 * job keeps its own reference to the gate and frees it when it ends.
 */
#include "dashboard/load.h"

#include <chrono>
#include <memory>
#include <utility>

#include "db/open.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "profiles/profile.h"
#include "runtime/oneshot.h"
#include "stats/jobs.h"
#include "stats/report.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

std::uint64_t ReaderGate::next_ticket() {
  std::uint64_t ticket = 0;
  state_.modify([&](State& s) { ticket = ++s.newest; });
  return ticket;
}

// Suppose load 1 holds the claim while 2 waits. Ticket 3 makes 2 return false at once, and the
// release by 1 then lets 3 through.
boost::asio::awaitable<bool> ReaderGate::acquire(std::uint64_t ticket) {
  for (;;) {
    const bool woke = co_await state_.wait_until([ticket](const State& s) { return !s.busy || s.newest != ticket; });
    if (!woke) co_return false;
    bool owned = false;
    bool superseded = false;
    // The state may have changed since the wait ended, so both conditions are read again and busy
    // is set inside one modify. Testing and setting in separate steps could let two loads own the
    // claim.
    state_.modify([&](State& s) {
      superseded = s.newest != ticket;
      if (!superseded && !s.busy) owned = s.busy = true;
    });
    if (superseded) co_return false;
    if (owned) co_return true;
  }
}

void ReaderGate::release() {
  state_.modify([](State& s) { s.busy = false; });
}

// Duplicates and order are kept, so spawn_load also sees reordered profiles as a changed request.
std::vector<std::string> connection_keys(const workspace_model::Workspace& w) {
  std::vector<std::string> keys;
  keys.reserve(w.profiles.size());
  for (const auto& p : w.profiles) keys.push_back(profiles::storage_identity(p));
  return keys;
}

boost::asio::awaitable<Result<stats::DashboardStats>> fetch_stats(std::shared_ptr<ReaderGate> gate,
                                                                  std::uint64_t ticket, std::vector<std::string> keys,
                                                                  std::optional<std::string> selected) {
  // The database is awaited before the claim is taken, so a load stuck here does not hold the
  // gate.
  std::optional<db::Database> database = co_await db::wait_ready(gate->slot(), std::chrono::seconds(5));
  if (!database) co_return stats::unavailable_stats(keys);
  // A superseded load gives up here; its successor is already on its way.
  if (!co_await gate->acquire(ticket)) co_return fail(db::kReaderStopped);
  auto channel = runtime::oneshot<Result<stats::DashboardStats>>();
  {
    // The claim goes back even if the job never gets submitted (a throw).
    std::unique_ptr<ReaderGate, void (*)(ReaderGate*)> claim(gate.get(), [](ReaderGate* g) { g->release(); });
    auto reply = db_jobs::dashboard_report_for_selection(*database, std::move(keys), std::move(selected));
    // Runs on the reader once the job has ended, or here when it was refused:
    // either way the reader no longer holds it, whoever still waits.
    reply.on_ready([gate, tx = std::move(channel.first)](Result<stats::DashboardStats> r) mutable {
      gate->release();
      tx.send(std::move(r));
    });
    (void)claim.release();
  }
  std::optional<Result<stats::DashboardStats>> answer = co_await channel.second.receive();
  if (!answer) co_return fail(db::kReaderStopped);
  Result<stats::DashboardStats> out = std::move(*answer);
  co_return out;
}

void apply_load(workspace_model::Workspace& w, Result<stats::DashboardStats> result) {
  w.dashboard->load = ui::UiTask();
  if (result) {
    // Built from the rows before the result is moved into the workspace. The whole map is
    // replaced, so keys absent from this answer disappear.
    state::UsageMap usage;
    for (const auto& row : result->summary.rows) usage[row.key] = row.bytes;
    w.usage = std::move(usage);
    w.dashboard->stats = std::move(*result);
    w.dashboard->error.reset();
  } else {
    w.dashboard->error = std::string(kReadFailed) + result.error().full();
  }
  w.notify();
}

void spawn_load(workspace_model::Workspace& w, bool force) {
  std::vector<std::string> keys = connection_keys(w);
  if (!force) {
    const bool same = keys == w.dashboard->loaded_keys && w.dashboard->key == w.dashboard->loaded_key;
    // An unchanged request is skipped only while there are statistics to show or a load under way.
    if (same && (w.dashboard->stats || w.dashboard->load)) return;
  }
  // Recorded when the load starts, not when it answers, so renders in between recognise the
  // request as already made.
  w.dashboard->loaded_keys = keys;
  w.dashboard->loaded_key = w.dashboard->key;
  // Assigning drops the task in the slot, which cancels it: only the newest
  // load applies an answer.
  w.dashboard->load = load_task(w, std::move(keys), w.dashboard->key);
}

ui::UiTask load_task(workspace_model::Workspace& w, std::vector<std::string> keys, std::optional<std::string> selected) {
  if (!w.dashboard->gate) w.dashboard->gate = std::make_shared<ReaderGate>();
  // Taken on the calling thread rather than in the coroutine, so tickets follow the order in which
  // loads were started.
  const std::uint64_t ticket = w.dashboard->gate->next_ticket();
  return ui::spawn(
      &w,
      [gate = w.dashboard->gate, ticket, keys = std::move(keys), selected = std::move(selected)]() mutable {
        return fetch_stats(std::move(gate), ticket, std::move(keys), std::move(selected));
      },
      [](workspace_model::Workspace& ws, std::optional<Result<stats::DashboardStats>> outcome) {
        // No outcome: the core task ended without one (it threw).
        if (!outcome) outcome.emplace(fail(db::kReaderStopped));
        ui::update(ws, [&](workspace_model::Workspace& u) { apply_load(u, std::move(*outcome)); });
      });
}

void refresh_loop(workspace_model::Workspace& w) {
  // The timer handle lives in the workspace, so a strong reference in its callback would form a
  // cycle and keep the workspace alive. The workspace must already be owned by a shared pointer.
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  w.dashboard->refresh = ui::timers().start(std::chrono::seconds(5), [weak] {
    return weak.update([](workspace_model::Workspace& ws) { spawn_load(ws, true); });
  });
}

}  // namespace orvo::dashboard
