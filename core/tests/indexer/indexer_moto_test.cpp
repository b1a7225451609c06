// Index runs of real buckets on moto (the first also on RGW), driven through the indexing state
// as the desktop does: the rows match what rclone lists, the folder totals
// match a recount, the name index is reloaded, deleted objects are swept,
// an interrupted run resumes, expired agent trash goes and nothing else,
// and the run waits for foreground listings.

#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "indexer/state.h"
#include "indexer/trash.h"
#include "indexer_fixture.h"
#include "listing/foreground.h"
#include "objects/trash.h"
#include "platform/clock.h"
#include "profiles/profile.h"
#include "search/load.h"
#include "search/registry.h"
#include "storage/objects.h"
#include "store/totals.h"
#include "support/process.h"
#include "support/rgw.h"
#include "support/s3_server.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using indexer::IndexerState;

std::vector<std::string> bucket_keys() {
  std::vector<std::string> keys;
  const std::vector<std::string> tops = {"a", "a-b", "a.b", "docs/2024", "x//y", "\xE4\xB8\xAD\xE6\x96\x87",
                                         "\xC3\xA9t\xC3\xA9", "z"};
  for (const auto& t : tops) {
    for (int i = 0; i < 300; ++i) {
      keys.push_back(fmt::format("{}/{}/{:03}{}", t, "pqrs"[i % 4], i * 37 % 1000, i % 5 ? ".txt" : ""));
    }
    keys.push_back(t + "/deep/er/still/" + t);
  }
  for (const char* k : {"a//b", "marked/", "marked/in", "a/p/marked/", "top.txt"}) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Index rows as rclone writes them: folder names with "//" collapsed.
std::set<std::string> as_rclone_sees(const std::set<std::string>& rows) {
  std::set<std::string> out;
  for (auto p : rows) {
    if (p.ends_with('/')) {
      for (auto d = p.find("//"); d != std::string::npos; d = p.find("//")) p.erase(d, 1);
    }
    out.insert(std::move(p));
  }
  return out;
}

void expect_rows_as_rclone(const db::Database& db, std::int64_t ns, const S3Server& srv, const std::string& bucket) {
  auto theirs = rclone_tree(srv, bucket);
  std::erase_if(theirs, [](const std::string& p) { return indexer::in_trash_folder(p); });
  auto ours = as_rclone_sees(indexed_paths(db, ns));
  // A marker with nothing below: rclone shows it in some runs and not in
  // others.
  ours.erase("a/p/marked/");
  theirs.erase("a/p/marked/");
  ASSERT_GT(theirs.size(), 100u);
  for (const auto& p : ours) EXPECT_TRUE(theirs.contains(p)) << "only ours: " << p;
  for (const auto& p : theirs) EXPECT_TRUE(ours.contains(p)) << "only rclone's: " << p;
}

// Carries out what the state asks that a test can see through: runs are
// spawned and their outcomes fed back; timers and totals tasks are noted.
struct Driver {
  IndexerState& state;
  std::optional<indexer::SpawnedRun> pending;

  void execute(indexer::Commands cmds) {
    for (auto& c : cmds) {
      if (auto* start = std::get_if<indexer::StartRun>(&c)) pending = indexer::spawn_index_run(std::move(*start));
    }
  }
  indexer::RunOutcome finish_run() {
    EXPECT_TRUE(pending.has_value());
    auto spawned = std::move(*pending);
    pending.reset();
    auto outcome = spawned.outcome.wait();
    EXPECT_TRUE(outcome);
    if (!outcome) return indexer::Failed{"no outcome", 0};
    execute(state.on_run_finished(*outcome, spawned.run_id));
    return *outcome;
  }
};

store::IndexStatus status_of(const db::Database& db, std::int64_t ns) {
  return read_db(db, [ns](db::Connection& c) {
    auto st = store::index_status(c, ns);
    EXPECT_TRUE(st) << st.error().full();
    return st.value_or(store::IndexStatus{});
  });
}

void wait_reload_idle(const std::shared_ptr<search::IndexSlot>& slot) {
  for (int i = 0; i < 5000 && (slot->reloading.load() || slot->again.load()); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(slot->reloading.load() || slot->again.load());
}

// The slot's index holds exactly the namespace's rows, freshly loaded (no
// entries left dead by incremental removals).
void expect_reloaded(const db::Database& db, std::int64_t ns) {
  auto slot = search::index_of(ns);
  ASSERT_TRUE(slot);
  wait_reload_idle(slot);
  const auto rows = db_scalar(db, fmt::format("SELECT count(*) FROM objects o JOIN dirs d ON d.id = o.dir "
                                              "WHERE d.ns = {}", ns));
  std::shared_lock lock(slot->lock);
  EXPECT_TRUE(slot->ready);
  EXPECT_TRUE(slot->index.removed.empty());
  EXPECT_EQ(static_cast<std::int64_t>(slot->index.size()), rows);
}

void index_runs_case(const S3Server& srv) {
  const auto bucket = fresh_bucket(srv);
  auto client = client_for(srv, bucket);
  auto keys = bucket_keys();
  const auto now_ms = platform::unix_millis();
  // An agent mount at "agent/" has its trash there; "photos/" is no mount.
  keys.push_back("agent/.tavik-trash/1000/old.txt");
  keys.push_back("agent/.tavik-trash/1000/old/");
  keys.push_back(fmt::format("agent/.tavik-trash/{}/new.txt", now_ms));
  keys.push_back("agent/work.txt");
  keys.push_back("photos/.tavik-trash/1000/cat.jpg");
  keys.push_back("photos/dog.jpg");
  ASSERT_EQ(write_keys(client, keys), "");

  const auto identity = profiles::storage_identity(srv.endpoint, srv.region, bucket, "");

  db::Database db = open_index_db();
  const std::int64_t ns = namespace_of(db, identity);
  // Someone searches this namespace: its name index is loaded.
  search::begin_load(ns, db, 1);
  std::atomic<std::uint64_t> loaded{0};
  search::install_index(ns, 1, *search::load_names_blocking(db, ns, loaded));

  IndexerState state(client, {objects::trash_folder("agent/")});
  state.database = db;
  state.ns = ns;
  Driver driver{state};
  driver.execute(state.on_status(status_of(db, ns)));
  ASSERT_TRUE(driver.pending) << "a never indexed namespace starts a run";
  auto outcome = driver.finish_run();
  ASSERT_TRUE(std::holds_alternative<indexer::Completed>(outcome)) << outcome.index();
  const auto& done = std::get<indexer::Completed>(outcome);
  EXPECT_TRUE(done.totals_exact);
  EXPECT_EQ(done.objects, static_cast<std::int64_t>(indexed_paths(db, ns).size()));
  EXPECT_EQ(state.state, indexer::RunState(indexer::RunIdle{}));
  EXPECT_EQ(state.objects, done.objects);

  expect_rows_as_rclone(db, ns, srv, bucket);
  expect_exact_totals(db, ns);
  expect_reloaded(db, ns);
  const auto rows = indexed_paths(db, ns);
  EXPECT_TRUE(rows.contains("a//b"));
  EXPECT_TRUE(rows.contains("x//y/p/000"));
  EXPECT_TRUE(rows.contains("marked/"));
  EXPECT_TRUE(rows.contains("agent/work.txt"));
  EXPECT_FALSE(rows.contains("photos/.tavik-trash/"));

  // Only the mount's expired trash object was deleted.
  auto exists = [&](std::string path) {
    auto r = await([&client, path]() { return storage::exists(path, client, path.ends_with('/')); });
    EXPECT_TRUE(r) << r.error().full();
    return r.value_or(false);
  };
  EXPECT_FALSE(exists("agent/.tavik-trash/1000/old.txt"));
  EXPECT_TRUE(exists("agent/.tavik-trash/1000/old/"));
  EXPECT_TRUE(exists(fmt::format("agent/.tavik-trash/{}/new.txt", now_ms)));
  EXPECT_TRUE(exists("photos/.tavik-trash/1000/cat.jpg"));

  // Objects deleted and added between runs.
  auto r = run({"rclone", "delete", "t:" + bucket + "/docs"}, rclone_env(srv));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(write_keys(client, {"later/added.txt"}), "");
  driver.execute(state.start_run());
  outcome = driver.finish_run();
  ASSERT_TRUE(std::holds_alternative<indexer::Completed>(outcome));
  const auto after = indexed_paths(db, ns);
  EXPECT_FALSE(after.contains("docs/"));
  EXPECT_TRUE(after.contains("later/added.txt"));
  expect_rows_as_rclone(db, ns, srv, bucket);
  expect_exact_totals(db, ns);
  expect_reloaded(db, ns);
  search::forget_index(ns);
}

TEST(IndexMoto, RunsMatchRcloneKeepExactTotalsReloadNamesAndSweep) { index_runs_case(moto()); }

TEST(IndexRgw, RunsMatchRcloneKeepExactTotalsReloadNamesAndSweep) { index_runs_case(rgw()); }

TEST(IndexMoto, InterruptedRunResumesAndBackgroundYieldsToForeground) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto client = client_for(srv, bucket);
  std::vector<std::string> keys;
  for (int i = 0; i < 4000; ++i) keys.push_back(fmt::format("{}/{:04}", "klmn"[i % 4], i));
  ASSERT_EQ(write_keys(client, keys), "");
  db::Database db = open_index_db();
  const std::int64_t ns = namespace_of(db, "moto-resume");

  // While a foreground listing runs, the run lists nothing.
  listing::begin_foreground_listing();
  auto progress = std::make_shared<indexer::IndexProgress>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto task = runtime::spawn(
      [=]() { return indexer::index_namespace(db, ns, client, progress, cancel); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(progress->objects.load(), 0u);
  EXPECT_EQ(progress->shards.load(), 1u);  // begun, waiting at the gate
  listing::end_foreground_listing();

  // Stopped part-way: the shards keep their positions.
  for (int i = 0; i < 3000 && progress->objects.load() < 1000; ++i) std::this_thread::sleep_for(2ms);
  cancel->store(true);
  auto stopped = task.wait();
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(std::holds_alternative<indexer::Interrupted>(*stopped)) << stopped->index();
  const auto carried = std::get<indexer::Interrupted>(*stopped).objects;
  EXPECT_GE(carried, 1000);
  const auto st = status_of(db, ns);
  ASSERT_TRUE(st.run);
  EXPECT_EQ(st.run->objects, carried);

  // The state resumes it at once, carrying its count.
  IndexerState state(client);
  state.database = db;
  state.ns = ns;
  Driver driver{state};
  driver.execute(state.on_status(st));
  EXPECT_EQ(state.progress->objects.load(), static_cast<std::uint64_t>(carried));
  auto outcome = driver.finish_run();
  ASSERT_TRUE(std::holds_alternative<indexer::Completed>(outcome));
  EXPECT_EQ(indexed_paths(db, ns), rows_for(keys));
  expect_exact_totals(db, ns);
  EXPECT_FALSE(status_of(db, ns).run);
}

}  // namespace
}  // namespace orvo::test
