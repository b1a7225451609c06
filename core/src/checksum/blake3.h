#pragma once
// BLAKE3, unkeyed, with the default 32-byte output. Incremental: feed the
// input in pieces of any size to update(), then take the digest once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::checksum {

class Blake3 {
 public:
  Blake3();
  void update(const void* data, std::size_t size);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // Leaves the state as it was, so more input may follow.
  std::array<std::uint8_t, 32> digest() const;
  // The digest as 64 lower-case hexadecimal digits.
  std::string hex() const;

 private:
  struct Chunk {
    std::array<std::uint32_t, 8> cv;
    std::uint64_t counter = 0;
    std::array<std::uint8_t, 64> block{};
    std::size_t block_len = 0;
    std::size_t blocks_done = 0;
    std::size_t length() const { return blocks_done * 64 + block_len; }
  };
  void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

  Chunk chunk_;
  // Chaining values of finished subtrees; one per set bit of the chunk count.
  std::vector<std::array<std::uint32_t, 8>> stack_;
};

std::string blake3_hex(std::string_view bytes);

}  // namespace orvo::checksum
