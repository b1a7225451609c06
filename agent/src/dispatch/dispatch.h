#pragma once
// The tool dispatcher: checks a call against the published catalogue (the
// tool exists, every argument is declared, every required one is given),
// reads the argument record, applies the row's own checks and runs the row's
// handler. The rules are read from the same catalogue that answers
// tools/list, so what is published and what is enforced agree.

#include <memory>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tools/args.h"
#include "dispatch/catalogue.h"
#include "tools/output.h"
#include "errors/errors.h"
#include "tools/context.h"

namespace orvo::tools {

// What the MCP session runs its tool calls through.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // The tool descriptors of tools/list, in catalogue order.
  virtual nlohmann::json list_tools() = 0;
  // Runs one call; `arguments` is always an object. Every refusal and every
  // failure comes back as a ToolError.
  virtual boost::asio::awaitable<ToolOutcome> dispatch(std::string name, nlohmann::json arguments) = 0;
};

// A call that passed the checks: the row to run and its record.
struct CheckedCall {
  const ToolSpec* row;
  Args args;
};

// The Dispatcher over catalogue rows and one workspace.
class CatalogueDispatcher : public Dispatcher {
 public:
  // Over the fifteen tools, whose published list is built once per process
  // (building its schemas costs more than a small tool call).
  explicit CatalogueDispatcher(std::shared_ptr<WorkspaceContext> context);
  CatalogueDispatcher(std::shared_ptr<WorkspaceContext> context, std::span<const ToolSpec> rows);

  nlohmann::json list_tools() override { return *published_; }
  boost::asio::awaitable<ToolOutcome> dispatch(std::string name, nlohmann::json arguments) override;

  // The steps before the handler runs.
  std::expected<CheckedCall, errors::ToolError> check(const std::string& name, nlohmann::json arguments) const;

 private:
  std::shared_ptr<WorkspaceContext> context_;
  std::span<const ToolSpec> rows_;
  std::shared_ptr<const nlohmann::json> published_;  // list_tools(rows_), entry i for row i
};

// The session's dispatcher over one workspace: the catalogue's, audited.
std::shared_ptr<Dispatcher> workspace_dispatcher(std::shared_ptr<WorkspaceContext> context);

}  // namespace orvo::tools
