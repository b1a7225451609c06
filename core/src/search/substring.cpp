/*
 * Finds a needle by testing its first byte, last byte and one inner byte at many start positions
 * at once, then confirming candidates with memcmp. The constructor picks the inner byte and the
 * widest routine the processor supports, and find calls that routine through a pointer. Each
 * routine hands the stretch too short for its step to the next narrower one, ending in memchr or
 * memmem.
 */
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
  // The ranks follow the bytes' expected frequency: 'e' gets 80, 'z' 55, and whatever matches no
  // test, such as a capital, gets 30.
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
  // Checked first so that a needle longer than the buffer ends here.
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
    // For a two-byte needle rare_ is still 0, so this test repeats the first byte's; harmless,
    // merely redundant.
    const std::size_t mid = f.rare_;
    const __m128i b0 = _mm_set1_epi8(needle[0]);
    const __m128i bm = _mm_set1_epi8(needle[mid]);
    const __m128i bl = _mm_set1_epi8(needle[n - 1]);
    const char* p = begin;
    // The furthest load starts at p + n - 1 and reads 16 bytes, so this bound keeps it inside the
    // buffer. With n = 5 it takes 20 bytes, the last load covering p + 4 to p + 19.
    for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 16); p += 16) {
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i xm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + mid));
      const __m128i xl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
      const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(x0, b0), _mm_cmpeq_epi8(xm, bm)),
                                        _mm_cmpeq_epi8(xl, bl));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
      // Bits are taken from the lowest up, so the first confirmed hit is the leftmost. Clearing
      // the lowest set bit turns 1010 into 1000.
      while (mask != 0) {
        const int bit = __builtin_ctz(mask);
        if (std::memcmp(p + bit, needle.data(), n) == 0) return p + bit;
        mask &= mask - 1;
      }
    }
    // All starts before p have been ruled out, so a match that straddles the last step is still
    // found from here.
    return plain(needle, p, end);
  }

  __attribute__((target("avx2"))) static const char* find_avx2(const SubstringFinder& f, const char* begin,
                                                              const char* end) {
    const std::string& needle = f.needle_;
    const std::size_t n = needle.size();
    if (n < 2) return plain(needle, begin, end);
    const std::size_t mid = f.rare_;
    const __m256i b0 = _mm256_set1_epi8(needle[0]);
    const __m256i bm = _mm256_set1_epi8(needle[mid]);
    const __m256i bl = _mm256_set1_epi8(needle[n - 1]);
    const char* p = begin;
    // The same bound as in find_sse2, with 32-byte loads.
    for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 32); p += 32) {
      const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i xm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + mid));
      const __m256i xl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
      const __m256i hit = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x0, b0), _mm256_cmpeq_epi8(xm, bm)),
                                           _mm256_cmpeq_epi8(xl, bl));
      unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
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
  // Besides the ends, the rarest inner byte; with two bytes it is one of them.
  if (needle_.size() >= 3) {
    auto rank = [&](std::size_t i) { return commonness(static_cast<unsigned char>(needle_[i])); };
    // Equal ranks keep the earlier position. In "index" the inner bytes n, d and e rank 75, 70 and
    // 80, so rare_ becomes 2.
    rare_ = 1;
    for (std::size_t i = 2; i + 1 < needle_.size(); ++i)
      if (rank(i) < rank(rare_)) rare_ = i;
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
