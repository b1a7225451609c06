#include "main/startup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "db/open.h"
#include "dispatch/dispatch.h"
#include "dispatch/following.h"
#include "log/log.h"
#include "mcp/server.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "runtime/runtime.h"
#include "workspace/agent_config.h"
#include "workspace/uploads.h"

namespace orvo::agent_main {
namespace {

namespace asio = boost::asio;

// Ends the process without running static destructors: tasks and jobs may
// still be running on the core runtime's threads, and every audit row was
// already written before serve returned.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

Result<void> serve(std::shared_ptr<WorkspaceContext> context, int in_fd, int out_fd) {
  std::shared_ptr<tools::Dispatcher> dispatcher = tools::workspace_dispatcher(context);
  auto session = std::make_shared<server::SessionContext>(std::move(context), std::move(dispatcher));
  return server::serve(std::move(session), in_fd, out_fd);
}

Result<void> run(const std::vector<std::string>& args, int in_fd, int out_fd) {
  // agent.json first: a broken file fails every command line. Its stamp is
  // taken before the read, so a change made meanwhile is read at the first call.
  const std::filesystem::path config_path = paths::config_file("agent.json");
  const std::optional<platform::FileStamp> stamp = platform::file_stamp(config_path);
  Result<workspace::agent_config::Config> config = workspace::agent_config::read_file(config_path);
  if (!config) return fail(std::move(config.error()));

  if (args.size() == 1 && args[0] == "workspaces") {
    std::string listing;
    for (const workspace::agent_config::Workspace& w : config->workspaces) {
      listing += fmt::format("{}\t{} mounts\n", w.name, w.mounts.size());
    }
    // Stdout may be a pipe the client already left; nothing to tell it.
    (void)platform::write_all(out_fd, listing);
    return {};
  }
  if (args.size() != 3 || args[0] != "mcp" || args[1] != "--workspace") return fail(kUsage);

  Result<const workspace::agent_config::Workspace*> found = workspace::agent_config::find_workspace(*config, args[2]);
  if (!found) return fail(std::move(found.error()));
  const workspace::agent_config::Workspace& workspace = **found;

  std::optional<db::Database> database = db::open_shared_default();
  // Only the desktop program writes profiles.json: a file this server cannot
  // read or parse is reported and left exactly as it is. Its stamp too is
  // taken before the read.
  const std::filesystem::path profiles_path = paths::config_file("profiles.json");
  const std::optional<platform::FileStamp> profiles_stamp = platform::file_stamp(profiles_path);
  Result<profiles::ProfileList> profiles = profiles::read_profiles();
  if (!profiles) return fail(std::move(profiles.error()));
  Result<workspace::WorkspaceFs> fs = workspace::agent_config::build_workspace_mounts(
      workspace, *profiles, database ? *database : db::Database());
  if (!fs) return fail(std::move(fs.error()));

  Result<std::shared_ptr<WorkspaceContext>> context =
      WorkspaceContext::create(workspace.name, std::move(*fs), workspace.limits, std::move(database));
  if (!context) return fail(std::move(context.error()));
  // Uploads a killed run of either program left in these buckets, aborted
  // in the background (with the workspace's request limit): failures are
  // logged and tried again next time.
  runtime::spawn([fs = *(*context)->fs]() { return workspace::abort_abandoned_uploads(fs); }).detach();

  // The serve task runs on the core runtime; its read loop blocks, so it
  // sits on the blocking pool rather than an I/O worker.
  // The session follows agent.json and profiles.json from here on.
  std::shared_ptr<tools::Dispatcher> dispatcher = tools::following_dispatcher(
      *context, workspace, tools::FollowedFiles{config_path, stamp, profiles_path, profiles_stamp});
  auto session = std::make_shared<server::SessionContext>(std::move(*context), std::move(dispatcher));
  runtime::Task<Result<void>> task =
      runtime::spawn([session = std::move(session), in_fd, out_fd]() mutable -> asio::awaitable<Result<void>> {
        auto body = [session = std::move(session), in_fd, out_fd]() mutable {
          return server::serve(std::move(session), in_fd, out_fd);
        };
        auto waiting = runtime::run_blocking(std::move(body));
        std::optional<Result<void>> outcome = co_await std::move(waiting);
        if (!outcome) co_return Result<void>(fail("the I/O task was cancelled"));
        Result<void> out = std::move(*outcome);
        co_return out;
      });
  std::optional<Result<void>> outcome = task.wait();
  if (!outcome) return fail("the I/O task was cancelled");
  return std::move(*outcome);
}

void main(int argc, char** argv) {
  // The core's diagnostics are lines on standard error; standard output is the client's.
  log::install(log::lines_to(stderr), log::LevelFilter::Trace);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Result<void> outcome = run(args);
  if (!outcome) {
    std::string line = "orvo-agent: " + outcome.error().full() + "\n";
    std::fputs(line.c_str(), stderr);
    end_process(1);
  }
  end_process(0);
}

}  // namespace orvo::agent_main
