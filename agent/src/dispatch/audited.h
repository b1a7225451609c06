#pragma once
// The dispatcher that audits: every call it answers leaves one row (an
// abandoned call none); a job's row at its end the job tools leave. Errors
// leave it cleaned for the agent, so the row's result is the code the agent sees.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch/dispatch.h"
#include "tools/context.h"

namespace orvo::tools {

class AuditedDispatcher final : public Dispatcher {
 public:
  AuditedDispatcher(std::shared_ptr<WorkspaceContext> context, std::shared_ptr<Dispatcher> inner)
      : context_(std::move(context)), inner_(std::move(inner)) {}

  nlohmann::json list_tools() override { return inner_->list_tools(); }
  boost::asio::awaitable<ToolOutcome> dispatch(std::string name, nlohmann::json arguments) override;

 private:
  std::shared_ptr<WorkspaceContext> context_;
  std::shared_ptr<Dispatcher> inner_;
};

}  // namespace orvo::tools
