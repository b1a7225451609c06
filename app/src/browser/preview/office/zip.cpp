/*
 * Reads chosen entries of a ZIP archive held in memory into strings. read_zip finds the end record
 * by searching backwards, follows it to the central directory and walks that record by record,
 * going to an entry's local header only when the caller's filter wants its name. A damaged
 * directory fails the whole read, while an entry that cannot be located or unpacked is left out of
 * the result. Inflated output is bounded per entry and across the archive.
 */
#include "browser/preview/office/zip.h"

#include <zlib.h>

#include <algorithm>

#include "text/text.h"

namespace orvo::browser::preview::office {
namespace {

constexpr std::size_t kEocdSize = 22;
// 22 bytes of record plus a comment of up to 65535 bytes, whose length is a 16-bit field.
constexpr std::size_t kEocdWindow = 65557;  // the record and the longest comment
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

// Little-endian, so the bytes 34 12 give 0x1234. Neither reader checks bounds: callers establish
// the range with fits first.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool fits(std::span<const std::uint8_t> b, std::uint64_t at, std::uint64_t len) {
  // Subtracting instead of adding at + len keeps huge values from wrapping. With 100 bytes and at
  // = 90, a len of 10 fits and 11 does not.
  return at <= b.size() && len <= b.size() - at;
}
bool signature(std::span<const std::uint8_t> b, std::size_t at, std::uint8_t third, std::uint8_t fourth) {
  return b[at] == 0x50 && b[at + 1] == 0x4B && b[at + 2] == third && b[at + 3] == fourth;
}

// Raw DEFLATE into `out`, at most `limit` bytes; false when the stream is
// broken, ends early or would exceed the limit.
bool inflate_raw(std::span<const std::uint8_t> in, std::uint64_t limit, std::string& out) {
  z_stream z{};
  // Negative window bits tell zlib to expect bare DEFLATE data with no zlib header or checksum, as
  // ZIP stores it.
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t used = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (used == out.size()) {
      if (out.size() >= limit) break;
      // At least doubles the buffer: 1000 packed bytes start with 65536 bytes of room, then
      // 131072, until limit caps it.
      const std::uint64_t grow = std::max<std::uint64_t>(out.size(), std::max<std::size_t>(in.size() * 2, 1 << 16));
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() + grow, limit)));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    used += before - z.avail_out;
    // Room was left but no progress was made, so the stream is truncated; looping on would never
    // end.
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  out.resize(used);
  return rc == Z_STREAM_END;
}

}  // namespace

std::optional<std::vector<ZipEntry>> read_zip(std::span<const std::uint8_t> b,
                                              const std::function<bool(std::string_view)>& wanted) {
  const std::size_t n = b.size();
  if (n < 4) return std::nullopt;
  std::optional<std::size_t> eocd;
  // At most n - 4, so the downward scan meets this bound and stops before the unsigned position
  // can wrap below zero.
  const std::size_t lowest = n - std::min(n, kEocdWindow);
  for (std::size_t at = n - 4;; --at) {
    if (signature(b, at, 0x05, 0x06)) {
      eocd = at;
      break;
    }
    if (at == lowest) break;
  }
  if (!eocd || !fits(b, *eocd, kEocdSize)) return std::nullopt;
  const std::uint32_t count = u16(b, *eocd + 10);
  std::uint64_t at = u32(b, *eocd + 16);
  // This value marks a Zip64 archive, whose real offset is kept in another record that is not read
  // here.
  if (at == 0xFFFFFFFFu) return std::nullopt;

  std::vector<ZipEntry> out;
  std::uint64_t inflated = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!fits(b, at, kCentralSize) || !signature(b, at, 0x01, 0x02)) return std::nullopt;
    const std::uint32_t method = u16(b, at + 10);
    // The size comes from the central directory because a local header may hold zero when the
    // sizes were written after the data.
    const std::uint64_t packed = u32(b, at + 20);
    const std::uint32_t name_len = u16(b, at + 28);
    const std::uint32_t extra_len = u16(b, at + 30);
    const std::uint32_t comment_len = u16(b, at + 32);
    const std::uint64_t local = u32(b, at + 42);
    if (!fits(b, at + kCentralSize, name_len)) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(b.data() + at + kCentralSize), name_len);
    if (!text::valid_utf8(name)) return std::nullopt;
    // Advanced before any of the skips below, so each continue lands on the next record.
    at += kCentralSize + name_len + extra_len + comment_len;

    if (!wanted(name)) continue;
    if (!fits(b, local, kLocalSize) || !signature(b, local, 0x03, 0x04)) continue;
    // The local header's own name and extra lengths are used, since its extra field can differ
    // from the central one.
    const std::uint64_t start = local + kLocalSize + u16(b, local + 26) + u16(b, local + 28);
    if (!fits(b, start, packed)) continue;
    const auto data = b.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(packed));
    ZipEntry e{std::move(name), {}};
    if (method == 0) {
      e.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
    } else if (method == 8) {
      if (inflated >= kFileInflateLimit) continue;
      const std::uint64_t limit = std::min(kEntryInflateLimit, kFileInflateLimit - inflated);
      const bool ok = inflate_raw(data, limit, e.data);
      // Output of a failed entry counts too, so broken streams also use up the archive's budget.
      inflated += e.data.size();
      if (!ok) continue;
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace orvo::browser::preview::office
