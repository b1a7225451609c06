/*
 * Runs the reads and edits of agent.json on the blocking pool and answers with a `Result`. Each
 * job moves its arguments into a closure for `on_pool`; the two that edit go through
 * `change_and_read_back`, the others only load.
 */
#include "jobs/agent_workspace_jobs.h"

#include <algorithm>
#include <utility>

#include "profiles/profiles.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"

namespace orvo::jobs {

namespace {

using agent_config::Config;

// Takes the closure by value, because the coroutine may start after the calling job has returned.
// An empty optional means the pool job was cancelled and becomes an error.
template <class T, class F>
boost::asio::awaitable<Result<T>> on_pool(F f) {
  std::optional<Result<T>> r = co_await runtime::run_blocking(std::move(f));
  if (!r) co_return Result<T>(fail(runtime::kJobCancelled));
  Result<T> out = std::move(*r);
  co_return out;
}

// The change is saved, then the file is read back as the settings show it.
Result<Config> change_and_read_back(const std::function<Result<void>(Config&)>& change) {
  // A failed change returns its error without reading the file.
  if (auto saved = agent_config::modify(change); !saved) return fail(saved.error());
  return agent_config::load();
}

}  // namespace

boost::asio::awaitable<Result<Config>> save_agent_workspace(agent_config::Workspace edited,
                                                            std::optional<std::string> earlier_name) {
  return on_pool<Config>([edited = std::move(edited), earlier = std::move(earlier_name)] {
    return change_and_read_back([&](Config& config) -> Result<void> {
      // On a rename from a to b, all entries named a go first, then b is added or replaced. With
      // the name unchanged, the upsert does all the work.
      if (earlier && *earlier != edited.name) {
        std::erase_if(config.workspaces, [&](const agent_config::Workspace& w) { return w.name == *earlier; });
      }
      return agent_config::upsert_workspace(config, edited);
    });
  });
}

boost::asio::awaitable<Result<Config>> delete_agent_workspace(std::string name) {
  return on_pool<Config>([name = std::move(name)] {
    return change_and_read_back([&](Config& config) -> Result<void> {
      // A name that matches nothing is no error; the answer is the file as it stands.
      std::erase_if(config.workspaces, [&](const agent_config::Workspace& w) { return w.name == name; });
      return {};
    });
  });
}

boost::asio::awaitable<Result<FoundAgentWorkspace>> find_agent_workspace(std::string name,
                                                                         profiles::ProfileList profiles) {
  // The closure is mutable because it moves the profiles on into the answer, so it can be called
  // only once.
  return on_pool<FoundAgentWorkspace>(
      [name = std::move(name), profiles = std::move(profiles)]() mutable -> Result<FoundAgentWorkspace> {
        ORVO_TRY(config, agent_config::load());
        ORVO_TRY(found, agent_config::find_workspace(config, name));
        // Copied out, since `config` ends with this closure.
        return FoundAgentWorkspace{*found, std::move(profiles)};
      });
}

boost::asio::awaitable<Result<AgentSettings>> load_settings() {
  return on_pool<AgentSettings>([]() -> Result<AgentSettings> {
    ORVO_TRY(config, agent_config::load());
    // The profiles are loaded only once agent.json could be read.
    return AgentSettings{std::move(config), profiles::load_profiles()};
  });
}

}  // namespace orvo::jobs
