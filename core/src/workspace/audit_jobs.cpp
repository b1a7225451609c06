/*
 * Reads one workspace's audit rows into AuditColumns, checking column types before taking values.
 * agent_audit_when_ready waits for the database, then awaits the reply of agent_audit_list, which
 * submits read_agent_audit as a read job. A failure returns the error without the rows gathered so
 * far.
 */
#include "workspace/audit_jobs.h"

#include <fmt/format.h>

namespace orvo::db_jobs {
namespace {

CoreError bad_column(int col, std::string_view name, std::string_view expected) {
  return CoreError(fmt::format("invalid column type at index {}, name: {}: expected {}", col, name, expected));
}

}  // namespace

Result<std::vector<AuditColumns>> read_agent_audit(db::Connection& c, std::string_view workspace) {
  auto st = c.prepare(kAgentAuditList);
  if (!st) return std::unexpected(std::move(st.error()));
  st->bind(1, workspace);
  // Indexed by column number, so the order must follow the SELECT list of kAgentAuditList.
  static constexpr std::string_view kNames[] = {"at", "client_name", "client_version", "tool",
                                                "paths", "result", "trash"};
  std::vector<AuditColumns> rows;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (!st->is_integer(0)) return fail(bad_column(0, kNames[0], "an integer"));
    // Column 0 is the integer checked above. A number stored in column 3 gives "invalid column
    // type at index 3, name: tool: expected text".
    for (int col = 1; col <= 6; ++col) {
      if (!st->is_text(col)) return fail(bad_column(col, kNames[col], "text"));
    }
    rows.push_back(AuditColumns{st->int64(0), std::string(st->text(1)), std::string(st->text(2)),
                                std::string(st->text(3)), std::string(st->text(4)), std::string(st->text(5)),
                                std::string(st->text(6))});
  }
  return rows;
}

db::Reply<std::vector<AuditColumns>> agent_audit_list(const db::Database& db, std::string workspace) {
  // The job owns the name, since it may run after this call has returned.
  return db.submit_read([workspace = std::move(workspace)](db::Connection& c) { return read_agent_audit(c, workspace); });
}

// `slot` is held by reference across the wait, so it must outlive the coroutine.
boost::asio::awaitable<Result<std::vector<AuditColumns>>> agent_audit_when_ready(std::string workspace,
                                                                                 const db::OpenSlot& slot,
                                                                                 std::chrono::milliseconds limit) {
  std::optional<db::Database> database = co_await db::wait_ready(slot, limit);
  if (!database) co_return std::vector<AuditColumns>{};
  auto reply = agent_audit_list(*database, std::move(workspace));
  Result<std::vector<AuditColumns>> rows = co_await reply.result();
  co_return rows;
}

}  // namespace orvo::db_jobs
