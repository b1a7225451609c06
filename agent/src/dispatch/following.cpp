/*
 * Keeps a session's grant in step with the agent configuration and the profiles while the session
 * runs. Each call first compares the stamps of the two followed files; only when one differs are
 * they read again and, if the workspace's entry or profiles changed, a new context and dispatcher
 * built. When that fails, the grant is replaced by one that refuses every call until a later read
 * succeeds. Jobs ask for the current grant through a callback on the context, which goes through
 * the same check under the same mutex.
 */
#include "dispatch/following.h"

#include <fmt/format.h>

#include "audit/audit.h"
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
    // The error is copied, not moved, so the same object can answer further calls.
    co_return ToolOutcome(std::unexpected(error_));
  }

 private:
  errors::ToolError error_;
};

errors::ToolError refusal(const std::string& why) { return errors::error_object("OutsideWorkspace", why); }

std::vector<std::optional<profiles::Profile>> profiles_of(const WorkspaceContext& context) {
  std::vector<std::optional<profiles::Profile>> out;
  for (const auto& m : context.fs->mounts) out.emplace_back(m.profile);
  return out;
}

}  // namespace

// The starting grant shares catalogue_, which therefore has to be initialised before grant_.
// Recording the granted entry and profiles as the first reading lets a file that was rewritten
// with equal content keep this grant.
FollowingDispatcher::FollowingDispatcher(std::shared_ptr<WorkspaceContext> context,
                                         workspace::agent_config::Workspace granted, FollowedFiles files)
    : catalogue_(workspace_dispatcher(context)),
      files_(std::move(files)),
      reading_(Reading{std::move(granted), profiles_of(*context)}),
      grant_{context, catalogue_, {}, {}} {}

nlohmann::json FollowingDispatcher::list_tools() { return catalogue_->list_tools(); }

// Returns a copy of the grant. Its shared pointers keep the context and dispatcher alive for a
// call in progress even if a later call replaces the grant, and the mutex is free again before any
// tool runs.
FollowingDispatcher::Grant FollowingDispatcher::follow() {
  std::lock_guard lock(mu_);
  const std::optional<platform::FileStamp> agent_stamp = platform::file_stamp(files_.agent);
  const std::optional<platform::FileStamp> profiles_stamp = platform::file_stamp(files_.profiles);
  if (agent_stamp == files_.agent_stamp && profiles_stamp == files_.profiles_stamp) return grant_;
  // Taken before the reads: a change made while reading shows at the next call.
  files_.agent_stamp = agent_stamp;
  files_.profiles_stamp = profiles_stamp;
  const std::shared_ptr<WorkspaceContext> running = grant_.context;
  auto refuse = [&](std::string why) {
    // Without this reset, restoring the old file content would match the old reading and return
    // the refusing grant. The new stamps are already stored, so until a file changes again the
    // refusal is returned without another read.
    reading_.reset();
    // The last working context stays in place: it still audits the refused calls and supplies the
    // workspace name and database for the next attempt.
    grant_.audited = std::make_shared<AuditedDispatcher>(running, std::make_shared<Refusing>(refusal(why)));
    grant_.refusal = std::move(why);
    grant_.unavailable.clear();
    return grant_;
  };
  Result<workspace::agent_config::Config> config = workspace::agent_config::read_file(files_.agent);
  if (!config) return refuse(fmt::format("agent.json cannot be used: {}", config.error().full()));
  Result<const workspace::agent_config::Workspace*> found = workspace::agent_config::find_workspace(*config, running->name);
  if (!found) return refuse(found.error().full());
  const workspace::agent_config::Workspace& entry = **found;
  Result<profiles::ProfileList> profiles = profiles::read_profiles();
  if (!profiles) return refuse(profiles.error().full());
  Reading now{entry, workspace::agent_config::mount_profiles(entry, *profiles)};
  // The files changed but nothing that concerns this workspace did, so the context and dispatcher
  // are kept.
  if (reading_ && *reading_ == now) return grant_;
  Result<workspace::agent_config::AvailableMounts> mounts =
      workspace::agent_config::build_available_mounts(entry, now.profiles, running->fs->db);
  if (!mounts) return refuse(mounts.error().full());
  Result<std::shared_ptr<WorkspaceContext>> context =
      WorkspaceContext::regrant(*running, std::move(mounts->fs), entry.limits);
  if (!context) return refuse(context.error().full());
  // Replaced only after every step that can fail, and together, so that the reading always
  // describes the grant beside it.
  reading_ = std::move(now);
  grant_ = Grant{*context, workspace_dispatcher(*context), {}, std::move(mounts->unavailable)};
  return grant_;
}

// The job side's view of the grant: a null file system with the reason when refused, otherwise the
// file system and the mounts that are unavailable.
workspace::jobs::Grant FollowingDispatcher::granted_now() {
  Grant grant = follow();
  if (!grant.refusal.empty()) return workspace::jobs::Grant{nullptr, std::move(grant.refusal), {}};
  return workspace::jobs::Grant{grant.context->fs, {}, std::move(grant.unavailable)};
}

boost::asio::awaitable<ToolOutcome> FollowingDispatcher::dispatch(std::string name, nlohmann::json arguments) {
  Grant grant = follow();
  // Holds the dispatcher until the call has finished. A refusing one made below has no other
  // owner, and its coroutine reads its members while it runs.
  std::shared_ptr<Dispatcher> runner = grant.audited;
  if (!grant.unavailable.empty()) {
    // One unavailable mount refuses the whole call: a cp from a working mount to an unavailable
    // one is answered with the second mount's reason. This must happen before the arguments are
    // moved.
    for (const std::string& mount : errors::mounts_of(audit::paths_from_arguments(arguments))) {
      auto gone = grant.unavailable.find(mount);
      if (gone == grant.unavailable.end()) continue;
      runner = std::make_shared<AuditedDispatcher>(grant.context, std::make_shared<Refusing>(refusal(gone->second)));
      break;
    }
  }
  auto running = runner->dispatch(std::move(name), std::move(arguments));
  ToolOutcome out = co_await std::move(running);
  co_return out;
}

std::shared_ptr<Dispatcher> following_dispatcher(std::shared_ptr<WorkspaceContext> context,
                                                 workspace::agent_config::Workspace granted, FollowedFiles files) {
  auto following = std::make_shared<FollowingDispatcher>(context, std::move(granted), std::move(files));
  // Weak: the grants the dispatcher holds share the session that holds this.
  context->granted_now = [weak = std::weak_ptr<FollowingDispatcher>(following)]() {
    // The locked pointer keeps the dispatcher alive while it answers.
    if (auto alive = weak.lock()) return alive->granted_now();
    return workspace::jobs::Grant{nullptr, "the session has ended", {}};
  };
  return following;
}

}  // namespace orvo::tools
