#pragma once
// The one shared state of a tool-server process: the workspace it serves,
// made at start-up and reached through a shared handle by the session, the
// dispatcher, the tools and the jobs they start. When agent.json changes the
// dispatcher makes another context over the new mounts and limits (regrant)
// that shares the session's part: the client, the jobs and the permits.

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
#include "workspace/jobs.h"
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

// The part of a context that every grant of one session shares.
struct SessionShared {
  explicit SessionShared(std::uint64_t concurrency)
      : backend_permits(std::make_shared<runtime::Semaphore>(concurrency)), request_permits(concurrency) {}
  std::shared_ptr<runtime::Semaphore> backend_permits;
  runtime::Semaphore request_permits;
  std::mutex jobs_mutex;
  std::map<std::string, std::shared_ptr<tools::jobs::Job>> jobs;
  bool input_ended = false;
  std::atomic<std::uint64_t> next_job_id{1};
  std::mutex client_mutex;
  ClientInfo client;
  // What the configuration grants now, asked by running jobs; set once
  // before the session serves. Empty: the start-up grant holds throughout.
  workspace::jobs::GrantedNow granted_now;
};

struct WorkspaceContext {
  std::string name;
  // This grant's mount table and limits; another grant has its own.
  std::shared_ptr<const workspace::WorkspaceFs> fs;
  // Taken by a tool around its storage work.
  std::shared_ptr<runtime::Semaphore> backend_permits;
  workspace::agent_config::Limits limits;
  std::optional<db::Database> db;

  // Replaced by each initialize; read by the audit of every call.
  ClientInfo client_info() const;
  void set_client(ClientInfo info);

 private:
  std::shared_ptr<SessionShared> shared_;

 public:
  std::mutex& jobs_mutex;
  std::map<std::string, std::shared_ptr<tools::jobs::Job>>& jobs;  // under jobs_mutex
  // Set when the client's input has ended: a job started after it is
  // cancelled as it is added, like those running then.
  bool& input_ended;  // under jobs_mutex
  std::atomic<std::uint64_t>& next_job_id;

  // Held by every tools/call for its whole run.
  runtime::Semaphore& request_permits;
  workspace::jobs::GrantedNow& granted_now;

  // Checks the limits, installs the backend limit on the file system and
  // makes both semaphores with backend_concurrency permits.
  static Result<std::shared_ptr<WorkspaceContext>> create(std::string name, workspace::WorkspaceFs fs,
                                                          workspace::agent_config::Limits limits,
                                                          std::optional<db::Database> db);
  // The session of `running` over the mounts and limits agent.json holds
  // now. The permits were counted at start-up, so backend_concurrency stays
  // as it was; `fs` takes over the running table's clients, name index
  // stamps and request limit.
  static Result<std::shared_ptr<WorkspaceContext>> regrant(const WorkspaceContext& running, workspace::WorkspaceFs fs,
                                                           workspace::agent_config::Limits limits);

  WorkspaceContext(std::string name, std::shared_ptr<const workspace::WorkspaceFs> fs, workspace::agent_config::Limits limits,
                   std::optional<db::Database> db);
  WorkspaceContext(std::string name, std::shared_ptr<const workspace::WorkspaceFs> fs, workspace::agent_config::Limits limits,
                   std::optional<db::Database> db, std::shared_ptr<SessionShared> shared);
  WorkspaceContext(const WorkspaceContext&) = delete;
  WorkspaceContext& operator=(const WorkspaceContext&) = delete;
};

namespace tools::jobs {
// "1", "2", ...: never reused within the process, also after a job has left
// the table.
std::string next_job_id(WorkspaceContext& context);
}  // namespace tools::jobs

}  // namespace orvo
