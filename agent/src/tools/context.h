#pragma once
// The one shared state of a tool-server process: the workspace it serves,
// made once at start-up and reached through a shared handle by the session,
// the dispatcher, the tools and the jobs they start. Only `client`, `jobs`,
// `input_ended` and `next_job_id` change after start-up.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.h"
#include "error/error.h"
#include "runtime/semaphore.h"
#include "workspace/agent_config.h"
#include "workspace/workspace_fs.h"

namespace orvo {

namespace tools::jobs {
// The session's record of one cp, mv or rm job; defined by the job tools.
struct Job;
}  // namespace tools::jobs

struct ClientInfo {
  std::string name = "unknown";
  std::string version;
};

struct WorkspaceContext {
  std::string name;
  std::shared_ptr<const workspace::WorkspaceFs> fs;
  // Taken by a tool around its storage work.
  std::shared_ptr<runtime::Semaphore> backend_permits;
  workspace::agent_config::Limits limits;
  std::optional<db::Database> db;

  // Replaced by each initialize; read by the audit of every call.
  ClientInfo client_info() const;
  void set_client(ClientInfo info);

  mutable std::mutex jobs_mutex;
  std::map<std::string, std::shared_ptr<tools::jobs::Job>> jobs;  // under jobs_mutex
  // Set when the client's input has ended: a job started after it is
  // cancelled as it is added, like those running then.
  bool input_ended = false;  // under jobs_mutex
  std::atomic<std::uint64_t> next_job_id{1};

  // Held by every tools/call for its whole run.
  runtime::Semaphore request_permits;

  // Checks the limits, installs the backend limit on the file system and
  // makes both semaphores with backend_concurrency permits.
  static Result<std::shared_ptr<WorkspaceContext>> create(std::string name, workspace::WorkspaceFs fs,
                                                          workspace::agent_config::Limits limits,
                                                          std::optional<db::Database> db);

  WorkspaceContext(std::string name, std::shared_ptr<const workspace::WorkspaceFs> fs, workspace::agent_config::Limits limits,
                   std::optional<db::Database> db);
  WorkspaceContext(const WorkspaceContext&) = delete;
  WorkspaceContext& operator=(const WorkspaceContext&) = delete;

 private:
  mutable std::mutex client_mutex_;
  ClientInfo client_;
};

namespace tools::jobs {
// "1", "2", ...: never reused within the process, also after a job has left
// the table.
std::string next_job_id(WorkspaceContext& context);
}  // namespace tools::jobs

}  // namespace orvo
