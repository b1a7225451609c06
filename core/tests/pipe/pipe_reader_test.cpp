// The reading end of the transfer paths on moto: one plain GET up to
// 8 MiB, 8 MiB ranges pinned to one version above, missing objects, and an
// object replaced while it is read.

#include <gtest/gtest.h>

#include "pipe/reader.h"
#include "support/bucket_fixture.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using Fault = FaultProxy::Fault;

// Reads the whole object; the pieces' sizes in order, or the error.
struct Read {
  std::string bytes;
  std::vector<std::size_t> pieces;
  std::optional<CoreError> error;
};

Read read_whole(const storage::StorageClient& c, const std::string& key, std::uint64_t size,
                std::optional<std::string> etag = std::nullopt) {
  return await([&]() -> asio::awaitable<Read> {
    Read out;
    auto open = pipe::read_chunk(c, key, size, etag);
    auto reader = co_await std::move(open);
    if (!reader) {
      out.error = reader.error();
      co_return out;
    }
    for (;;) {
      auto next = reader->next();
      auto piece = co_await std::move(next);
      if (!piece) {
        out.error = piece.error();
        co_return out;
      }
      if (!*piece) co_return out;
      out.pieces.push_back((*piece)->size());
      out.bytes += **piece;
    }
  });
}

std::size_t ranged_gets(FaultProxy& proxy) {
  std::size_t n = 0;
  for (const auto& s : proxy.seen()) n += s.method == "GET" && s.headers.contains("range");
  return n;
}

using ReaderFixture = BucketFixture;

TEST_F(ReaderFixture, PlainUpToEightMebibytesAndPinnedRangesAbove) {
  constexpr std::uint64_t kPiece = 8ull << 20;
  struct Case {
    std::uint64_t size;
    std::uint64_t told;  // the size the caller passes
    std::size_t heads, gets, ranged;
  };
  const Case cases[] = {
      {kPiece, kPiece, 0, 1, 0},
      {kPiece + 1, kPiece + 1, 1, 2, 2},
      {0, 0, 0, 1, 0},
      {3 * kPiece + 5, 3 * kPiece + 5, 1, 4, 4},
      // Grown since it was listed: still read whole, in one GET.
      {kPiece + 100, 10, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string key = "o" + std::to_string(c.size) + "-" + std::to_string(c.told);
    const std::string body = pattern(c.size, static_cast<unsigned>(c.size % 97));
    put_object(direct, key, body);
    proxy.clear_seen();
    auto r = read_whole(proxied, key, c.told);
    ASSERT_FALSE(r.error) << r.error->full();
    EXPECT_TRUE(r.bytes == body);
    EXPECT_EQ(proxy.count("HEAD"), c.heads);
    EXPECT_EQ(proxy.count("GET"), c.gets);
    EXPECT_EQ(ranged_gets(proxy), c.ranged);
    if (c.ranged > 0) {
      for (const auto& s : proxy.seen()) {
        if (s.method == "GET") {
          EXPECT_TRUE(s.headers.contains("if-match")) << s.target;
        }
      }
      for (std::size_t i = 0; i + 1 < r.pieces.size(); ++i) EXPECT_EQ(r.pieces[i], kPiece);
    }
  }
}

TEST_F(ReaderFixture, MissingObjectFailsWithTheNotFoundText) {
  for (std::uint64_t told : {std::uint64_t{0}, std::uint64_t{9} << 20}) {
    auto r = read_whole(proxied, "none", told);
    ASSERT_TRUE(r.error) << told;
    EXPECT_EQ(r.error->kind(), ErrorKind::NotFound) << r.error->full();
    EXPECT_TRUE(r.pieces.empty());
  }
}

TEST_F(ReaderFixture, ObjectReplacedDuringTheReadFailsInsteadOfMixing) {
  const std::uint64_t size = (17ull << 20) + 3;
  const std::string v1 = pattern(size, 1), v2 = pattern(size, 2);
  put_object(direct, "big", v1);
  proxy.push(Fault::Held, 1, "GET");
  std::optional<Read> r;
  std::thread reader([&] { r = read_whole(proxied, "big", size); });
  ASSERT_TRUE(proxy.wait_seen("GET", 1));
  put_object(direct, "big", v2);
  proxy.release_held();
  reader.join();
  ASSERT_TRUE(r->error) << "the read went through although the object was replaced";
  EXPECT_EQ(r->error->kind(), ErrorKind::PreconditionFailed) << r->error->full();
  // Whatever came before the failure is the old version's.
  EXPECT_TRUE(r->bytes == v1.substr(0, r->bytes.size()));
}

// A caller that stat-ed already: no HEAD, every GET pinned to its ETag, and
// another version refused whatever its size.
TEST_F(ReaderFixture, ExpectedETagPinsEveryRequestWithoutAStat) {
  constexpr std::uint64_t kPiece = 8ull << 20;
  for (std::uint64_t size : {std::uint64_t{5}, 2 * kPiece + 7}) {
    SCOPED_TRACE(size);
    const std::string key = "p" + std::to_string(size);
    const std::string v1 = pattern(size, 3);
    put_object(direct, key, v1);
    const std::string etag = *stat_entry(direct, key).etag;
    proxy.clear_seen();
    auto r = read_whole(proxied, key, size, "\"" + etag + "\"");
    ASSERT_FALSE(r.error) << r.error->full();
    EXPECT_TRUE(r.bytes == v1);
    EXPECT_EQ(proxy.count("HEAD"), 0u);
    for (auto s : proxy.seen()) EXPECT_EQ(s.headers["if-match"], "\"" + etag + "\"") << s.target;

    put_object(direct, key, pattern(size, 4));
    auto stale = read_whole(proxied, key, size, "\"" + etag + "\"");
    ASSERT_TRUE(stale.error);
    EXPECT_EQ(stale.error->kind(), ErrorKind::PreconditionFailed) << stale.error->full();
  }
}

}  // namespace
}  // namespace orvo::test
