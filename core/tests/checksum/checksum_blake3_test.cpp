// BLAKE3 against the published test vectors (input bytes i mod 251) and
// against Debian's b3sum on random inputs around the chunk and tree edges.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "checksum/blake3.h"
#include "support/process.h"

namespace orvo::checksum {
namespace {

std::string counting(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

std::string b3sum(const std::string& input) {
  const auto r = test::run({"b3sum", "--no-names"}, {}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

TEST(Blake3, PublishedVectors) {
  struct Case {
    std::size_t len;
    const char* hash;
  };
  const Case cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
  };
  for (const auto& c : cases) EXPECT_EQ(blake3_hex(counting(c.len)), c.hash) << c.len;
  EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// Block, chunk and subtree edges, where a wrong flag or a parent merged too
// early or too late shows.
TEST(Blake3, EqualsB3sumOnRandomInputs) {
  std::mt19937 rng(7);
  for (std::size_t len : {63u, 64u, 65u, 1023u, 2048u, 2049u, 3072u, 3073u, 4096u, 4097u, 7169u, 8192u, 8193u,
                          16384u, 31744u, 102400u, 1048577u}) {
    std::string input(len, '\0');
    for (auto& ch : input) ch = static_cast<char>(rng());
    EXPECT_EQ(blake3_hex(input), b3sum(input)) << len;
  }
}

TEST(Blake3, PiecesOfAnySizeGiveTheWholeDigest) {
  const std::string input = counting(5000);
  const std::string whole = blake3_hex(input);
  for (std::size_t step : {1u, 7u, 64u, 1000u, 1024u, 4999u}) {
    Blake3 h;
    for (std::size_t at = 0; at < input.size(); at += step) h.update(std::string_view(input).substr(at, step));
    EXPECT_EQ(h.hex(), whole) << step;
  }
}

}  // namespace
}  // namespace orvo::checksum
