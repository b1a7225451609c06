#pragma once
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum S3
// calls "crc32c". Incremental: feed blocks in order to update().

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvo::checksum {

class Crc32c {
 public:
  void update(const void* data, std::size_t size);
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t crc32c(const void* data, std::size_t size);
inline std::uint32_t crc32c(std::string_view s) { return crc32c(s.data(), s.size()); }

// One step of the table code that runs where the processor has no CRC-32C
// instruction: `c` is the running (not yet inverted) state. Exposed so the
// two paths can be held against each other.
std::uint32_t crc32c_update_portable(std::uint32_t c, const void* data, std::size_t size);

// The value as S3 carries it: the four big-endian bytes in base64.
std::string crc32c_base64(std::uint32_t value);

}  // namespace orvo::checksum
