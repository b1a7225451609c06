/*
 * Builds an audit record from the session's context and the outcome of a call or job, then hands
 * it to `audit::spawn_audit`. Both entry points share one path, so their rows differ only in the
 * tool name.
 */
#include "tools/audit_row.h"

#include "audit/audit.h"

namespace orvo::tools {
namespace {

// The error's code as the agent reads it.
std::string audit_row_result(const errors::ToolError* error) {
  if (error == nullptr) return "Ok";
  if (error->is_object()) {
    // An error object without a string `code` falls through to the generic code below, so the
    // result is never left blank by a missing field.
    if (auto c = error->find("code"); c != error->end() && c->is_string()) return c->get<std::string>();
  }
  return "BackendError";
}

}  // namespace

void spawn_audit_row(const WorkspaceContext& context, std::string tool, std::vector<std::string> paths,
                     const errors::ToolError* error, nlohmann::json trash, std::uint64_t bytes) {
  // Takes a copy, so a later `initialize` cannot change this row.
  ClientInfo client = context.client_info();
  audit::AuditRecord record;
  record.workspace = context.name;
  record.client_name = std::move(client.name);
  record.client_version = std::move(client.version);
  record.tool = std::move(tool);
  record.paths = std::move(paths);
  record.result = audit_row_result(error);
  record.trash = std::move(trash);
  record.bytes = bytes;
  audit::spawn_audit(context.db, std::move(record));
}

void audit_job_ended(const WorkspaceContext& context, const std::string& tool, std::vector<std::string> paths,
                     const errors::ToolError* error, nlohmann::json trash, std::uint64_t bytes) {
  spawn_audit_row(context, tool + ".completed", std::move(paths), error, std::move(trash), bytes);
}

}  // namespace orvo::tools
