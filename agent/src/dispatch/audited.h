#pragma once
// The one writer of a session's audit rows. It wraps the dispatcher: every
// call it answers leaves one row (an abandoned call none), and every cp, mv
// or rm job such a call started leaves one more when it ends. Errors leave
// it cleaned for the agent, so the row's result is the code the agent sees.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch/dispatch.h"
#include "lib/context.h"

namespace orvo::tools {

class AuditedDispatcher final : public Dispatcher {
 public:
  AuditedDispatcher(std::shared_ptr<WorkspaceContext> context, std::shared_ptr<Dispatcher> inner)
      : context_(std::move(context)), inner_(std::move(inner)) {}

  nlohmann::json list_tools() override { return inner_->list_tools(); }
  boost::asio::awaitable<ToolOutcome> dispatch(std::string name, nlohmann::json arguments) override;

  // The "<tool>.completed" row of a job that has ended; `error` is its
  // cleaned error, null when it completed. The job tools call it before
  // the end can be seen, so the row is on its way before a status call
  // reports it.
  static void job_ended(const WorkspaceContext& context, const std::string& tool, std::vector<std::string> paths,
                        const errors::ToolError* error, nlohmann::json trash, std::uint64_t bytes);

 private:
  std::shared_ptr<WorkspaceContext> context_;
  std::shared_ptr<Dispatcher> inner_;
};

}  // namespace orvo::tools
