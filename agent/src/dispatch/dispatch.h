#pragma once
// The tool dispatcher: checks a call against the published catalogue (the
// tool exists, every argument is declared, every required one is given),
// reads the argument record, applies the tool-specific checks and routes
// the record to the tool. The rules are read from the same catalogue that
// answers tools/list, so what is published and what is enforced agree.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch/args.h"
#include "errors/errors.h"
#include "lib/context.h"
#include "mcp/server.h"

namespace orvo::tools {

// Steps before the tool runs. `catalogue` is the tools/list array: objects
// with "name" and "inputSchema" holding "properties" and "required".
std::expected<Args, errors::ToolError> check_call(const nlohmann::json& catalogue, const std::string& name,
                                                  nlohmann::json arguments);

// A Dispatcher over a catalogue and a router; the tools plug in here.
class CatalogueDispatcher : public server::Dispatcher {
 public:
  using Catalogue = std::function<nlohmann::json()>;
  using Route = std::function<boost::asio::awaitable<server::ToolOutcome>(std::string name, Args args)>;

  // The catalogue is fixed for the life of the process: built once here, not
  // on every call (building its schemas costs more than a small tool call).
  CatalogueDispatcher(Catalogue catalogue, Route route)
      : catalogue_(std::make_shared<const nlohmann::json>(catalogue())), route_(std::move(route)) {}

  nlohmann::json list_tools() override { return *catalogue_; }
  boost::asio::awaitable<server::ToolOutcome> dispatch(std::string name, nlohmann::json arguments) override;

 private:
  std::shared_ptr<const nlohmann::json> catalogue_;
  Route route_;
};

using ToolOutput = server::ToolOutput;
using ToolOutcome = server::ToolOutcome;

// One tools/call: the checks above, then the tool. Every refusal and every
// failure comes back as a ToolError.
boost::asio::awaitable<ToolOutcome> dispatch(std::shared_ptr<WorkspaceContext> context, std::string name,
                                             nlohmann::json arguments);
// Runs a checked record with the tool of that name.
boost::asio::awaitable<ToolOutcome> route(std::shared_ptr<WorkspaceContext> context, std::string name, Args args);

// The session's dispatcher over one workspace.
std::shared_ptr<server::Dispatcher> workspace_dispatcher(std::shared_ptr<WorkspaceContext> context);

}  // namespace orvo::tools
