#include <utility>

#include "dispatch/dispatch.h"
#include "tools/grep.h"
#include "tools/jobs.h"
#include "tools/mod.h"
#include "tools/query.h"
#include "tools/read.h"
#include "tools/share.h"
#include "tools/write.h"

namespace orvo::tools {
namespace {

namespace asio = boost::asio;

// A tool whose handler is not part of this build yet.
asio::awaitable<ToolOutcome> unavailable(std::string name) {
  co_return ToolOutcome(std::unexpected(errors::error_object("BackendError", "tool " + name + " is not available")));
}

}  // namespace

asio::awaitable<ToolOutcome> route(std::shared_ptr<WorkspaceContext> context, std::string name, Args args) {
  if (name == "mounts" || name == "ls" || name == "glob" || name == "search") {
    auto run = query::query_tools(std::move(context), std::move(name), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (name == "stat") {
    auto run = read::stat(std::move(context), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (name == "read") {
    auto run = read::read(std::move(context), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (name == "write" || name == "edit" || name == "mkdir") {
    auto run = write::write_tools(std::move(context), std::move(name), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (name == "cp" || name == "mv" || name == "rm" || name == "job") {
    auto run = jobs::job_tools(std::move(context), std::move(name), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (name == "share") {
    auto run = share::share(std::move(context), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  if (name == "grep") {
    auto run = grep::grep(std::move(context), std::move(args));
    ToolOutcome out = co_await std::move(run);
    co_return out;
  }
  ToolOutcome out = co_await unavailable(std::move(name));
  co_return out;
}

asio::awaitable<ToolOutcome> dispatch(std::shared_ptr<WorkspaceContext> context, std::string name,
                                      nlohmann::json arguments) {
  static const nlohmann::json published = list_tools();
  std::expected<Args, errors::ToolError> args = check_call(published, name, std::move(arguments));
  if (!args) co_return ToolOutcome(std::unexpected(std::move(args.error())));
  Args record = std::move(*args);
  ToolOutcome out = co_await route(std::move(context), std::move(name), std::move(record));
  co_return out;
}

std::shared_ptr<server::Dispatcher> workspace_dispatcher(std::shared_ptr<WorkspaceContext> context) {
  return std::make_shared<CatalogueDispatcher>(
      [] { return list_tools(); },
      [context = std::move(context)](std::string name, Args args) -> asio::awaitable<ToolOutcome> {
        return route(context, std::move(name), std::move(args));
      });
}

}  // namespace orvo::tools
