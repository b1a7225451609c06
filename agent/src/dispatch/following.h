#pragma once
// The session's dispatcher over the workspace as agent.json and
// profiles.json grant it now. Before each call the files' stamps (identity,
// size, modification and change times) are compared with the ones last
// read; a change is read again then and there, so a mount the user removed,
// a mode lowered, a workspace deleted or a connection deleted or changed is
// followed from the very next call on, and what the user widens follows the
// same way. A workspace that is gone, or a file that cannot be used, answers
// every call with OutsideWorkspace until the files grant it again; a mount
// whose connection is gone answers so the calls that name it, while the
// other mounts go on. The jobs the session started ask the same question
// before each object they touch (workspace::jobs::GrantedNow).

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch/dispatch.h"
#include "platform/files.h"
#include "profiles/profile.h"
#include "tools/context.h"
#include "workspace/agent_config.h"
#include "workspace/jobs.h"

namespace orvo::tools {

// The files a session follows, with the stamps taken before each was read.
struct FollowedFiles {
  std::filesystem::path agent;
  std::optional<platform::FileStamp> agent_stamp;
  std::filesystem::path profiles;
  std::optional<platform::FileStamp> profiles_stamp;
};

class FollowingDispatcher final : public Dispatcher {
 public:
  // `granted` is the entry `context` was made from, its mounts over the
  // profiles of `context`'s table.
  FollowingDispatcher(std::shared_ptr<WorkspaceContext> context, workspace::agent_config::Workspace granted,
                      FollowedFiles files);

  nlohmann::json list_tools() override;
  boost::asio::awaitable<ToolOutcome> dispatch(std::string name, nlohmann::json arguments) override;

  // What the session grants at this moment, the files looked at once.
  workspace::jobs::Grant granted_now();

 private:
  struct Grant {
    std::shared_ptr<WorkspaceContext> context;  // the last good one when refused
    std::shared_ptr<Dispatcher> audited;
    std::string refusal;  // why every call is refused; empty while granted
    std::map<std::string, std::string> unavailable;  // mount name -> why
  };
  // What was read last and granted from it.
  struct Reading {
    workspace::agent_config::Workspace entry;
    std::vector<std::optional<profiles::Profile>> profiles;  // by mount
    bool operator==(const Reading&) const = default;
  };
  // The grant the next call runs under, the files looked at once.
  Grant follow();

  std::shared_ptr<Dispatcher> catalogue_;  // what tools/list answers
  std::mutex mu_;
  FollowedFiles files_;               // the stamps under mu_
  std::optional<Reading> reading_;    // under mu_; none while refused
  Grant grant_;                       // under mu_
};

// The session's dispatcher of the program: following agent.json and
// profiles.json; the context's jobs ask it what is granted.
std::shared_ptr<Dispatcher> following_dispatcher(std::shared_ptr<WorkspaceContext> context,
                                                 workspace::agent_config::Workspace granted, FollowedFiles files);

}  // namespace orvo::tools
