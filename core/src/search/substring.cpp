#include "search/substring.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvo::search {

namespace {

const char* find_plain(const std::string& needle, const char* begin, const char* end) {
  if (needle.size() > static_cast<std::size_t>(end - begin)) return nullptr;
  if (needle.size() == 1) return static_cast<const char*>(std::memchr(begin, needle[0], static_cast<std::size_t>(end - begin)));
  return static_cast<const char*>(memmem(begin, static_cast<std::size_t>(end - begin), needle.data(), needle.size()));
}

#if defined(__x86_64__)
const char* find_sse2(const std::string& needle, const char* begin, const char* end) {
  const std::size_t n = needle.size();
  if (n < 2) return find_plain(needle, begin, end);
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[n - 1]);
  const char* p = begin;
  for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 16); p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(p + bit + 1, needle.data() + 1, n - 2) == 0) return p + bit;
      mask &= mask - 1;
    }
  }
  return find_plain(needle, p, end);
}

__attribute__((target("avx2"))) const char* find_avx2(const std::string& needle, const char* begin, const char* end) {
  const std::size_t n = needle.size();
  if (n < 2) return find_plain(needle, begin, end);
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[n - 1]);
  const char* p = begin;
  for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 32); p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
    unsigned mask = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(p + bit + 1, needle.data() + 1, n - 2) == 0) return p + bit;
      mask &= mask - 1;
    }
  }
  return find_sse2(needle, p, end);
}
#endif

}  // namespace

SubstringFinder::SubstringFinder(std::string_view needle) : needle_(needle), impl_(find_plain) {
#if defined(__x86_64__)
  impl_ = __builtin_cpu_supports("avx2") ? find_avx2 : find_sse2;
#endif
}

const char* SubstringFinder::find(const char* begin, const char* end) const {
  if (needle_.empty()) return begin;
  return impl_(needle_, begin, end);
}

}  // namespace orvo::search
