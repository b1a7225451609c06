#pragma once
// A session's audit row, written for a call or a job's end. It sits under
// the dispatcher so the job tools can leave the row of a job that ends long
// after its call was answered.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/errors.h"
#include "tools/context.h"

namespace orvo::tools {

// `error` is the cleaned error the agent sees, null when the call or job
// succeeded.
void spawn_audit_row(const WorkspaceContext& context, std::string tool, std::vector<std::string> paths,
                     const errors::ToolError* error, nlohmann::json trash, std::uint64_t bytes);

// The "<tool>.completed" row of a job that has ended. The job tools call it
// before the end can be seen, so the row is on its way before a status call
// reports it.
void audit_job_ended(const WorkspaceContext& context, const std::string& tool, std::vector<std::string> paths,
                     const errors::ToolError* error, nlohmann::json trash, std::uint64_t bytes);

}  // namespace orvo::tools
