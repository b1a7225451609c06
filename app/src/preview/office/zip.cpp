#include "preview/office/zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "text/text.h"

namespace orvo::preview::office {
namespace {

constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kEocdWindow = 65557;  // the record and the longest comment
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool fits(std::span<const std::uint8_t> b, std::uint64_t at, std::uint64_t len) {
  return at <= b.size() && len <= b.size() - at;
}
bool signature(std::span<const std::uint8_t> b, std::size_t at, std::uint8_t third, std::uint8_t fourth) {
  return b[at] == 0x50 && b[at + 1] == 0x4B && b[at + 2] == third && b[at + 3] == fourth;
}

// Inflates `in` into `out` (sized by the caller); the size written, or
// nothing when the stream is broken or does not end within `out`. With no
// `out` the bytes are only counted, up to `limit`.
std::optional<std::uint64_t> inflate_into(std::span<const std::uint8_t> in, std::string* out, std::uint64_t limit) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  std::array<Bytef, 1 << 16> scratch;
  std::uint64_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    // One byte past the room tells a stream that ends exactly there from
    // one that goes on.
    const std::uint64_t room = (out ? out->size() : limit) - total;
    Bytef* dst = out && room > 0 ? reinterpret_cast<Bytef*>(out->data() + total) : scratch.data();
    const uInt give = static_cast<uInt>(out && room > 0 ? std::min<std::uint64_t>(room, 1u << 30)
                                                        : std::min<std::uint64_t>(room + 1, scratch.size()));
    z.next_out = dst;
    z.avail_out = give;
    rc = inflate(&z, Z_NO_FLUSH);
    total += give - z.avail_out;
    if (total > (out ? out->size() : limit)) {
      rc = Z_BUF_ERROR;  // it goes on past the room
      break;
    }
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return total;
}

// Raw DEFLATE into `out`, at most `limit` bytes; false when the stream is
// broken or inflates beyond the limit. The directory's size is trusted only
// as far as the limit: when it proves wrong the bytes are counted first, so
// memory never holds more than the entry.
bool inflate_raw(std::span<const std::uint8_t> in, std::uint64_t declared, std::uint64_t limit, std::string& out) {
  out.resize(static_cast<std::size_t>(std::min(declared, limit)));
  if (auto n = inflate_into(in, &out, limit)) {
    out.resize(static_cast<std::size_t>(*n));
    return true;
  }
  out.clear();
  out.shrink_to_fit();
  const auto n = inflate_into(in, nullptr, limit);
  if (!n) return false;
  out.resize(static_cast<std::size_t>(*n));
  return inflate_into(in, &out, limit) == n;
}

}  // namespace

std::optional<std::vector<ZipEntry>> read_zip(std::span<const std::uint8_t> b,
                                              const std::function<bool(std::string_view)>& wanted) {
  const std::size_t n = b.size();
  if (n < 4) return std::nullopt;
  std::optional<std::size_t> eocd;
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
  if (at == 0xFFFFFFFFu) return std::nullopt;

  std::vector<ZipEntry> out;
  std::uint64_t inflated = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!fits(b, at, kCentralSize) || !signature(b, at, 0x01, 0x02)) return std::nullopt;
    const std::uint32_t method = u16(b, at + 10);
    const std::uint64_t packed = u32(b, at + 20);
    const std::uint64_t declared = u32(b, at + 24);
    const std::uint32_t name_len = u16(b, at + 28);
    const std::uint32_t extra_len = u16(b, at + 30);
    const std::uint32_t comment_len = u16(b, at + 32);
    const std::uint64_t local = u32(b, at + 42);
    if (!fits(b, at + kCentralSize, name_len)) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(b.data() + at + kCentralSize), name_len);
    if (!text::valid_utf8(name)) return std::nullopt;
    at += kCentralSize + name_len + extra_len + comment_len;

    if (!wanted(name)) continue;
    if (!fits(b, local, kLocalSize) || !signature(b, local, 0x03, 0x04)) continue;
    const std::uint64_t start = local + kLocalSize + u16(b, local + 26) + u16(b, local + 28);
    if (!fits(b, start, packed)) continue;
    const auto data = b.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(packed));
    ZipEntry e{std::move(name), {}};
    if (method == 0) {
      e.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
    } else if (method == 8) {
      if (inflated >= kFileInflateLimit) continue;
      const std::uint64_t limit = std::min(kEntryInflateLimit, kFileInflateLimit - inflated);
      // An entry that says it is over the limit would be cut there anyway.
      if (declared > limit) continue;
      const bool ok = inflate_raw(data, declared, limit, e.data);
      inflated += e.data.size();
      if (!ok) continue;
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace orvo::preview::office
