// The activity read of the desktop over a real metadata database file:
// which rows of agent_audit it takes, in which order, what a column of the
// wrong type written by the sqlite3 program does, and the read through the
// opened-database slot.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "db/open.h"
#include "support/process.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "workspace/audit_jobs.h"

namespace orvo::db_jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct AuditDb {
  fs::path path = test::fresh_dir("audit") / "metadata.sqlite";
  db::Database database;

  AuditDb() {
    auto opened = db::open(path, false);
    EXPECT_TRUE(opened) << opened.error().full();
    if (opened) database = *opened;
  }
  // Rows written as the tool server writes them, in this order.
  void insert(const std::vector<std::pair<std::string, std::string>>& workspace_tool) {
    auto c = db::open_connection(path);
    ASSERT_TRUE(c) << c.error().full();
    ASSERT_TRUE(c->exec("BEGIN"));
    for (std::size_t i = 0; i < workspace_tool.size(); ++i) {
      auto st = c->prepare(
          "INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, bytes, result, trash) "
          "VALUES (?1, ?2, 'agent', '1.0', ?3, '[\"/m/a\"]', 0, 'Ok', '[]')");
      ASSERT_TRUE(st);
      st->bind_all(static_cast<std::int64_t>(1700000000 + i), workspace_tool[i].first, workspace_tool[i].second);
      ASSERT_TRUE(st->run());
    }
    ASSERT_TRUE(c->exec("COMMIT"));
  }
  Result<std::vector<AuditColumns>> list(const std::string& workspace) {
    return agent_audit_list(database, workspace).wait();
  }
  void sqlite3(const std::string& sql) {
    test::RunResult r = test::run({"sqlite3", path.string(), sql});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
};

std::vector<std::string> tools(const Result<std::vector<AuditColumns>>& rows) {
  std::vector<std::string> out;
  if (!rows) return {"<error> " + rows.error().full()};
  for (const auto& r : *rows) out.push_back(r.tool);
  return out;
}

TEST(AgentAuditList, TakesTheExactWorkspaceNewestFirstAtMostTwoHundred) {
  AuditDb d;
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 230; ++i) rows.emplace_back("busy", fmt::format("t{}", i));
  for (const char* other : {"W", "w ", "w  x", " w"}) rows.emplace_back(other, std::string("not-") + other);
  rows.emplace_back("w x", "mine");
  // A workspace renamed from "old" to "new": the rows stay under the old name.
  rows.emplace_back("old", "before-rename");
  d.insert(rows);

  auto busy = d.list("busy");
  ASSERT_TRUE(busy) << busy.error().full();
  ASSERT_EQ(busy->size(), 200u);
  EXPECT_EQ(busy->front().tool, "t229");
  EXPECT_EQ(busy->back().tool, "t30");
  EXPECT_EQ(busy->front().at, 1700000229);
  EXPECT_EQ(busy->front().client_name, "agent");
  EXPECT_EQ(busy->front().client_version, "1.0");
  EXPECT_EQ(busy->front().paths, "[\"/m/a\"]");
  EXPECT_EQ(busy->front().result, "Ok");
  EXPECT_EQ(busy->front().trash, "[]");

  EXPECT_EQ(tools(d.list("w x")), std::vector<std::string>{"mine"});
  EXPECT_EQ(tools(d.list("new")), std::vector<std::string>{});
  EXPECT_EQ(tools(d.list("nobody")), std::vector<std::string>{});
}

TEST(AgentAuditList, AColumnOfAnotherTypeEndsTheReadWithTheError) {
  AuditDb d;
  d.insert({{"w", "good"}});
  // Another local program writes a blob where the trash text belongs.
  ASSERT_NO_FATAL_FAILURE(
      d.sqlite3("INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, bytes, result, trash)"
                " VALUES (5, 'w', 'c', '1', 'rm', '[]', 0, 'Ok', X'5B5D');"));
  auto rows = d.list("w");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().full(), "invalid column type at index 6, name: trash: expected text");
  // A time stored as text (not a number, so it stays text) fails the same way.
  ASSERT_NO_FATAL_FAILURE(d.sqlite3("UPDATE agent_audit SET trash = '[]', at = 'soon' WHERE tool = 'rm';"));
  rows = d.list("w");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().full(), "invalid column type at index 0, name: at: expected an integer");
}

TEST(AgentAuditList, ReadsThroughTheIndexOnWorkspaceAndId) {
  AuditDb d;
  auto c = db::open_connection(d.path);
  ASSERT_TRUE(c);
  auto st = c->prepare(std::string("EXPLAIN QUERY PLAN ") + kAgentAuditList);
  ASSERT_TRUE(st);
  st->bind(1, "w");
  std::string plan;
  while (true) {
    auto row = st->step();
    ASSERT_TRUE(row);
    if (!*row) break;
    plan += std::string(st->text(3)) + "\n";
  }
  EXPECT_NE(plan.find("USING INDEX idx_agent_audit_workspace_id (workspace=?)"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST(AgentAuditWhenReady, NoDatabaseOrOneNotReadyGivesAnEmptyListAndAnOpenOneItsRows) {
  AuditDb d;
  d.insert({{"w", "rm"}});
  auto read = [](const db::OpenSlot& slot, std::chrono::milliseconds limit) {
    return test::await([&slot, limit] { return agent_audit_when_ready("w", slot, limit); });
  };
  db::OpenSlot disabled;
  disabled.set(std::nullopt);
  auto none = read(disabled, 5s);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  db::OpenSlot never;  // still opening when the wait gives up
  auto late = read(never, 50ms);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->empty());

  db::OpenSlot open;
  open.set(d.database);
  EXPECT_EQ(tools(read(open, 5s)), std::vector<std::string>{"rm"});
}

}  // namespace
}  // namespace orvo::db_jobs
