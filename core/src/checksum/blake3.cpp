/*
 * Hashes input as a binary tree: bytes fill 64-byte blocks, up to sixteen blocks make a chunk, and
 * chunk results are joined in pairs up to one root. update() fills the open chunk and passes each
 * finished one to push_chunk_cv(), which keeps left subtrees on a stack until their right half is
 * complete. digest() closes the open chunk and folds the stack into the root without changing
 * either, so hashing can go on afterwards. Blocks and chunks are compressed late, because the
 * flags of the last one differ.
 */
#include "checksum/blake3.h"

#include <algorithm>
#include <cstring>

namespace orvo::checksum {

namespace {

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

constexpr Words8 kIv{0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                     0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
// Read as "new word i is old word kPermutation[i]": after one pass, word 0 holds what was word 2.
constexpr std::array<std::size_t, 16> kPermutation{2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
constexpr std::size_t kChunkLen = 1024;
// Separate bits, so one block can carry several: input of at most 64 bytes is compressed once with
// start, end and root all set.
constexpr std::uint32_t kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8;

// n must lie between 1 and 31, since a shift by 0 here would also shift by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Each line uses the result of the one before, so the order is fixed. The additions are meant to
// wrap at 32 bits.
void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The full 16-word output; its first 8 words are the chaining value.
Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter, std::uint32_t block_len,
                 std::uint32_t flags) {
  Words16 s{cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
            kIv[0], kIv[1], kIv[2], kIv[3], static_cast<std::uint32_t>(counter),
            static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  Words16 m = block;
  for (int round = 0; round < 7; ++round) {
    // Four calls mix the columns of the 4 × 4 state, the next four its diagonals, so every word
    // reaches the others over the rounds.
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    // Seven rounds need six reorderings; after the last round the message is not read again.
    if (round < 6) {
      Words16 p;
      for (std::size_t i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
      m = p;
    }
  }
  // The lower half must be folded first, as it needs the upper words before cv is mixed into them.
  for (std::size_t i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

// Reads exactly 64 bytes, low byte first on any host: 01 02 00 00 becomes 0x0201.
Words16 words_of(const std::uint8_t* bytes) {
  Words16 w;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* p = bytes + 4 * i;
    w[i] = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  }
  return w;
}

Words8 first8(const Words16& w) {
  Words8 out;
  std::copy_n(w.begin(), 8, out.begin());
  return out;
}

// What a node leaves to its parent, or to the root output when it is last.
struct Node {
  Words8 cv;
  Words16 block;
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;
  Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }
};

// The order of the children matters: left fills words 0 to 7, right words 8 to 15, together the
// full 64 bytes.
Node parent_node(const Words8& left, const Words8& right) {
  Words16 block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Node{kIv, block, 0, 64, kParent};
}

}  // namespace

Blake3::Blake3() { chunk_.cv = kIv; }

// total_chunks counts the chunk being pushed and must not be 0, or the loop would not end. At 4
// (binary 100) the new value joins chunk 3, then the subtree of chunks 1 and 2, leaving one entry.
void Blake3::push_chunk_cv(Words8 cv, std::uint64_t total_chunks) {
  // Each trailing zero bit of the count closes one complete subtree.
  while ((total_chunks & 1) == 0) {
    cv = parent_node(stack_.back(), cv).chaining_value();
    stack_.pop_back();
    total_chunks >>= 1;
  }
  stack_.push_back(cv);
}

void Blake3::update(const void* data, std::size_t size) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // A full chunk is closed only once more input comes, since the last one
    // must stay open for the root.
    if (chunk_.length() == kChunkLen) {
      const Node out{chunk_.cv, words_of(chunk_.block.data()), chunk_.counter,
                     static_cast<std::uint32_t>(chunk_.block_len), kChunkEnd};
      // The counter starts at 0, so the number of finished chunks is one more.
      const std::uint64_t total = chunk_.counter + 1;
      push_chunk_cv(out.chaining_value(), total);
      chunk_ = Chunk{};
      chunk_.cv = kIv;
      chunk_.counter = total;
    }
    // A full block also waits for more input, because the chunk's last block needs kChunkEnd.
    // After 1,500 bytes, one chunk is on the stack, seven blocks of the next are compressed and 28
    // bytes are pending.
    if (chunk_.block_len == 64) {
      const std::uint32_t flags = chunk_.blocks_done == 0 ? kChunkStart : 0;
      chunk_.cv = first8(compress(chunk_.cv, words_of(chunk_.block.data()), chunk_.counter, 64, flags));
      ++chunk_.blocks_done;
      chunk_.block_len = 0;
      // digest() reads all 64 bytes of the block, so a short last block must be padded with zeros.
      chunk_.block.fill(0);
    }
    const std::size_t take = std::min(64 - chunk_.block_len, size);
    std::memcpy(chunk_.block.data() + chunk_.block_len, in, take);
    chunk_.block_len += take;
    in += take;
    size -= take;
  }
}

std::array<std::uint8_t, 32> Blake3::digest() const {
  const std::uint32_t start = chunk_.blocks_done == 0 ? kChunkStart : 0;
  Node node{chunk_.cv, words_of(chunk_.block.data()), chunk_.counter, static_cast<std::uint32_t>(chunk_.block_len),
            start | kChunkEnd};
  // The top of the stack is the nearest subtree to the left, so the fold runs from the newest
  // entry to the oldest.
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) node = parent_node(*it, node.chaining_value());
  const Words16 out = compress(node.cv, node.block, 0, node.block_len, node.flags | kRoot);
  std::array<std::uint8_t, 32> bytes;
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(out[i] >> (8 * k));
  }
  return bytes;
}

std::string Blake3::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : digest()) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string blake3_hex(std::string_view bytes) {
  Blake3 h;
  h.update(bytes);
  return h.hex();
}

}  // namespace orvo::checksum
