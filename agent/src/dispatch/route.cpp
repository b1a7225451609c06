/*
 * Turns a tool name into the handler that serves it and hands back that handler's outcome. A call
 * through dispatch has its arguments checked first and then goes to route, which looks the handler
 * up and awaits it. The dispatcher built at the end calls route directly, with one shared context
 * for its calls.
 */
#include <string_view>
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

using Ctx = std::shared_ptr<WorkspaceContext>;
using Handler = asio::awaitable<ToolOutcome> (*)(Ctx, std::string, Args);

// The handler of a catalogue name; none for a name the catalogue lacks.
Handler handler_for(std::string_view name) {
  // These handlers serve several tools, so they need the name passed on to tell the calls apart.
  if (name == "mounts" || name == "ls" || name == "glob" || name == "search") return query::query_tools;
  if (name == "write" || name == "edit" || name == "mkdir") return write::write_tools;
  if (name == "cp" || name == "mv" || name == "rm" || name == "job") return jobs::job_tools;
  // A handler for one tool takes no name; the lambda drops it and, capturing nothing, still
  // converts to the plain Handler pointer.
  if (name == "stat") return [](Ctx c, std::string, Args a) { return read::stat(std::move(c), std::move(a)); };
  if (name == "read") return [](Ctx c, std::string, Args a) { return read::read(std::move(c), std::move(a)); };
  if (name == "grep") return [](Ctx c, std::string, Args a) { return grep::grep(std::move(c), std::move(a)); };
  if (name == "share") return [](Ctx c, std::string, Args a) { return share::share(std::move(c), std::move(a)); };
  return nullptr;
}

}  // namespace

asio::awaitable<ToolOutcome> route(std::shared_ptr<WorkspaceContext> context, std::string name, Args args) {
  const Handler handler = handler_for(name);
  if (handler == nullptr) {
    // error_object adds retryable false to this code, so an unknown name is not reported as worth
    // another try.
    co_return ToolOutcome(std::unexpected(errors::error_object("BackendError", "tool " + name + " is not available")));
  }
  auto run = handler(std::move(context), std::move(name), std::move(args));
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

asio::awaitable<ToolOutcome> dispatch(std::shared_ptr<WorkspaceContext> context, std::string name,
                                      nlohmann::json arguments) {
  // Built on the first call and shared by later ones.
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
        // The context is copied, not moved, because this closure runs once per call and must keep
        // its own pointer for the next.
        return route(context, std::move(name), std::move(args));
      });
}

}  // namespace orvo::tools
