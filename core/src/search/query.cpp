/*
 * Answers a name query by scanning the packed buffer for the folded needle. run_query holds the
 * slot's shared lock while match_parallel cuts the buffer into chunks, lets TBB workers run
 * match_chunk on them and joins their heaps in pairs; the surviving hits are then sorted best
 * first and reduced to ids. Hits refer to names by offset, so they mean something only while that
 * lock is held. A stale search number ends the run without a result. match_range is separate and
 * works on a single displayed name.
 */
#include "search/query.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <compare>
#include <cstring>
#include <limits>
#include <shared_mutex>

#include "search/fold.h"
#include "search/registry.h"
#include "search/substring.h"

namespace orvo::search {

namespace {

std::string_view name_of(const char* names, const SearchHit& h) { return {names + h.name_start, h.name_length}; }

// Compares against max - b because a + b itself could wrap before the test.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

constexpr std::size_t kPrefetchAhead = 64;

bool stale(std::uint64_t search_number) { return SEARCH_SEQUENCE.load() != search_number; }

// Chunk bounds: about kChunkBytes each, always ending at a name's NUL or at
// the end of the buffer.
std::vector<std::pair<std::size_t, std::size_t>> cut_chunks(const std::vector<char>& names) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  const std::size_t len = names.size();
  std::size_t start = 0;
  while (start < len) {
    std::size_t end = std::min(start + kChunkBytes, len);
    // A cut inside a name moves to just past its NUL, so no name is split between workers: with a
    // name from 65530 whose NUL is at 65540, the chunk ends at 65541 and the next one starts
    // there.
    if (end < len && names[end - 1] != '\0') {
      const void* nul = std::memchr(names.data() + end, '\0', len - end);
      end = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - names.data()) + 1 : len;
    }
    chunks.emplace_back(start, end);
    start = end;
  }
  return chunks;
}

// UTF-8 continuation bytes have the form 10xxxxxx; an offset on one would split a character. The
// end of the text counts as a boundary.
bool on_boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// Finds `q` in the folded text but returns offsets for the displayed one, so callers must pass two
// texts of equal byte length. Only the first occurrence is tried.
std::optional<std::pair<std::size_t, std::size_t>> range_in(std::string_view display, std::string_view folded,
                                                            std::string_view q) {
  const std::size_t i = folded.find(q);
  if (i == std::string_view::npos) return std::nullopt;
  if (!on_boundary(display, i) || !on_boundary(display, i + q.size())) return std::nullopt;
  return std::pair{i, i + q.size()};
}

}  // namespace

// Scores in tiers: whole name 1.0, name without its last extension 0.95, prefix 0.9, and elsewhere
// between 0.5 and 0.8, higher the earlier the match. For "report", "report.txt" gets 0.95,
// "reports.txt" 0.9, and "my-report.txt" (position 3 of 13) 0.5 + 0.3 * 10/13, about 0.73.
float score_name(std::string_view name, std::string_view query, std::size_t position) {
  if (name == query) return 1.0f;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.substr(0, dot) == query) return 0.95f;
  if (name.starts_with(query)) return 0.9f;
  const float pos = static_cast<float>(position);
  const float len = static_cast<float>(std::max<std::size_t>(name.size(), 1));
  return 0.5f + 0.3f * (1.0f - pos / len);
}

// A lower score ranks later, then the bytewise greater name, then the larger id. The id settles
// equal names in different folders, so the order does not depend on which worker saw a hit first.
bool compare_hits(const char* names, const SearchHit& a, const SearchHit& b) {
  const auto by_score = std::strong_order(a.score, b.score);
  if (by_score != 0) return by_score < 0;
  const std::string_view na = name_of(names, a);
  const std::string_view nb = name_of(names, b);
  // string_view compares as unsigned bytes (char_traits<char> uses memcmp).
  const int by_name = na.compare(nb);
  if (by_name != 0) return by_name > 0;
  return a.id > b.id;
}

// Keeps the best kMaxHits in a binary heap whose root is the worst hit kept. While there is room,
// a new hit sifts up; afterwards one comparison with the root rejects most weak candidates.
void push_hit(HitHeap& heap, const char* names, const SearchHit& hit) {
  if (heap.size() < kMaxHits) {
    heap.push_back(hit);
    std::size_t i = heap.size() - 1;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!compare_hits(names, heap[i], heap[parent])) break;
      std::swap(heap[i], heap[parent]);
      i = parent;
    }
    return;
  }
  // Full heap: the new hit must beat the root, whose place it takes before sinking to its level.
  if (!compare_hits(names, heap[0], hit)) return;
  heap[0] = hit;
  std::size_t i = 0;
  for (;;) {
    const std::size_t left = 2 * i + 1;
    const std::size_t right = left + 1;
    if (left >= heap.size()) break;
    std::size_t child = left;
    // The worse child moves up, which keeps the worst hit on top.
    if (right < heap.size() && compare_hits(names, heap[right], heap[left])) child = right;
    if (!compare_hits(names, heap[child], heap[i])) break;
    std::swap(heap[child], heap[i]);
    i = child;
  }
}

// Needs a non-empty needle without NUL, since a match across a NUL would span two names and be
// credited to the first. Staleness is tested once per chunk, so a chunk already begun is finished.
void match_chunk(const NameIndex& index, std::size_t start, std::size_t end, std::string_view needle,
                 const ScopeMask* scope, std::uint64_t search_number, std::atomic<bool>& cancel, ChunkResult& into) {
  if (cancel.load(std::memory_order_relaxed)) return;
  if (stale(search_number)) {
    // Lets the remaining chunks return on the cheap flag test above.
    cancel.store(true);
    return;
  }
  const SubstringFinder finder(needle);
  const char* names = index.names.data();
  const std::size_t total_len = index.names.size();
  const auto& offsets = index.offsets;
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t e = npos;  // entry of the previous hit
  std::size_t p = start;
  while (end - p >= needle.size()) {
    const char* found = finder.find(names + p, names + end);
    if (found == nullptr) break;
    const std::size_t k = static_cast<std::size_t>(found - names);
    // Offsets have 32 bits, and the last name may run past them; a larger position would wrap when
    // cast to the key.
    if (k > 0xFFFFFFFFull) break;
    // The entry holding k: the last one whose offset is at most k. Hits come
    // in order, so gallop forward from the previous entry and bisect the last
    // step; a scan with many hits stays in cache instead of bisecting all of
    // `offsets` for each.
    const auto key = static_cast<std::uint32_t>(k);
    // The first hit bisects all of `offsets`. The -1 cannot underflow, because the first entry
    // starts at offset 0.
    if (e == npos) {
      e = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), key) - offsets.begin()) - 1;
    } else {
      // offsets[lo] stays at or below the key throughout. Going from entry 10 to entry 20, lo
      // moves to 11, 13 and 17, the probe at 25 fails, and the bisection covers 17 to 24.
      std::size_t lo = e;
      std::size_t step = 1;
      while (lo + step < offsets.size() && offsets[lo + step] <= key) {
        lo += step;
        step *= 2;
      }
      const std::size_t hi = std::min(lo + step, offsets.size());
      e = static_cast<std::size_t>(std::upper_bound(offsets.begin() + static_cast<std::ptrdiff_t>(lo),
                                                    offsets.begin() + static_cast<std::ptrdiff_t>(hi), key) -
                                   offsets.begin()) -
          1;
    }
    const std::size_t name_start = offsets[e];
    const std::size_t name_end = e + 1 < offsets.size() ? offsets[e + 1] : total_len;
    // Resuming at the next name counts a name once however often it contains the needle, and
    // leaves the first occurrence to set the score.
    p = name_end;
    // Dense matches walk `ids` and `dirs` forward in irregular steps that the
    // hardware prefetcher misses; ask for the lines a little ahead.
    if (e + kPrefetchAhead < offsets.size()) {
      __builtin_prefetch(index.ids.data() + e + kPrefetchAhead);
      __builtin_prefetch(index.dirs.data() + e + kPrefetchAhead);
    }
    const std::int64_t id = index.ids[e];
    const std::uint32_t dir = index.dirs[e];
    // The NUL is not part of the name.
    const std::size_t name_len = name_end - name_start - 1;
    // Dead, removed and out-of-scope entries are dropped before scoring and do not enter the
    // total. A null scope means the whole namespace.
    const bool skip = id == 0 || (!index.removed.empty() && index.removed.contains(id)) ||
                      (scope != nullptr && (dir >= scope->size() || (*scope)[dir] == 0)) || name_len == 0;
    if (!skip) {
      const std::string_view name(names + name_start, name_len);
      const float score = score_name(name, needle, k - name_start);
      // Counted before the heap decides, so the total can exceed the 500 ids returned.
      into.count = add_saturating(into.count, 1);
      if (name_len <= 0xFFFFFFFFull)
        push_hit(into.heap, names,
                 SearchHit{id, score, static_cast<std::uint32_t>(name_start), static_cast<std::uint32_t>(name_len)});
    }
    // Keeps the unsigned `end - p` in the loop condition from wrapping.
    if (p >= end) break;
  }
}

std::optional<NameMatches> match_parallel(const NameIndex& index, std::string_view query, const ScopeMask* scope,
                                          std::uint64_t search_number) {
  const std::string needle = strip_nul(lowercase_query(query));
  // An empty needle gives an empty result with total 0, not every name.
  if (needle.empty()) return NameMatches{};
  if (stale(search_number)) return std::nullopt;
  const auto chunks = cut_chunks(index.names);
  std::atomic<bool> cancel{false};

  // Each worker folds its run of chunks into one heap of its own; joins keep
  // chunk order.
  struct Body {
    const NameIndex& index;
    const std::vector<std::pair<std::size_t, std::size_t>>& chunks;
    std::string_view needle;
    const ScopeMask* scope;
    std::uint64_t search_number;
    std::atomic<bool>& cancel;
    ChunkResult result;

    // A split body starts with an empty result; join adds it to the left one later, so copying the
    // result here would count hits twice.
    Body(const Body& other, tbb::split)
        : index(other.index), chunks(other.chunks), needle(other.needle), scope(other.scope),
          search_number(other.search_number), cancel(other.cancel) {}
    Body(const NameIndex& ix, const std::vector<std::pair<std::size_t, std::size_t>>& c, std::string_view n,
         const ScopeMask* s, std::uint64_t sn, std::atomic<bool>& cf)
        : index(ix), chunks(c), needle(n), scope(s), search_number(sn), cancel(cf) {}

    // TBB may call this several times on one body, so results accumulate and the heap is reserved
    // only on the first call.
    void operator()(const tbb::blocked_range<std::size_t>& r) {
      if (result.heap.capacity() == 0) result.heap.reserve(kMaxHits);
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        match_chunk(index, chunks[i].first, chunks[i].second, needle, scope, search_number, cancel, result);
    }
    // Merging trimmed heaps loses nothing: a hit among the best 500 overall is also among the best
    // 500 of its own part.
    void join(Body& right) {
      result.count = add_saturating(result.count, right.result.count);
      for (const SearchHit& h : right.result.heap) push_hit(result.heap, index.names.data(), h);
    }
  };

  Body body(index, chunks, needle, scope, search_number, cancel);
  if (!chunks.empty()) tbb::parallel_reduce(tbb::blocked_range<std::size_t>(0, chunks.size(), 1), body);
  // A cancelled run has skipped chunks, so its partial hits and count are discarded.
  if (cancel.load() || stale(search_number)) return std::nullopt;

  HitHeap hits = std::move(body.result.heap);
  const char* names = index.names.data();
  // The arguments are swapped because compare_hits is true for the worse hit; this puts the best
  // first.
  std::stable_sort(hits.begin(), hits.end(),
                   [names](const SearchHit& a, const SearchHit& b) { return compare_hits(names, b, a); });
  NameMatches out;
  out.total = body.result.count;
  out.ids.reserve(hits.size());
  for (const SearchHit& h : hits) out.ids.push_back(h.id);
  return out;
}

QueryOutcome run_query(std::int64_t namespace_id, std::string_view query, const ScopeMask* scope,
                       std::uint64_t search_number) {
  QueryOutcome out;
  auto slot = index_of(namespace_id);
  if (!slot) return out;
  // Held through the whole match: a batch or reload could otherwise reallocate or replace the
  // buffer being scanned.
  std::shared_lock lock(slot->lock);
  if (!slot->ready) return out;
  auto matches = match_parallel(slot->index, query, scope, search_number);
  if (!matches) {
    out.kind = QueryOutcome::Kind::Superseded;
    return out;
  }
  out.kind = QueryOutcome::Kind::Matches;
  out.matches = std::move(*matches);
  return out;
}

// Tries a case-only fold first, then the fold that the query went through. Either is used only if
// it keeps the byte length, since its offsets are applied to the displayed name; otherwise the
// result is nullopt.
std::optional<std::pair<std::size_t, std::size_t>> match_range(std::string_view display_name, std::string_view query) {
  const std::string q = strip_nul(lowercase_query(query));
  if (q.empty()) return std::nullopt;
  const std::string lower = fold_case_only(display_name);
  if (lower.size() == display_name.size())
    if (auto r = range_in(display_name, lower, q)) return r;
  const std::string folded = lowercase_query(display_name);
  if (folded.size() != display_name.size()) return std::nullopt;
  return range_in(display_name, folded, q);
}

}  // namespace orvo::search
