// The jobs' machinery on moto: the bounded step runner, the batched
// deletion runner (chunks, order of levels, failures, cancellation).

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "listing/live.h"
#include "runtime/runtime.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "objects/delete.h"
#include "objects/error.h"
#include "objects/job.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using objects::JobProgress;

std::set<std::string> keys_under(const storage::StorageClient& c, const std::string& prefix) {
  auto r = await([&]() { return listing::list_all(prefix, c); });
  if (!r) throw std::runtime_error(r.error().full());
  std::set<std::string> out;
  for (const auto& e : *r) out.insert(e.path);
  return out;
}

bool cancelled(const Result<void>& r) { return !r && objects::is_cancelled(r.error()); }

TEST(JobRunner, ChunkSizeFromTheDeclaredBatchLimit) {
  const std::pair<std::optional<std::size_t>, std::size_t> cases[] = {
      {std::nullopt, 1}, {0, 1}, {1, 1}, {5, 5}, {32, 32}, {33, 32}, {1000, 32}};
  for (const auto& [declared, want] : cases) {
    storage::Capabilities caps;
    caps.batch_delete_max = declared;
    EXPECT_EQ(objects::delete_chunk_size(caps), want);
  }
}

// Steps that take a while: never more than the limit at once, every step
// runs although some fail, and the first failure to finish is reported.
TEST(JobRunner, StepsBoundedAndFirstFailureToFinishWins) {
  struct Seen {
    std::atomic<int> now{0}, peak{0}, ran{0};
  };
  auto seen = std::make_shared<Seen>();
  auto progress = std::make_shared<JobProgress>();
  auto step = [seen](std::size_t i) -> asio::awaitable<Result<void>> {
    const int n = ++seen->now;
    for (int p = seen->peak.load(); n > p && !seen->peak.compare_exchange_weak(p, n);) {
    }
    // Step 3 fails late, step 5 early: 5 finishes first.
    co_await runtime::sleep_for(std::chrono::milliseconds(i == 3 ? 120 : 20));
    --seen->now;
    ++seen->ran;
    if (i == 3) co_return fail("step 3 failed");
    if (i == 5) co_return fail("step 5 failed");
    co_return Result<void>();
  };
  auto r = await([&]() { return objects::run_steps(20, 3, step, progress); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "step 5 failed");
  EXPECT_EQ(seen->ran.load(), 20);
  EXPECT_EQ(seen->peak.load(), 3);

  // A cancel request skips the steps not yet started; those under way end.
  auto cancelling = std::make_shared<JobProgress>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto slow = [cancelling, ran](std::size_t i) -> asio::awaitable<Result<void>> {
    if (i == 1) cancelling->request_cancel();
    co_await runtime::sleep_for(std::chrono::milliseconds(30));
    ++*ran;
    co_return Result<void>();
  };
  auto c = await([&]() { return objects::run_steps(10, 2, slow, cancelling); });
  EXPECT_TRUE(cancelled(c));
  EXPECT_EQ(ran->load(), 2);

  // A real failure stays the outcome when a cancel came as well.
  auto both = std::make_shared<JobProgress>();
  auto failing = [both](std::size_t) -> asio::awaitable<Result<void>> {
    both->request_cancel();
    co_return fail("storage refused", ErrorKind::AccessDenied);
  };
  auto f = await([&]() { return objects::run_steps(4, 1, failing, both); });
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), ErrorKind::AccessDenied);
}

struct BatchFixture : BucketFixture {
  std::vector<std::string> seed(int objects) {
    std::vector<std::string> keys;
    for (int i = 0; i < objects; ++i) {
      keys.push_back(fmt::format("p/a/b/o{:03}", i));
      put(keys.back(), "x");
    }
    for (const char* m : {"p/a/b/", "p/a/", "p/e/"}) {
      put(m);
      keys.emplace_back(m);
    }
    return keys;
  }
  int deletes() {
    int n = 0;
    for (const auto& s : proxy.seen()) n += s.method == "POST" && s.target.find("delete") != std::string::npos;
    return n;
  }
  Result<void> run(std::vector<std::string> keys, std::shared_ptr<JobProgress> p, bool counting, unsigned limit = 4) {
    return await([&]() { return objects::run_batch(keys, limit, proxied, p, counting); });
  }
};

TEST_F(BatchFixture, ObjectsInChunksThenMarkersDeepestFirst) {
  auto keys = seed(70);
  // Markers first in the list: the runner reorders them after the objects.
  std::rotate(keys.begin(), keys.end() - 3, keys.end());
  auto p = std::make_shared<JobProgress>();
  auto r = run(keys, p, true);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(keys_under(direct, "p/").empty());
  EXPECT_EQ(p->done.load(), 73u);
  // 32 + 32 + 6 objects, then one group per level.
  EXPECT_EQ(deletes(), 5);

  // Not counting (a move): done stays.
  proxy.clear_seen();
  auto keys2 = seed(3);
  auto q = std::make_shared<JobProgress>();
  ASSERT_TRUE(run(keys2, q, false));
  EXPECT_EQ(q->done.load(), 0u);
  EXPECT_TRUE(keys_under(direct, "p/").empty());
}

TEST_F(BatchFixture, FailedObjectChunkLeavesEveryMarker) {
  auto keys = seed(70);
  proxy.push(FaultProxy::Fault::None, 1, "POST");
  proxy.push(FaultProxy::Fault::DeleteRefusedIn200, 1, "POST");
  auto p = std::make_shared<JobProgress>();
  auto r = run(keys, p, true, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::AccessDenied);
  // The chunks around the failed one were deleted and counted.
  EXPECT_EQ(p->done.load(), 38u);
  std::set<std::string> left = keys_under(direct, "p/");
  std::set<std::string> want{"p/a/b/", "p/a/", "p/e/"};
  for (int i = 32; i < 64; ++i) want.insert(fmt::format("p/a/b/o{:03}", i));
  EXPECT_EQ(left, want);

  // A failed deep level leaves the levels above it.
  proxy.clear_seen();
  proxy.push(FaultProxy::Fault::None, 1, "POST");
  proxy.push(FaultProxy::Fault::DeleteRefusedIn200, 1, "POST");
  auto q = std::make_shared<JobProgress>();
  r = run({"p/a/b/", "p/a/", "p/e/", "p/a/b/o040"}, q, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(deletes(), 2);
  EXPECT_TRUE(keys_under(direct, "p/").contains("p/a/"));
}

TEST_F(BatchFixture, CancelledBeforeAnythingDeletesNothing) {
  auto keys = seed(5);
  auto p = std::make_shared<JobProgress>();
  p->request_cancel();
  EXPECT_TRUE(cancelled(run(keys, p, true)));
  EXPECT_TRUE(cancelled(run({}, p, true)));
  EXPECT_EQ(deletes(), 0);
  EXPECT_EQ(p->done.load(), 0u);
  EXPECT_EQ(keys_under(direct, "p/").size(), 8u);
  auto clear = std::make_shared<JobProgress>();
  EXPECT_TRUE(run({}, clear, true));
}

}  // namespace
}  // namespace orvo::test
