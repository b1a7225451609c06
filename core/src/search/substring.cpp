#include "search/substring.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvo::search {

namespace {

// How common a byte is in object names, higher is commoner: digits, the
// commonest lower-case letters and separators first. Only the order matters.
int commonness(unsigned char c) {
  if (c >= '0' && c <= '9') return 90;
  if (c >= 'a' && c <= 'z') {
    static const char by_freq[] = "etaoinsrhldcumfpgwybvkxjqz";
    for (int i = 0; by_freq[i] != 0; ++i)
      if (by_freq[i] == static_cast<char>(c)) return 80 - i;
    return 50;
  }
  if (c == '.' || c == '_' || c == '-' || c == ' ' || c == '/') return 85;
  if (c >= 0x80 && c < 0xC0) return 70;  // continuation bytes of every non-ASCII letter
  if (c >= 0x80) return 40;
  return 30;
}

const char* plain(const std::string& needle, const char* begin, const char* end) {
  if (needle.size() > static_cast<std::size_t>(end - begin)) return nullptr;
  if (needle.size() == 1) return static_cast<const char*>(std::memchr(begin, needle[0], static_cast<std::size_t>(end - begin)));
  return static_cast<const char*>(memmem(begin, static_cast<std::size_t>(end - begin), needle.data(), needle.size()));
}

}  // namespace

struct FinderImpl {
  static const char* find_plain(const SubstringFinder& f, const char* begin, const char* end) {
    return plain(f.needle_, begin, end);
  }

#if defined(__x86_64__)
  static const char* find_sse2(const SubstringFinder& f, const char* begin, const char* end) {
    const std::string& needle = f.needle_;
    const std::size_t n = needle.size();
    if (n < 2) return plain(needle, begin, end);
    const std::size_t i1 = f.first_;
    const std::size_t i2 = f.second_;
    const __m128i b1 = _mm_set1_epi8(needle[i1]);
    const __m128i b2 = _mm_set1_epi8(needle[i2]);
    const char* p = begin;
    for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 16); p += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i1));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i2));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b1), _mm_cmpeq_epi8(b, b2))));
      while (mask != 0) {
        const int bit = __builtin_ctz(mask);
        if (std::memcmp(p + bit, needle.data(), n) == 0) return p + bit;
        mask &= mask - 1;
      }
    }
    return plain(needle, p, end);
  }

  __attribute__((target("avx2"))) static const char* find_avx2(const SubstringFinder& f, const char* begin,
                                                              const char* end) {
    const std::string& needle = f.needle_;
    const std::size_t n = needle.size();
    if (n < 2) return plain(needle, begin, end);
    const std::size_t i1 = f.first_;
    const std::size_t i2 = f.second_;
    const __m256i b1 = _mm256_set1_epi8(needle[i1]);
    const __m256i b2 = _mm256_set1_epi8(needle[i2]);
    const char* p = begin;
    for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 32); p += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i1));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i2));
      unsigned mask = static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, b1), _mm256_cmpeq_epi8(b, b2))));
      while (mask != 0) {
        const int bit = __builtin_ctz(mask);
        if (std::memcmp(p + bit, needle.data(), n) == 0) return p + bit;
        mask &= mask - 1;
      }
    }
    return find_sse2(f, p, end);
  }
#endif
};

SubstringFinder::SubstringFinder(std::string_view needle) : needle_(needle), impl_(FinderImpl::find_plain) {
  // The two rarest bytes at distinct positions; between equals, the second is
  // the one farthest from the first (adjacent bytes tend to come together).
  if (needle_.size() >= 2) {
    auto rank = [&](std::size_t i) { return commonness(static_cast<unsigned char>(needle_[i])); };
    std::size_t a = 0;
    for (std::size_t i = 1; i < needle_.size(); ++i)
      if (rank(i) < rank(a)) a = i;
    std::size_t b = a == 0 ? 1 : 0;
    auto dist = [&](std::size_t i) { return i > a ? i - a : a - i; };
    for (std::size_t i = 0; i < needle_.size(); ++i)
      if (i != a && (rank(i) < rank(b) || (rank(i) == rank(b) && dist(i) > dist(b)))) b = i;
    first_ = std::min(a, b);
    second_ = std::max(a, b);
  }
#if defined(__x86_64__)
  impl_ = __builtin_cpu_supports("avx2") ? FinderImpl::find_avx2 : FinderImpl::find_sse2;
#endif
}

const char* SubstringFinder::find(const char* begin, const char* end) const {
  if (needle_.empty()) return begin;
  return impl_(*this, begin, end);
}

}  // namespace orvo::search
