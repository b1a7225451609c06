#include "tools/context.h"

#include <utility>

namespace orvo {

WorkspaceContext::WorkspaceContext(std::string name, std::shared_ptr<const workspace::WorkspaceFs> fs,
                                   workspace::agent_config::Limits limits, std::optional<db::Database> db)
    : name(std::move(name)),
      fs(std::move(fs)),
      backend_permits(std::make_shared<runtime::Semaphore>(limits.backend_concurrency)),
      limits(limits),
      db(std::move(db)),
      request_permits(limits.backend_concurrency) {}

ClientInfo WorkspaceContext::client_info() const {
  std::lock_guard lock(client_mutex_);
  return client_;
}

void WorkspaceContext::set_client(ClientInfo info) {
  std::lock_guard lock(client_mutex_);
  client_ = std::move(info);
}

Result<std::shared_ptr<WorkspaceContext>> WorkspaceContext::create(std::string name, workspace::WorkspaceFs fs,
                                                                   workspace::agent_config::Limits limits,
                                                                   std::optional<db::Database> db) {
  if (auto ok = workspace::agent_config::validate_limits(limits); !ok) return fail(std::move(ok.error()));
  if (limits.backend_concurrency == 0) return fail("concurrency must be positive");
  // One limit shared by every mount's storage client, which also bounds the
  // objects a background job keeps in flight.
  if (auto set = workspace::set_backend_concurrency(fs, static_cast<unsigned>(limits.backend_concurrency)); !set) {
    return fail(std::move(set.error()));
  }
  auto shared_fs = std::make_shared<const workspace::WorkspaceFs>(std::move(fs));
  return std::make_shared<WorkspaceContext>(std::move(name), std::move(shared_fs), limits, std::move(db));
}

namespace tools::jobs {

std::string next_job_id(WorkspaceContext& context) {
  return std::to_string(context.next_job_id.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace tools::jobs
}  // namespace orvo
