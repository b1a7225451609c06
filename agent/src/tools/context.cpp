/*
 * Builds workspace contexts and ties them to the state of a session. `create` starts a new session
 * with its own `SessionShared`; `regrant` makes another context with new mounts and limits over
 * the same one. Both finish changing the file system before wrapping it as a shared const object.
 */
#include "tools/context.h"

#include <utility>

namespace orvo {

WorkspaceContext::WorkspaceContext(std::string name, std::shared_ptr<const workspace::WorkspaceFs> fs,
                                   workspace::agent_config::Limits limits, std::optional<db::Database> db)
    : WorkspaceContext(std::move(name), std::move(fs), limits, std::move(db),
                       std::make_shared<SessionShared>(limits.backend_concurrency)) {}

// Members initialise in declaration order, so `backend_permits` is copied from `shared` before
// that is moved into `shared_`. The reference members bind through `shared_` and must stay
// declared after it; holding it keeps their targets alive.
WorkspaceContext::WorkspaceContext(std::string name, std::shared_ptr<const workspace::WorkspaceFs> fs,
                                   workspace::agent_config::Limits limits, std::optional<db::Database> db,
                                   std::shared_ptr<SessionShared> shared)
    : name(std::move(name)),
      fs(std::move(fs)),
      backend_permits(shared->backend_permits),
      limits(limits),
      db(std::move(db)),
      shared_(std::move(shared)),
      jobs_mutex(shared_->jobs_mutex),
      jobs(shared_->jobs),
      input_ended(shared_->input_ended),
      next_job_id(shared_->next_job_id),
      request_permits(shared_->request_permits),
      granted_now(shared_->granted_now) {}

ClientInfo WorkspaceContext::client_info() const {
  // The return value is copied while the lock is held, so a reader never sees a half-replaced name
  // and version.
  std::lock_guard lock(shared_->client_mutex);
  return shared_->client;
}

void WorkspaceContext::set_client(ClientInfo info) {
  std::lock_guard lock(shared_->client_mutex);
  shared_->client = std::move(info);
}

Result<std::shared_ptr<WorkspaceContext>> WorkspaceContext::create(std::string name, workspace::WorkspaceFs fs,
                                                                   workspace::agent_config::Limits limits,
                                                                   std::optional<db::Database> db) {
  if (auto ok = workspace::agent_config::validate_limits(limits); !ok) return fail(std::move(ok.error()));
  // Refused before anything is built, since this number becomes the permit count of both
  // semaphores.
  if (limits.backend_concurrency == 0) return fail("concurrency must be positive");
  // One limit shared by every mount's storage client, which also bounds the
  // objects a background job keeps in flight.
  if (auto set = workspace::set_backend_concurrency(fs, static_cast<unsigned>(limits.backend_concurrency)); !set) {
    return fail(std::move(set.error()));
  }
  auto shared_fs = std::make_shared<const workspace::WorkspaceFs>(std::move(fs));
  return std::make_shared<WorkspaceContext>(std::move(name), std::move(shared_fs), limits, std::move(db));
}

Result<std::shared_ptr<WorkspaceContext>> WorkspaceContext::regrant(const WorkspaceContext& running,
                                                                    workspace::WorkspaceFs fs,
                                                                    workspace::agent_config::Limits limits) {
  // Overwritten before validation, so the check sees the limits that will be in force.
  limits.backend_concurrency = running.limits.backend_concurrency;
  if (auto ok = workspace::agent_config::validate_limits(limits); !ok) return fail(std::move(ok.error()));
  // Must happen before the move into a const object. The new mounts keep working with the running
  // index, cache and limiter in place of whatever `fs` arrived with.
  fs.name_index = running.fs->name_index;
  fs.cache = running.fs->cache;
  fs.limiter = running.fs->limiter;
  fs.backend_concurrency = running.fs->backend_concurrency;
  auto shared_fs = std::make_shared<const workspace::WorkspaceFs>(std::move(fs));
  // Passing `running.shared_` lets jobs started under the old grant stay visible in the new one.
  return std::make_shared<WorkspaceContext>(running.name, std::move(shared_fs), limits, running.db, running.shared_);
}

namespace tools::jobs {

std::string next_job_id(WorkspaceContext& context) {
  // `fetch_add` returns the value before the increment, so a counter starting at 1 yields "1",
  // then "2". Relaxed order is enough because only uniqueness matters, and the counter lives in
  // the shared part, so a regrant does not restart it.
  return std::to_string(context.next_job_id.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace tools::jobs
}  // namespace orvo
