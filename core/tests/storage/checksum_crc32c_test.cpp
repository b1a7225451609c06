// CRC-32C against the published check value and the iSCSI test vectors.

#include <gtest/gtest.h>

#include <string>

#include "checksum/crc32c.h"

namespace orvo::checksum {
namespace {

// Checks the CRC-32C code from four sides: known vectors, split input, the public function against
// the portable one, and the base64 form. The whole-buffer function is the yardstick for the
// incremental class, so the vectors in the first test support the second as well.
TEST(Crc32c, PublishedVectors) {
  std::string zeros(32, '\0'), ones(32, '\xFF'), up(32, '\0'), down(32, '\0');
  for (int i = 0; i < 32; ++i) {
    up[i] = static_cast<char>(i);
    down[i] = static_cast<char>(31 - i);
  }
  EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(crc32c(zeros), 0x8A9136AAu);
  EXPECT_EQ(crc32c(ones), 0x62A8AB43u);
  EXPECT_EQ(crc32c(up), 0x46DD794Eu);
  EXPECT_EQ(crc32c(down), 0x113FDB5Cu);
  EXPECT_EQ(crc32c(""), 0u);
}

TEST(Crc32c, IncrementalEqualsWholeAtEverySplit) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 37 + 11);
  // The bound is inclusive, so both the first and the last round feed one empty piece, which must
  // leave the state unchanged.
  for (std::size_t split = 0; split <= data.size(); ++split) {
    Crc32c c;
    c.update(std::string_view(data).substr(0, split));
    c.update(std::string_view(data).substr(split));
    ASSERT_EQ(c.value(), crc32c(data)) << split;
  }
}

TEST(Crc32c, InstructionAndTablesAgree) {
  // Lengths around the eight-byte steps, at every alignment of a buffer.
  std::string data(4096 + 16, '\0');
  std::uint32_t x = 12345;
  for (auto& ch : data) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 4096}) {
      const char* p = data.data() + offset;
      // The portable function works on the raw register: the caller passes all ones in and inverts
      // what comes out, steps the public function does itself.
      ASSERT_EQ(crc32c(p, len), ~crc32c_update_portable(0xFFFFFFFFu, p, len)) << offset << " " << len;
    }
  }
}

TEST(Crc32c, Base64AsS3CarriesIt) {
  EXPECT_EQ(crc32c_base64(0), "AAAAAA==");
  // The four bytes are encoded most significant first: E3 06 92 gives "4waS" and the remaining 83
  // gives "gw==".
  EXPECT_EQ(crc32c_base64(0xE3069283u), "4waSgw==");
}

}  // namespace
}  // namespace orvo::checksum
