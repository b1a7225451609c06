/*
 * Computes CRC-32C over a raw 32-bit state, with the processor's instruction where it exists and
 * with lookup tables elsewhere. Crc32c::update() picks the path on each call; both take and leave
 * the same state, so results agree however the input is split. The inversion happens only in
 * value().
 */
#include "checksum/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace orvo::checksum {

namespace {

// Slicing-by-8 tables, eight bytes a step, for processors without the
// instruction.
struct Tables {
  // t[s][i] is the effect of byte i followed by s zero bytes, which lets eight bytes be looked up
  // independently and combined by XOR.
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  constexpr Tables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Bits leave at the low end. For i = 128, seven plain shifts give 1 and the eighth step
      // yields 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t i = 0; i < 256; ++i) {
      for (std::size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
  }
};

constexpr Tables kTables;

#if defined(__x86_64__)
// The SSE4.2 instruction computes this very polynomial, eight bytes a step:
// several times the tables' speed on any x86-64 made since 2008.
__attribute__((target("sse4.2"))) std::uint32_t update_sse42(std::uint32_t c, const unsigned char* p,
                                                            std::size_t size) {
  std::uint64_t wide = c;
  while (size >= 8) {
    std::uint64_t v;
    // Copied because p may be unaligned.
    std::memcpy(&v, p, 8);
    wide = _mm_crc32_u64(wide, v);
    p += 8;
    size -= 8;
  }
  c = static_cast<std::uint32_t>(wide);
  while (size--) c = _mm_crc32_u8(c, *p++);
  return c;
}

// Asked once at start-up. A static initialiser that runs earlier sees false and takes the tables,
// with the same result.
const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

std::uint32_t crc32c_update_portable(std::uint32_t c, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& t = kTables.t;
  while (size >= 8) {
    const std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                  std::uint32_t(p[3]) << 24);
    // The state only overlaps the first four bytes. Byte 0 has seven bytes after it and so uses
    // t[7]; byte 7 uses t[0].
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size--) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

void Crc32c::update(const void* data, std::size_t size) {
#if defined(__x86_64__)
  if (kHaveSse42) {
    state_ = update_sse42(state_, static_cast<const unsigned char*>(data), size);
    return;
  }
#endif
  state_ = crc32c_update_portable(state_, data, size);
}

std::uint32_t crc32c(const void* data, std::size_t size) {
  Crc32c c;
  c.update(data, size);
  return c.value();
}

// Four bytes make six digits and two pads; the sixth digit carries the last two bits, shifted up
// by four. The value 1 gives "AAAAAQ==".
std::string crc32c_base64(std::uint32_t v) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::string out;
  out += kAlphabet[b[0] >> 2];
  out += kAlphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
  out += kAlphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
  out += kAlphabet[b[2] & 63];
  out += kAlphabet[b[3] >> 2];
  out += kAlphabet[(b[3] & 3) << 4];
  out += "==";
  return out;
}

}  // namespace orvo::checksum
