// The process's shared context: the limits it refuses, its two semaphores
// and the job identifiers it hands out.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tools/context.h"

namespace orvo {
namespace {

// Each case spoils one field and leaves the others at their defaults, so the refusal must come
// from that field. Both ends of backend_concurrency are tried: 0 lies just below the range 1 to
// 64, and 65 just above it.
TEST(WorkspaceContext, RefusesLimitsOutOfRange) {
  struct Case {
    std::uint64_t workspace::agent_config::Limits::*field;
    std::uint64_t value;
    const char* error;
  };
  const Case cases[] = {
      {&workspace::agent_config::Limits::backend_concurrency, 0, "backend_concurrency must be 1..=64"},
      {&workspace::agent_config::Limits::backend_concurrency, 65, "backend_concurrency must be 1..=64"},
      {&workspace::agent_config::Limits::max_read_bytes, 0, "max_read_bytes must be 1..=64 MiB"},
      {&workspace::agent_config::Limits::max_share_ttl, 0, "workspace limits must be positive"},
  };
  for (const Case& c : cases) {
    workspace::agent_config::Limits limits;
    limits.*c.field = c.value;
    auto made = WorkspaceContext::create("w", workspace::WorkspaceFs{}, limits, std::nullopt);
    ASSERT_FALSE(made) << c.error;
    EXPECT_EQ(made.error().full(), c.error);
  }
}

TEST(WorkspaceContext, StartsWithItsPermitsAndAnUnknownClient) {
  workspace::agent_config::Limits limits;
  limits.backend_concurrency = 3;
  limits.max_share_ttl = 600;
  auto made = WorkspaceContext::create("w", workspace::WorkspaceFs{}, limits, std::nullopt);
  ASSERT_TRUE(made) << made.error().full();
  const WorkspaceContext& c = **made;
  EXPECT_EQ(c.name, "w");
  EXPECT_EQ(c.limits, limits);
  // One limit of 3 sizes both semaphores, and the file system's limiter has to report the same
  // count.
  EXPECT_EQ(c.backend_permits->available(), 3u);
  EXPECT_EQ(c.request_permits.available(), 3u);
  ASSERT_TRUE(c.fs->limiter);
  EXPECT_EQ(c.fs->limiter->available(), 3u);
  EXPECT_EQ(c.client_info().name, "unknown");
  EXPECT_EQ(c.client_info().version, "");
  EXPECT_TRUE(c.jobs.empty());
  EXPECT_FALSE(c.db);
}

TEST(WorkspaceContext, JobIdsCountFromOneAndNeverRepeat) {
  auto made = WorkspaceContext::create("w", workspace::WorkspaceFs{}, workspace::agent_config::Limits{}, std::nullopt);
  ASSERT_TRUE(made);
  WorkspaceContext& c = **made;
  EXPECT_EQ(tools::jobs::next_job_id(c), "1");
  // Eight calls use up 2 to 9, which leaves 10 for the check below.
  for (int i = 2; i < 10; ++i) tools::jobs::next_job_id(c);
  EXPECT_EQ(tools::jobs::next_job_id(c), "10");

  std::vector<std::vector<std::string>> seen(4);
  std::vector<std::thread> threads;
  // Each thread appends only to its own vector, so the context is the one thing they share and
  // seen needs no lock.
  for (auto& ids : seen) {
    threads.emplace_back([&c, &ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(tools::jobs::next_job_id(c));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : seen) all.insert(ids.begin(), ids.end());
  // A set drops duplicates, so 4 times 1000 distinct entries show that no two threads got the same
  // id.
  EXPECT_EQ(all.size(), 4000u);
  // Ten ids were taken before the threads and 4000 by them, so a counter without gaps gives 4011
  // next.
  EXPECT_EQ(tools::jobs::next_job_id(c), "4011");
}

}  // namespace
}  // namespace orvo
