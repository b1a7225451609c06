// The dashboard's reader jobs on a real database with its threads.

#include <gtest/gtest.h>

#include <latch>
#include <mutex>

#include "stats/jobs.h"
#include "stats_fixture.h"

namespace orvo::db_jobs {
namespace {

using test::must;

TEST(DashboardJobs, WithoutAReaderAnswerStopped) {
  // A default-constructed database has no reader, yet both jobs must still complete with an error,
  // or wait() would never return.
  const db::Database none;
  EXPECT_EQ(dashboard_report(none, {"a"}).wait().error().full(), "database reader stopped");
  EXPECT_EQ(dashboard_report_for_selection(none, {"a"}, "a").wait().error().full(), "database reader stopped");
}

TEST(DashboardJobs, TwoJobsSubmittedTogetherBothAnswerInOrder) {
  const auto path = test::fresh_dir("jobs") / "metadata.sqlite";
  auto db = must(db::open(path, false));
  // Waiting for the write makes the indexed files visible to both reads submitted below.
  must(db.submit_write([](db::Connection& c) -> Result<std::int64_t> {
               return test::index_files(c, "jobs-a", {{"x/1.txt", 10, 1}, {"x/2.png", 30, 2}});
             })
           .wait());

  // The callbacks may run on another thread, so they append under the mutex, and their order of
  // arrival is what the test checks.
  std::mutex mutex;
  std::vector<std::pair<int, Result<stats::DashboardStats>>> answers;
  std::latch done(2);
  auto keep = [&](int n) {
    return [&, n](Result<stats::DashboardStats> r) {
      {
        std::lock_guard lock(mutex);
        answers.emplace_back(n, std::move(r));
      }
      // Counted down only after the answer is stored, so once done.wait() returns the vector can
      // be read without the lock.
      done.count_down();
    };
  };
  dashboard_report(db, {"jobs-a", "jobs-b"}).on_ready(keep(1));
  dashboard_report_for_selection(db, {"jobs-a", "jobs-b"}, "jobs-a").on_ready(keep(2));
  done.wait();

  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, 1);
  EXPECT_EQ(answers[1].first, 2);
  const auto& first = must(std::move(answers[0].second));
  const auto& second = must(std::move(answers[1].second));
  // Without a selection only the summary comes back. "jobs-b" was never indexed, so its row is not
  // present, and the selected report sums 10 + 30 = 40 bytes.
  EXPECT_FALSE(first.report);
  EXPECT_EQ(first.summary, second.summary);
  EXPECT_EQ(first.summary.objects, 2);
  EXPECT_FALSE(first.summary.rows[1].present);
  ASSERT_TRUE(second.report);
  EXPECT_EQ(second.report->row.bytes, 40);
  EXPECT_EQ(second.report->largest_files.front().key, "x/2.png");
}

}  // namespace
}  // namespace orvo::db_jobs
