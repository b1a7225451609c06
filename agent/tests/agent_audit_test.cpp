// The audit log against a real metadata database: the stored row, the
// capped texts, retention, the path rule, and the failure line.

#include <gtest/gtest.h>

#include <chrono>

#include "audit/audit.h"
#include "db/open.h"
#include "support/test_env.h"

namespace orvo::audit {
namespace {

using namespace std::chrono_literals;

// Members stand in the order of the SELECT in rows(), because the brace initialisation there fills
// them by position.
struct Row {
  std::int64_t at;
  std::string client_name, tool, paths, result, trash;
  std::int64_t bytes;
};

// Blocks until the read has run. Ordering by id gives the rows as they were inserted, which the
// burst and retention tests compare position by position.
std::vector<Row> rows(const db::Database& database) {
  return *database
              .submit_read([](db::Connection& c) -> Result<std::vector<Row>> {
                auto st = c.prepare("SELECT at, client_name, tool, paths, result, trash, bytes FROM agent_audit ORDER BY id");
                if (!st) return std::unexpected(st.error());
                std::vector<Row> out;
                while (*st->step()) {
                  out.push_back(Row{st->int64(0), std::string(st->text(1)), std::string(st->text(2)),
                                    std::string(st->text(3)), std::string(st->text(4)), std::string(st->text(5)),
                                    st->int64(6)});
                }
                return out;
              })
              .wait();
}

db::Database open_fresh(const char* name) {
  auto database = db::open(test::fresh_dir(name) / "metadata.sqlite", true);
  EXPECT_TRUE(database) << database.error().full();
  return std::move(*database);
}

TEST(AgentAudit, RowsCarryOutcomeAndCappedTexts) {
  db::Database database = open_fresh("audit-rows");
  // The record goes past several limits at once: a name of 5000 bytes, a "path" that is a number,
  // and a byte count of 2^64-1, which no signed 64-bit column can hold.
  AuditRecord ok{"ws", std::string(5000, 'n'), "1.0", "cp", paths_from_arguments(nlohmann::json::parse(
                     R"({"path":7,"from":"/a/x/","to":"/b"})")),
                 "Ok", nlohmann::json::parse(R"(["t\u00e9\n"])"), 18446744073709551615ull};
  AuditRecord failed{"ws", "unknown", "", "no-such-tool", {}, "InvalidArgument", nlohmann::json::array(), 0};
  const auto before = unix_seconds(std::chrono::system_clock::now());
  spawn_audit(database, std::move(ok));
  spawn_audit(database, std::move(failed));
  spawn_audit(std::nullopt, AuditRecord{});  // no database: nothing at all
  // The writes are handed off, so the rows may be read only once nothing is pending.
  ASSERT_TRUE(wait_for_pending(10s));
  auto got = rows(database);
  ASSERT_EQ(got.size(), 2u);
  // Sorting by tool puts "cp" before "no-such-tool", so the checks below do not depend on which
  // record was stored first.
  std::sort(got.begin(), got.end(), [](const Row& a, const Row& b) { return a.tool < b.tool; });
  EXPECT_GE(got[0].at, before);
  EXPECT_EQ(got[0].client_name, std::string(kMaxTextBytes, 'n'));
  // The number under "path" adds nothing, "/a/x/" stays as given, and the single segment "/b"
  // gains a trailing slash.
  EXPECT_EQ(got[0].paths, R"(["/a/x/","/b/"])");
  // The accented letter is stored as plain UTF-8, while the newline stays a two-character JSON
  // escape.
  EXPECT_EQ(got[0].trash, "[\"t\u00e9\\n\"]");
  // The count is clamped to the largest signed 64-bit value and does not wrap to -1.
  EXPECT_EQ(got[0].bytes, 9223372036854775807);
  EXPECT_EQ(got[0].result, "Ok");
  EXPECT_EQ(got[1].tool, "no-such-tool");
  EXPECT_EQ(got[1].result, "InvalidArgument");
  EXPECT_EQ(got[1].paths, "[]");
  EXPECT_EQ(got[1].bytes, 0);
}

// A burst is written in runs, one per database, each row in the order it
// came: interleaved handles must not carry rows into each other's file.
TEST(AgentAudit, ABurstKeepsEveryRowInOrderInItsOwnDatabase) {
  db::Database a = open_fresh("audit-burst-a");
  db::Database b = open_fresh("audit-burst-b");
  std::vector<std::string> want_a, want_b;
  for (int i = 0; i < 300; ++i) {
    // Mixes two patterns: single rows for b between rows for a (3, 10, 17), and an unbroken
    // stretch for b from 101 to 119.
    const bool to_b = i % 7 == 3 || (i > 100 && i < 120);
    (to_b ? want_b : want_a).push_back(std::to_string(i));
    spawn_audit(to_b ? b : a, AuditRecord{"ws", "c", "v", std::to_string(i), {}, "Ok", nlohmann::json::array(), 0});
  }
  ASSERT_TRUE(wait_for_pending(10s));
  auto tools = [](const db::Database& d) {
    std::vector<std::string> out;
    for (const Row& r : rows(d)) out.push_back(r.tool);
    return out;
  };
  // Comparing whole ordered lists catches a lost row, a swapped pair and a row that landed in the
  // other file.
  EXPECT_EQ(tools(a), want_a);
  EXPECT_EQ(tools(b), want_b);
}

TEST(AgentAudit, RetentionKeepsThirtyDaysCountedFromTheNewRow) {
  db::Database database = open_fresh("audit-retention");
  const std::int64_t now = 1'800'000'000;
  // The three rows are one second past the limit, exactly on it, and new. Writing the last one
  // removes the first and keeps the second, so the limit itself is still inside the kept period.
  for (std::int64_t at : {now - kRetentionSeconds - 1, now - kRetentionSeconds, now}) {
    AuditRecord r{"ws", "c", "v", std::to_string(at), {}, "Ok", nlohmann::json::array(), 0};
    // Calls write_audit directly, so the test chooses the time of each row; waiting each time
    // keeps the inserts in loop order.
    auto done = database.submit_write([r, at](db::Connection& c) { return write_audit(r, at, c); }).wait();
    ASSERT_TRUE(done) << done.error().full();
  }
  auto got = rows(database);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at, now - kRetentionSeconds);
  // A time before the epoch is given as 0, not as a negative number.
  EXPECT_EQ(unix_seconds(std::chrono::system_clock::time_point(-5s)), 0);
}

TEST(AgentAudit, PathRule) {
  struct Case {
    const char* args;
    const char* paths;
  };
  // A lone segment such as "/docs" gets a trailing slash and a deeper path stays as it is.
  // Relative paths and paths with ".." are left out, "from" comes before "to", and equal paths are
  // both kept.
  const Case cases[] = {
      {R"({"path":"/docs/a.txt"})", R"(["/docs/a.txt"])"},
      {R"({"path":"/docs"})", R"(["/docs/"])"},
      {R"({"path":"/"})", R"(["/"])"},
      {R"({"path":"docs/x","from":"/docs/../x","to":"/docs/a/"})", R"(["/docs/a/"])"},
      {R"({"to":"/b/c","from":"/b/c"})", R"(["/b/c","/b/c"])"},
      {R"({"id":"1"})", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nlohmann::json(paths_from_arguments(nlohmann::json::parse(c.args))).dump(), c.paths) << c.args;
  }
}

TEST(AgentAudit, AGoneWriterIsReportedOnStandardError) {
  testing::internal::CaptureStderr();
  // A default-constructed handle is still a handle, unlike std::nullopt, so the failed write is
  // reported and not skipped.
  spawn_audit(db::Database{}, AuditRecord{});
  spawn_audit(db::Database{}, AuditRecord{});  // each row of a batch is reported
  // The lines are printed by the pending work, so the capture may end only after the wait.
  ASSERT_TRUE(wait_for_pending(10s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "agent audit write failed: database writer stopped\nagent audit write failed: database writer stopped\n");
}

}  // namespace
}  // namespace orvo::audit
