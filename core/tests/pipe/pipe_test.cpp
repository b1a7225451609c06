// The streamed pipe on moto: part sizes for large objects, a streamed copy
// in 4 MiB ranges, a writer dropped before close, and a source that changes
// while it is being copied.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pipe/pipe.h"
#include "storage/objects.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;

TEST(Pipe, PartSizeKeepsEveryObjectWithinTenThousandParts) {
  constexpr std::uint64_t mib = 1ull << 20;
  EXPECT_EQ(pipe::part_size_for(std::nullopt), 8 * mib);
  EXPECT_EQ(pipe::part_size_for(0), 8 * mib);
  EXPECT_EQ(pipe::part_size_for(80'000 * mib), 8 * mib);
  EXPECT_EQ(pipe::part_size_for(80'000 * mib + 1), 9 * mib);
  // A smaller limit grows the parts sooner.
  EXPECT_EQ(pipe::part_size_for(16 * mib, 2), 8 * mib);
  EXPECT_EQ(pipe::part_size_for(30 * mib, 2), 15 * mib);
  EXPECT_EQ(pipe::part_size_for(30 * mib + 1, 2), 16 * mib);
  for (std::uint64_t size : {100ull << 30, 5ull << 40, (5ull << 40) + 12345}) {
    const auto part = pipe::part_size_for(size);
    EXPECT_LE((size + part - 1) / part, pipe::kMaxParts) << size;
    EXPECT_EQ(part % mib, 0u);
  }
}

TEST(Pipe, StreamedCopyAndDroppedWriter) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  const auto big = pattern(9 * (1u << 20) + 17, 3);
  put_object(c, "src/big", big);
  put_object(c, "src/empty", "");
  auto copied = await([&]() { return pipe::copy_streamed(c, "src/big", "dst/big"); });
  ASSERT_TRUE(copied) << copied.error().full();
  EXPECT_EQ(*copied, big.size());
  EXPECT_EQ(read_object(c, "dst/big"), big);
  auto empty = await([&]() { return pipe::copy_streamed(c, "src/empty", "dst/empty"); });
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_EQ(read_object(c, "dst/empty"), "");
  auto missing = await([&]() { return pipe::copy_streamed(c, "src/none", "dst/none"); });
  EXPECT_FALSE(missing);

  // Two parts sent, then dropped: no object appears.
  auto sent = await([&]() -> asio::awaitable<bool> {
    auto w = co_await pipe::open_writer(c, "dst/dropped");
    if (!w) co_return false;
    const std::string part = pattern(pipe::kPartSize, 5);
    auto a = co_await w->write(part);
    auto b = co_await w->write(part);
    co_return a && b;
  });
  EXPECT_TRUE(sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto there = await([&]() { return storage::exists("dst/dropped", c, false); });
  ASSERT_TRUE(there);
  EXPECT_FALSE(*there);
}

TEST(Pipe, ChangedSourceFailsInsteadOfMixingVersions) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  const std::string v1 = pattern(13 * (1u << 20), 1), v2 = pattern(13 * (1u << 20), 2);
  const std::string v3 = pattern(5 * (1u << 20), 3);
  put_object(c, "src", v1);
  int failures = 0;
  for (int round = 0; round < 4; ++round) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; !stop.load(); ++i) put_object(c, "src", i % 3 == 0 ? v1 : i % 3 == 1 ? v2 : v3);
    });
    auto r = await([&]() { return pipe::copy_streamed(c, "src", "dst"); });
    stop = true;
    writer.join();
    if (!r) {
      ++failures;
      // A changed version, or a range past the end of a shorter one.
      EXPECT_TRUE(r.error().kind() == ErrorKind::PreconditionFailed ||
                  r.error().full().find("InvalidRange") != std::string::npos)
          << r.error().full();
      continue;
    }
    const auto got = read_object(c, "dst");
    EXPECT_TRUE(got == v1 || got == v2 || got == v3) << "a mixed or truncated copy of " << got.size() << " bytes";
  }
  // How many rounds met a change depends on timing; none may mix versions.
  RecordProperty("failed_rounds", failures);
}

}  // namespace
}  // namespace orvo::test
