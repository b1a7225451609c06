#pragma once
// Tool calls through the session's own handler (dispatcher, envelope and
// audit row), and the audit rows they left in the metadata database.

#include <chrono>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "mcp/server.h"
#include "tool_fixture.h"

namespace orvo::test {

struct AuditRow {
  std::string tool, paths, result, trash;
  std::int64_t bytes = 0;
  // Every column that holds text, joined, for searching.
  std::string all;
};

// The tools/call result the session would send.
inline Json session_call(const std::shared_ptr<WorkspaceContext>& context, const std::string& tool, Json args) {
  args = Json::parse(args.dump());  // numbers as they arrive from the wire
  auto session = std::make_shared<server::SessionContext>(context, tools::workspace_dispatcher(context));
  return await([session, tool, args]() mutable { return server::call_tool(session, tool, std::move(args)); });
}

// The rows in insertion order, once every audit task started so far is done.
inline std::vector<AuditRow> audit_rows(const WorkspaceContext& context) {
  EXPECT_TRUE(audit::wait_for_pending(std::chrono::seconds(60)));
  if (!context.db) return {};
  auto rows = context.db
                  ->submit_read([](db::Connection& c) -> Result<std::vector<AuditRow>> {
                    auto st = c.prepare(
                        "SELECT tool, paths, result, trash, bytes, workspace || client_name || client_version "
                        "FROM agent_audit ORDER BY id");
                    if (!st) return std::unexpected(st.error());
                    std::vector<AuditRow> out;
                    for (;;) {
                      auto more = st->step();
                      if (!more) return std::unexpected(more.error());
                      if (!*more) break;
                      AuditRow r{std::string(st->text(0)), std::string(st->text(1)), std::string(st->text(2)),
                                 std::string(st->text(3)), st->int64(4), {}};
                      r.all = r.tool + r.paths + r.result + r.trash + std::string(st->text(5));
                      out.push_back(std::move(r));
                    }
                    return out;
                  })
                  .wait();
  EXPECT_TRUE(rows) << rows.error().full();
  return rows ? *rows : std::vector<AuditRow>{};
}

}  // namespace orvo::test
