#include "dispatch/following.h"

#include <fmt/format.h>

#include "dispatch/audited.h"
#include "profiles/profiles.h"

namespace orvo::tools {
namespace {

// Answers every call with one error; the audited dispatcher around it
// records the refusal.
class Refusing final : public Dispatcher {
 public:
  explicit Refusing(errors::ToolError error) : error_(std::move(error)) {}
  nlohmann::json list_tools() override { return nlohmann::json::array(); }
  boost::asio::awaitable<ToolOutcome> dispatch(std::string, nlohmann::json) override {
    co_return ToolOutcome(std::unexpected(error_));
  }

 private:
  errors::ToolError error_;
};

errors::ToolError refusal(const std::string& why) { return errors::error_object("OutsideWorkspace", why); }

}  // namespace

FollowingDispatcher::FollowingDispatcher(std::shared_ptr<WorkspaceContext> context,
                                         workspace::agent_config::Workspace granted, std::filesystem::path file,
                                         std::optional<platform::FileStamp> stamp)
    : catalogue_(workspace_dispatcher(context)),
      file_(std::move(file)),
      stamp_(stamp),
      granted_(std::move(granted)),
      grant_{context, catalogue_} {}

nlohmann::json FollowingDispatcher::list_tools() { return catalogue_->list_tools(); }

FollowingDispatcher::Grant FollowingDispatcher::follow() {
  std::lock_guard lock(mu_);
  const std::optional<platform::FileStamp> stamp = platform::file_stamp(file_);
  if (stamp == stamp_) return grant_;
  // Taken before the read: a change made while reading shows at the next call.
  stamp_ = stamp;
  const std::shared_ptr<WorkspaceContext> running = grant_.context;
  auto refuse = [&](errors::ToolError error) {
    granted_.reset();
    grant_.audited = std::make_shared<AuditedDispatcher>(running, std::make_shared<Refusing>(std::move(error)));
    return grant_;
  };
  Result<workspace::agent_config::Config> config = workspace::agent_config::read_file(file_);
  if (!config) return refuse(refusal(fmt::format("agent.json cannot be used: {}", config.error().full())));
  Result<const workspace::agent_config::Workspace*> found = workspace::agent_config::find_workspace(*config, running->name);
  if (!found) return refuse(refusal(found.error().full()));
  const workspace::agent_config::Workspace& entry = **found;
  if (granted_ && *granted_ == entry) return grant_;
  Result<profiles::ProfileList> profiles = profiles::read_profiles();
  if (!profiles) return refuse(refusal(profiles.error().full()));
  Result<workspace::WorkspaceFs> fs = workspace::agent_config::build_workspace_mounts(entry, *profiles, running->fs->db);
  if (!fs) return refuse(refusal(fs.error().full()));
  Result<std::shared_ptr<WorkspaceContext>> context = WorkspaceContext::regrant(*running, std::move(*fs), entry.limits);
  if (!context) return refuse(refusal(context.error().full()));
  granted_ = entry;
  grant_ = Grant{*context, workspace_dispatcher(*context)};
  return grant_;
}

boost::asio::awaitable<ToolOutcome> FollowingDispatcher::dispatch(std::string name, nlohmann::json arguments) {
  Grant grant = follow();
  auto running = grant.audited->dispatch(std::move(name), std::move(arguments));
  ToolOutcome out = co_await std::move(running);
  co_return out;
}

std::shared_ptr<Dispatcher> following_dispatcher(std::shared_ptr<WorkspaceContext> context,
                                                 workspace::agent_config::Workspace granted,
                                                 std::filesystem::path file,
                                                 std::optional<platform::FileStamp> stamp) {
  return std::make_shared<FollowingDispatcher>(std::move(context), std::move(granted), std::move(file), stamp);
}

}  // namespace orvo::tools
