// The per-connection indexing state machine: when runs start, what a status
// read, a finished run and a failure lead to, and which timers are armed.

#include <gtest/gtest.h>

#include "db/open.h"
#include "indexer/state.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace orvo::indexer {
namespace {

using namespace std::chrono_literals;

// Feeds an IndexerState one event at a time (a status read, a start, a finished run, a totals
// request) and checks the commands it returns and the fields it leaves behind. No command is
// carried out, so the tests play the executor themselves and hand outcomes back with the run id of
// the moment. Time stands still at kNow, which makes ages and delays exact. Steps within a test
// build on the state left by the steps before, so their order matters.
constexpr std::int64_t kNow = 1'700'000'000;

storage::StorageClient some_client() {
  storage::ClientConfig cfg;
  cfg.bucket = "b";
  cfg.endpoint = "http://127.0.0.1:9";
  auto c = storage::StorageClient::create(cfg);
  EXPECT_TRUE(c) << c.error().full();
  return *c;
}

// Opened on the first call and kept for the whole process, so the attached states share one
// database. The lambda lets the open result be checked before it is moved out.
db::Database& shared_db() {
  static db::Database db = [] {
    auto d = db::open(test::fresh_dir("state") / "metadata.sqlite", true);
    EXPECT_TRUE(d) << d.error().full();
    return std::move(*d);
  }();
  return db;
}

// With a database and a namespace set, start_run returns commands instead of an empty list.
IndexerState attached() {
  IndexerState s(some_client());
  s.database = shared_db();
  s.ns = 7;
  s.clock = [] { return kNow; };
  return s;
}

// The run field stays unset, which means no unfinished run. A null indexed_at means never indexed.
store::IndexStatus status(std::optional<std::int64_t> indexed_at, bool exact = true, std::int64_t objects = 40) {
  store::IndexStatus st;
  st.indexed_at = indexed_at;
  st.objects = objects;
  st.totals_exact = exact;
  return st;
}

// Gives the first command of type T, or null when there is none. The pointer goes into cmds, so
// cmds must outlive it.
template <class T>
const T* find(const Commands& cmds) {
  for (const auto& c : cmds) {
    if (const auto* t = std::get_if<T>(&c)) return t;
  }
  return nullptr;
}

// The kinds of the commands, in order, for a compact comparison.
std::string kinds(const Commands& cmds) {
  // Looked up by the variant's index, so the words must stand in the same order as the command
  // alternatives.
  static const char* names[] = {"notify", "announce", "start", "schedule", "poll", "totals"};
  std::string out;
  for (const auto& c : cmds) {
    if (!out.empty()) out += ' ';
    out += names[c.index()];
  }
  return out;
}

TEST(IndexerState, StartsInertAndNeedsDatabaseAndNamespace) {
  IndexerState s(some_client());
  EXPECT_TRUE(std::holds_alternative<RunIdle>(s.state));
  EXPECT_FALSE(s.status_loaded);
  EXPECT_EQ(s.retry_delay, 30s);
  EXPECT_FALSE(s.cancel->load());
  EXPECT_TRUE(s.start_run().empty());
  EXPECT_TRUE(s.request_totals().empty());
  // Timers armed before are stale all the same.
  EXPECT_EQ(s.retry_seq, 1u);
  EXPECT_EQ(s.refresh_seq, 1u);
}

TEST(IndexerState, StatusFreshnessDecidesBetweenRefreshTimerAndRun) {
  struct Case {
    std::optional<std::int64_t> age;
    bool exact;
    std::string expect;
    std::int64_t delay;
  };
  // The delay is 21,600 seconds less the age: an age of 100 leaves 21,500, and -50 gives 21,650.
  // At an age of exactly 21,600 a run starts instead. Inexact totals add a rebuild but do not
  // change the delay.
  const std::vector<Case> cases = {
      {21'599, true, "schedule", 1},
      {0, true, "schedule", 21'600},
      {100, false, "totals schedule", 21'500},
      {21'600, true, "poll notify start", 0},
      {std::nullopt, true, "poll notify start", 0},  // never indexed
      {-50, true, "schedule", 21'650},                // a clock that went back
  };
  for (const auto& c : cases) {
    auto s = attached();
    const auto cmds = s.on_status(status(c.age ? std::optional(kNow - *c.age) : std::nullopt, c.exact));
    EXPECT_EQ(kinds(cmds), c.expect) << (c.age ? *c.age : -1);
    EXPECT_TRUE(s.status_loaded);
    // A case that starts a run has no Schedule command, so its delay of 0 is not compared.
    if (const auto* sch = find<Schedule>(cmds)) {
      EXPECT_EQ(sch->kind, ScheduleKind::Refresh);
      EXPECT_EQ(sch->delay, std::chrono::seconds(c.delay));
      EXPECT_EQ(sch->seq, s.refresh_seq);
      EXPECT_TRUE(std::holds_alternative<RunIdle>(s.state));
      EXPECT_EQ(s.objects, 40);
    }
    if (const auto* t = find<RebuildTotals>(cmds)) {
      EXPECT_EQ(t->seq, s.totals_seq);
      EXPECT_EQ(t->ns, 7);
    }
  }
}

TEST(IndexerState, UnfinishedRunResumesAtOnceCarryingItsObjects) {
  auto s = attached();
  auto st = status(kNow - 10);
  // An index 10 seconds old would just arm the refresh timer; the unfinished run is what forces a
  // start. Its 1234 objects carry over, while the start time becomes kNow, not kNow - 500.
  st.run = store::RunStatus{3, kNow - 500, 1234, 2};
  // Kept before the call because a start swaps in a new cancel flag. The old one is set, to stop
  // whatever still holds it, and the new one stays clear.
  const auto old_cancel = s.cancel;
  const auto cmds = s.on_status(st);
  EXPECT_EQ(kinds(cmds), "poll notify start");
  EXPECT_EQ(s.unfinished_run, 3);
  EXPECT_EQ(s.state, RunState(RunRunning{1234, 1, kNow}));
  EXPECT_EQ(s.progress->objects.load(), 1234u);
  EXPECT_EQ(s.progress->shards.load(), 1u);
  EXPECT_EQ(s.progress->started_at.load(), kNow);
  EXPECT_TRUE(old_cancel->load());
  const auto* start = find<StartRun>(cmds);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->cancel, s.cancel);
  EXPECT_FALSE(start->cancel->load());
  // This id counts starts within this state and is separate from the stored run's id 3.
  EXPECT_EQ(start->run_id, 1u);
  EXPECT_EQ(start->ns, 7);
  EXPECT_EQ(find<PollProgress>(cmds)->interval, 200ms);

  // While running, a start does nothing but stale the timers.
  const auto retry = s.retry_seq;
  EXPECT_TRUE(s.start_run().empty());
  EXPECT_EQ(s.retry_seq, retry + 1);
  EXPECT_EQ(s.run_id, 1u);
}

TEST(IndexerState, FailedStatusReadKeepsWhatWasKnown) {
  auto s = attached();
  s.indexed_at = kNow - 60;
  // The remembered time is 60 seconds old and still counts as fresh, so a failed read arms the
  // timer and starts no run. Without a remembered time the same failure leads to a run, as if
  // never indexed.
  const auto cmds = s.on_status(Result<store::IndexStatus>(std::unexpected(CoreError("disk gone"))));
  EXPECT_EQ(kinds(cmds), "totals schedule");
  EXPECT_EQ(s.indexed_at, kNow - 60);

  auto never = attached();
  EXPECT_EQ(kinds(never.on_status(Result<store::IndexStatus>(std::unexpected(CoreError("x"))))),
            "poll notify start");
}

TEST(IndexerState, CompletedRunIdlesWithRefreshOrRestartsWhenAlreadyStale) {
  auto s = attached();
  s.start_run();
  const auto id = s.run_id;
  // An outcome of a superseded run changes nothing.
  EXPECT_TRUE(s.on_run_finished(Completed{kNow, 5, true}, id + 1).empty());
  EXPECT_TRUE(std::holds_alternative<RunRunning>(s.state));

  auto cmds = s.on_run_finished(Completed{kNow, 5, true}, id);
  EXPECT_EQ(kinds(cmds), "schedule announce notify");
  EXPECT_EQ(find<Schedule>(cmds)->delay, 21'600s);
  EXPECT_EQ(s.state, RunState(RunIdle{}));
  EXPECT_EQ(s.objects, 5);
  EXPECT_EQ(s.indexed_at, kNow);

  s.start_run();
  // 30,000 seconds is past the 21,600 limit, so the next run starts inside this call, and its
  // commands come before the announcement of the finished one.
  cmds = s.on_run_finished(Completed{kNow - 30'000, 6, false}, s.run_id);
  EXPECT_EQ(kinds(cmds), "totals poll notify start announce notify");
}

TEST(IndexerState, InterruptedPausesAndFailuresBackOff) {
  auto s = attached();
  s.start_run();
  // There is no schedule command here: a paused run waits for another start and does not retry by
  // timer.
  EXPECT_EQ(kinds(s.on_run_finished(Interrupted{77}, s.run_id)), "notify");
  EXPECT_EQ(s.state, RunState(RunPaused{77}));

  // The wait doubles from 2 seconds and stops at 300, where 512 would come next. Starting at 2
  // also shows that the interruption above was not counted as a failure.
  const std::vector<std::int64_t> waits = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    s.start_run();
    const auto cmds = s.on_run_finished(Failed{"boom", 9}, s.run_id);
    ASSERT_EQ(kinds(cmds), "schedule notify");
    const auto* sch = find<Schedule>(cmds);
    EXPECT_EQ(sch->kind, ScheduleKind::Retry);
    EXPECT_EQ(sch->seq, s.retry_seq);
    EXPECT_EQ(sch->delay, std::chrono::seconds(waits[i])) << i;
    EXPECT_EQ(s.state, RunState(RunFailed{"boom", 9}));
  }
  // A failed run's objects are carried into the next.
  s.start_run();
  EXPECT_EQ(s.state, RunState(RunRunning{9, 1, kNow}));
  s.on_run_finished(Completed{kNow, 1, true}, s.run_id);
  EXPECT_EQ(s.failures, 0u);
  // At the maximum the counter must stay put; wrapping to 0 would make the waits short again.
  s.failures = std::numeric_limits<std::uint32_t>::max();
  s.start_run();
  s.on_run_finished(Failed{"again", 0}, s.run_id);
  EXPECT_EQ(s.failures, std::numeric_limits<std::uint32_t>::max());
}

TEST(IndexerState, TotalsRequestResetsTheRetryDelay) {
  auto s = attached();
  s.retry_delay = 600s;
  const auto cmds = s.request_totals();
  EXPECT_EQ(kinds(cmds), "totals");
  EXPECT_EQ(s.retry_delay, 30s);
  EXPECT_EQ(std::get<RebuildTotals>(cmds[0]).seq, 1u);
  // A run start stops a running totals task.
  s.start_run();
  // The start moved the number from 1 to 2, so the rebuild issued with 1 no longer matches.
  EXPECT_EQ(s.totals_seq, 2u);
}

}  // namespace
}  // namespace orvo::indexer
