#pragma once
// The session's dispatcher over the workspace as agent.json grants it now.
// Before each call the file's stamp (identity, size, modification time) is
// compared with the one last read; a change is read again then and there,
// so a mount the user removed, a mode lowered or a workspace deleted is
// refused from the very next call on, and what the user widens follows the
// same way. A workspace that is gone, or a file that cannot be used, answers
// every call with OutsideWorkspace until agent.json grants it again.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch/dispatch.h"
#include "platform/files.h"
#include "tools/context.h"
#include "workspace/agent_config.h"

namespace orvo::tools {

class FollowingDispatcher final : public Dispatcher {
 public:
  // `granted` is the entry `context` was made from, read after `stamp` was
  // taken of `file`.
  FollowingDispatcher(std::shared_ptr<WorkspaceContext> context, workspace::agent_config::Workspace granted,
                      std::filesystem::path file, std::optional<platform::FileStamp> stamp);

  nlohmann::json list_tools() override;
  boost::asio::awaitable<ToolOutcome> dispatch(std::string name, nlohmann::json arguments) override;

 private:
  struct Grant {
    std::shared_ptr<WorkspaceContext> context;  // the last good one when refused
    std::shared_ptr<Dispatcher> audited;
  };
  // The grant the next call runs under, the file looked at once.
  Grant follow();

  std::shared_ptr<Dispatcher> catalogue_;  // what tools/list answers
  std::mutex mu_;
  std::filesystem::path file_;
  std::optional<platform::FileStamp> stamp_;          // under mu_
  std::optional<workspace::agent_config::Workspace> granted_;  // under mu_; none while refused
  Grant grant_;                                        // under mu_
};

// The session's dispatcher of the program: following agent.json.
std::shared_ptr<Dispatcher> following_dispatcher(std::shared_ptr<WorkspaceContext> context,
                                                 workspace::agent_config::Workspace granted,
                                                 std::filesystem::path file,
                                                 std::optional<platform::FileStamp> stamp);

}  // namespace orvo::tools
