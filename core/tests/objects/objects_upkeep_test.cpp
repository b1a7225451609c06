// The index upkeep after changes, through the real database threads: what a
// write and a delete leave in the index and the change journal, and how a
// failed update is reported and marks the namespace for re-index.

#include <gtest/gtest.h>

#include "db/open.h"
#include "db/schema.h"
#include "objects/upkeep.h"
#include "platform/clock.h"
#include "runtime/runtime.h"
#include "store/rows.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

// Runs index updates for a namespace as coroutines on the runtime, then checks their effect on the
// SQLite file through a separate connection. The tests wait for the spawned task before they
// query, so an update has to be committed by the time its awaitable finishes. The failure test
// reads stderr as well, since the coroutines hand no result back to it.
constexpr const char* kKey = "https://s3.example\nus-east-1\nbucket\nroot";

objects::Namespace handle(std::string identity, std::optional<db::Database> db) {
  storage::ClientConfig config;
  config.bucket = "bucket";
  auto client = storage::StorageClient::create(config);
  EXPECT_TRUE(client);
  return objects::Namespace{*client, std::move(identity), "", std::move(db)};
}

// Blocks until the coroutine has ended. A plain function pointer takes only captureless lambdas,
// so whatever the coroutine needs has to come in through the namespace.
void run(boost::asio::awaitable<void> (*make)(objects::Namespace), objects::Namespace ns) {
  auto task = runtime::spawn([make, ns]() -> boost::asio::awaitable<bool> {
    auto a = make(ns);
    co_await std::move(a);
    co_return true;
  });
  ASSERT_TRUE(task.wait());
}

// Reads just the first column of the first row, so a query has to aggregate or match one row. SQL
// NULL comes back as the word NULL, and a query without rows fails the test.
std::string text(db::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql;
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return st->opt_text(0).value_or("NULL");
}

TEST(ObjectsUpkeep, WritesAndDeletesReachTheIndexAndTheJournalInOrder) {
  const auto path = fresh_dir("upkeep") / "metadata.sqlite";
  auto db = db::open(path, true);
  ASSERT_TRUE(db) << db.error().full();
  run(
      [](objects::Namespace ns) -> boost::asio::awaitable<void> {
        auto w = objects::record_write(ns, "a/b.txt", 12);
        co_await std::move(w);
        auto f = objects::record_write(ns, "x/", 0);
        co_await std::move(f);
        // The first name was never written; its delete must still be journaled, and ahead of the
        // second one, as in the list.
        std::vector<store::DeleteItem> items = {{"not-there.txt", false}, {"a/b.txt", false}};
        auto del = objects::record_delete(ns, std::move(items));
        co_await std::move(del);
      },
      handle(kKey, *db));
  auto c = db::open_connection(path);
  ASSERT_TRUE(c);
  // The inner query sorts by id so that the joined text shows the order in which the changes were
  // recorded.
  EXPECT_EQ(text(*c, "SELECT group_concat(kind || ' ' || path, ', ') FROM (SELECT * FROM changes ORDER BY id)"),
            "write a/b.txt, write x/, delete not-there.txt, delete a/b.txt");
  EXPECT_EQ(text(*c, "SELECT count(*) FROM namespaces WHERE key = '" + std::string(kKey) + "'"), "1");
  EXPECT_EQ(text(*c, "SELECT count(*) FROM objects WHERE name = 'b.txt'"), "0");
  // A key ending in a slash is indexed as a folder, hence dirs and not objects.
  EXPECT_EQ(text(*c, "SELECT count(*) FROM dirs WHERE path = 'x/'"), "1");
}

TEST(ObjectsUpkeep, AFailedUpdateIsReportedOnOneLineAndMarksTheNamespace) {
  const auto path = fresh_dir("upkeep-fail") / "metadata.sqlite";
  {
    auto c = db::open_connection(path);
    ASSERT_TRUE(c);
    ASSERT_TRUE(db::create_schema(*c));
    ASSERT_TRUE(store::namespace_id(*c, kKey));
    // The namespace row has to exist by now, or this UPDATE would match nothing and still succeed.
    // With the current time stored here, an old time found later must come from the failed update.
    ASSERT_TRUE(c->exec("UPDATE namespaces SET indexed_at = " + std::to_string(platform::unix_seconds())));
    // Every journal insert now fails, after the index update committed.
    ASSERT_TRUE(
        c->exec("CREATE TRIGGER no_journal BEFORE INSERT ON changes BEGIN SELECT RAISE(ABORT, 'journal is full'); END"));
  }
  auto db = db::open(path, true);
  ASSERT_TRUE(db) << db.error().full();
  testing::internal::CaptureStderr();
  const auto t = platform::unix_seconds();
  auto write_f = [](objects::Namespace ns) -> boost::asio::awaitable<void> {
    auto w = objects::record_write(ns, "f.txt", 1);
    co_await std::move(w);
  };
  run(write_f, handle(kKey, *db));
  // The line breaks inside the key are printed as backslash and n, which keeps the report on one
  // line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "core index update failed for namespace https://s3.example\\nus-east-1\\nbucket\\nroot: journal is full\n");
  auto c = db::open_connection(path);
  ASSERT_TRUE(c);
  // The mark must lie at least six hours (21,600 s) back, with one second of slack for a clock
  // tick after t was taken: for t = 1,000,000 the limit is 978,401.
  EXPECT_LE(std::stoll(text(*c, "SELECT indexed_at FROM namespaces")), t - 21'600 + 1);
  EXPECT_EQ(text(*c, "SELECT count(*) FROM objects WHERE name = 'f.txt'"), "1");

  // The database's threads have stopped: both lines, with the writer's text.
  testing::internal::CaptureStderr();
  // Marking needs the same writer, so it fails too and adds the second message.
  run(write_f, handle("k", db::Database()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "core index update failed for namespace k: database writer stopped\n"
            "core could not mark namespace k for re-index: database writer stopped\n");
  // No database: nothing happens, nothing is printed.
  testing::internal::CaptureStderr();
  run(write_f, handle("k", std::nullopt));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orvo::test
