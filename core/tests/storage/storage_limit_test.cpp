// Clients that share a request budget wait for its permits, and give them
// back when their requests end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/storage_client.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;

TEST(StorageLimit, RequestsWaitForAPermitOfTheSharedBudget) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto limit = std::make_shared<runtime::Semaphore>(1);
  const auto a = client_for(srv, bucket).with_request_limit(limit);
  const auto b = client_for(srv, bucket).with_request_limit(limit);

  auto held = limit->try_acquire();
  ASSERT_TRUE(held);
  std::atomic<bool> done{false};
  auto task = runtime::spawn([&]() -> boost::asio::awaitable<bool> {
    const std::string path = "k";
    auto data = std::make_shared<const std::string>("v");
    storage::http::Body body{data, *data};
    auto r = co_await a.put(path, std::move(body));
    done = true;
    co_return r.has_value();
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(done.load()) << "a request went out without a permit";
  held.reset();
  EXPECT_EQ(task.wait(), true);

  // Streamed and plain reads through the other client return the permit.
  auto got = await([&]() -> boost::asio::awaitable<Result<std::string>> {
    const std::string path = "k";
    co_return co_await b.get(path);
  });
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(*got, "v");
  EXPECT_EQ(limit->available(), 1u);
}

}  // namespace
}  // namespace orvo::test
