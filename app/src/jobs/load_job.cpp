#include "jobs/load_job.h"

#include <fmt/format.h>

#include "log/log.h"
#include "migrate/load.h"
#include "objects/uploads.h"
#include "persistence/writer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "paths/paths.h"
#include "profiles/profiles.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "stats/jobs.h"
#include "transfer/partials.h"

namespace orvo::jobs {

namespace {

// Moves a broken state file out of the way so that the next save, which
// writes from what the load kept, cannot be mistaken for a repair of it.
// Gives the new name, or the error when it stayed where it was.
Result<std::filesystem::path> move_state_aside(const std::filesystem::path& path) {
  const auto secs = platform::unix_seconds();
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = attempt == 0 ? fmt::format(".bad-{}", secs) : fmt::format(".bad-{}-{}", secs, attempt);
    auto moved = platform::move_aside(path, suffix);
    if (moved || moved.error().kind() != ErrorKind::AlreadyExists || attempt >= 100) return moved;
  }
}

struct StateRead {
  state::State state;
  std::optional<CoreError> error;  // the file was broken and moved aside
};

// The shell state; an error only when the file is broken and stayed.
Result<StateRead> read_state() {
  const auto path = paths::config_file(state::kFileName);
  auto bytes = platform::read_file(path);
  if (!bytes && bytes.error().kind() == ErrorKind::NotFound) return StateRead{};
  Result<state::State> parsed = bytes ? state::from_json(*bytes) : Result<state::State>(fail(bytes.error()));
  if (parsed) return StateRead{std::move(*parsed), std::nullopt};
  CoreError error = std::move(parsed.error());
  auto moved = move_state_aside(path);
  if (!moved && moved.error().kind() != ErrorKind::NotFound) {
    log::error(kLogTarget, "{} is unreadable ({}) and could not be moved aside: {}", state::kFileName, error.full(),
               moved.error().full());
    persistence::hold_writes();
    return fail(std::move(error));
  }
  if (moved) {
    log::warn(kLogTarget, "{} is unreadable ({}); moved it to {}", state::kFileName, error.full(), moved->string());
  }
  return StateRead{state::State{}, std::move(error)};
}

}  // namespace

Result<WorkspaceLoad> load_files() {
  WorkspaceLoad out;
  out.profiles = profiles::load_profiles();
  if (auto f = favorites::load()) {
    out.favorites = std::move(*f);
  } else {
    log::warn(kLogTarget, "Favorites could not be loaded: {}", f.error().full());
  }
  auto st = read_state();
  if (!st) return fail(std::move(st.error()));
  out.state = std::move(st->state);
  out.state_error = std::move(st->error);
  out.state.sync_connections(out.profiles);
  return out;
}

boost::asio::awaitable<Result<WorkspaceLoad>> load_workspace() {
  return load_workspace(db::process_slot(), std::chrono::seconds(5));
}

boost::asio::awaitable<Result<WorkspaceLoad>> load_workspace(const db::OpenSlot& slot,
                                                             std::chrono::milliseconds db_wait) {
  std::optional<Result<WorkspaceLoad>> files = co_await runtime::run_blocking([] { return load_files(); });
  if (!files) co_return Result<WorkspaceLoad>(fail(runtime::kJobCancelled));
  if (!*files) co_return Result<WorkspaceLoad>(fail(std::move(files->error())));
  WorkspaceLoad out = std::move(**files);

  std::optional<db::Database> database = co_await db::wait_ready(slot, db_wait);
  if (!database) co_return std::move(out);
  // Partial files of downloads a killed run left, deleted before any
  // download of this run can reuse their names.
  auto partials = transfer::remove_abandoned_partials(*database);
  Result<transfer::PartialCleanup> cleaned = co_await std::move(partials);
  if (!cleaned) {
    log::warn(kLogTarget, "partial downloads left by an earlier run not looked at: {}", cleaned.error().full());
  }
  // Uploads a killed run of either program left unfinished, aborted in the
  // background: failures are logged and tried again at the next start.
  runtime::spawn([db = *database, profiles = out.profiles]() {
    return objects::abort_abandoned_uploads(db, profiles);
  }).detach();
  std::vector<std::string> keys;
  keys.reserve(out.profiles.size());
  for (const auto& p : out.profiles) keys.push_back(profiles::storage_identity(p));
  auto reply = db_jobs::dashboard_report(*database, std::move(keys));
  Result<stats::DashboardStats> report = co_await reply.result();
  // Without figures the Usage order treats every connection as unindexed.
  if (report) {
    for (const auto& row : report->summary.rows) out.usage[row.key] = row.bytes;
  }
  // The sidebar offers the migration page only once a job exists; a list
  // that cannot be read offers nothing.
  auto listed = migrate::list_jobs(*database);
  Result<std::vector<migrate::JobSummary>> jobs = co_await std::move(listed);
  out.has_migrations = jobs && !jobs->empty();
  co_return std::move(out);
}

}  // namespace orvo::jobs
