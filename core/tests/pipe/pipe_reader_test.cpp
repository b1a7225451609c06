// The reading end of the transfer paths on moto: one plain GET up to
// 8 MiB, 8 MiB ranges pinned to one version above (taken in order or as
// they arrive), missing objects, and an object replaced while it is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "pipe/reader.h"
#include "support/bucket_fixture.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using Fault = FaultProxy::Fault;

// Reads the whole object; the pieces' sizes and offsets as taken, or the
// error.
struct Read {
  std::string bytes;
  std::vector<std::size_t> pieces;
  std::vector<std::size_t> offsets;
  std::optional<CoreError> error;
  // Each piece matches `v` where it lies.
  bool pieces_from(const std::string& v) const {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (bytes.compare(offsets[i], pieces[i], v, offsets[i], pieces[i]) != 0) return false;
    }
    return true;
  }
};

enum class Taken { InOrder, AsTheyArrive };

// Pieces taken as they arrive go to their offsets; they must cover the
// object once, without gaps or overlaps.
Read read_whole(const storage::StorageClient& c, const std::string& key, std::uint64_t size,
                std::optional<std::string> etag = std::nullopt, Taken taken = Taken::InOrder,
                std::atomic<std::size_t>* bytes_taken = nullptr) {
  return await([&]() -> asio::awaitable<Read> {
    Read out;
    auto open = pipe::read_chunk(c, key, size, etag);
    auto reader = co_await std::move(open);
    if (!reader) {
      out.error = reader.error();
      co_return out;
    }
    for (;;) {
      std::optional<pipe::Placed> placed;
      if (taken == Taken::InOrder) {
        auto next = reader->next();
        auto piece = co_await std::move(next);
        if (!piece) {
          out.error = piece.error();
          co_return out;
        }
        if (*piece) placed = pipe::Placed{out.bytes.size(), std::move(**piece)};
      } else {
        auto next = reader->next_placed();
        auto piece = co_await std::move(next);
        if (!piece) {
          out.error = piece.error();
          co_return out;
        }
        placed = std::move(*piece);
      }
      if (!placed) break;
      const std::size_t end = placed->offset + placed->bytes.size();
      if (out.bytes.size() < end) out.bytes.resize(end);
      out.bytes.replace(placed->offset, placed->bytes.size(), placed->bytes);
      out.pieces.push_back(placed->bytes.size());
      out.offsets.push_back(placed->offset);
      if (bytes_taken) *bytes_taken += placed->bytes.size();
      reader->give_back(std::move(placed->bytes));
    }
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t i = 0; i < out.pieces.size(); ++i) spans.emplace_back(out.offsets[i], out.pieces[i]);
    std::sort(spans.begin(), spans.end());
    std::size_t at = 0;
    for (const auto& [offset, n] : spans) {
      if (offset != at) out.error = CoreError(fmt::format("a piece at {} where {} was due", offset, at));
      at = offset + n;
    }
    co_return out;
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
  for (const auto& [c, taken] : [&] {
         std::vector<std::pair<Case, Taken>> all;
         for (const auto& c : cases) {
           for (Taken t : {Taken::InOrder, Taken::AsTheyArrive}) all.emplace_back(c, t);
         }
         return all;
       }()) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(taken == Taken::InOrder ? "in order" : "as they arrive");
    const std::string key = "o" + std::to_string(c.size) + "-" + std::to_string(c.told);
    const std::string body = pattern(c.size, static_cast<unsigned>(c.size % 97));
    put_object(direct, key, body);
    proxy.clear_seen();
    auto r = read_whole(proxied, key, c.told, std::nullopt, taken);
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
      // Taken as they arrive, pieces are the chunks of the ranges.
      if (taken == Taken::InOrder) {
        for (std::size_t i = 0; i + 1 < r.pieces.size(); ++i) EXPECT_EQ(r.pieces[i], kPiece);
      }
    }
  }
}

// Long ranges: one per slot, none under 64 MiB; an object too small for two
// of them keeps the 8 MiB pieces, and so does a reader not asked for them.
TEST(PlacedRanges, OneLongRangePerSlotAsTheSizeAllows) {
  constexpr std::uint64_t kMiB = 1ull << 20;
  struct Case {
    std::uint64_t size;
    bool long_ranges;
    std::uint64_t length;
  };
  const Case cases[] = {
      {1ull << 30, false, 8 * kMiB},         {128 * kMiB - 1, true, 8 * kMiB},
      {128 * kMiB, true, 64 * kMiB},        {200 * kMiB, true, (200 * kMiB + 2) / 3},
      {256 * kMiB + 1, true, 64 * kMiB + 1}, {1ull << 30, true, 256 * kMiB},
      {(1ull << 30) + 3, true, (1ull << 28) + 1},
  };
  for (const auto& c : cases) {
    const std::uint64_t length = pipe::placed_range_length(c.size, c.long_ranges);
    EXPECT_EQ(length, c.length) << c.size;
    if (c.long_ranges && length > 8 * kMiB) {
      EXPECT_LE((c.size + length - 1) / length, pipe::kReadsInFlight) << c.size;
    }
  }
}

// A range that does not come holds back no other: while one is held, every
// other range is started and taken.
TEST_F(ReaderFixture, PiecesAsTheyArrivePassARangeThatIsHeld) {
  constexpr std::uint64_t kPiece = 8ull << 20;
  const std::uint64_t size = 5 * kPiece + 3;
  const std::string body = pattern(size, 7);
  put_object(direct, "slow", body);
  proxy.push(Fault::Held, 1, "GET");
  std::optional<Read> r;
  std::atomic<std::size_t> taken{0};
  std::thread reader([&] { r = read_whole(proxied, "slow", size, std::nullopt, Taken::AsTheyArrive, &taken); });
  // The held range is one of the first four, all of 8 MiB. Waited for well
  // before the test client's 20 s request timeout lets it go.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (taken.load() < size - kPiece && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(taken.load(), size - kPiece) << "a held range held back the others";
  EXPECT_EQ(proxy.count("GET"), 6u);
  proxy.release_held();
  reader.join();
  ASSERT_FALSE(r->error) << r->error->full();
  EXPECT_TRUE(r->bytes == body);
}

TEST_F(ReaderFixture, MissingObjectFailsWithTheNotFoundText) {
  for (std::uint64_t told : {std::uint64_t{0}, std::uint64_t{9} << 20}) {
    auto r = read_whole(proxied, "none", told);
    ASSERT_TRUE(r.error) << told;
    EXPECT_EQ(r.error->kind(), ErrorKind::NotFound) << r.error->full();
    EXPECT_TRUE(r.pieces.empty());
  }
}

// A proxy holds requests once per test: one test for each way of taking.
class ReplacedFixture : public ReaderFixture, public ::testing::WithParamInterface<Taken> {};

TEST_P(ReplacedFixture, ObjectReplacedDuringTheReadFailsInsteadOfMixing) {
  const std::uint64_t size = (17ull << 20) + 3;
  const std::string v1 = pattern(size, 1), v2 = pattern(size, 2);
  put_object(direct, "big", v1);
  proxy.push(Fault::Held, 1, "GET");
  std::optional<Read> r;
  std::thread reader([&] { r = read_whole(proxied, "big", size, std::nullopt, GetParam()); });
  ASSERT_TRUE(proxy.wait_seen("GET", 1));
  put_object(direct, "big", v2);
  proxy.release_held();
  reader.join();
  ASSERT_TRUE(r->error) << "the read went through although the object was replaced";
  EXPECT_EQ(r->error->kind(), ErrorKind::PreconditionFailed) << r->error->full();
  // Whatever came before the failure is the old version's.
  EXPECT_TRUE(r->pieces_from(v1));
}

INSTANTIATE_TEST_SUITE_P(Taken, ReplacedFixture, ::testing::Values(Taken::InOrder, Taken::AsTheyArrive));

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
