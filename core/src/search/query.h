#pragma once
// Name query: finds the live names of a namespace that contain a text, ranks
// them and keeps the best 500, matching 64 KiB chunks of the packed name
// buffer in parallel. A run gives up as soon as a newer search starts.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "search/name_index.h"

namespace orvo::search {

// The process-wide search number: a search run (and a first load) takes the
// next value; a run whose number is no longer current is stale.
inline std::atomic<std::uint64_t> SEARCH_SEQUENCE{0};

inline constexpr std::size_t kMaxHits = 500;
inline constexpr std::size_t kChunkBytes = 65536;

// Byte i is 1 when folder id i is in scope; ids at or past the end are not.
using ScopeMask = std::vector<std::uint8_t>;

struct SearchHit {
  std::int64_t id = 0;
  float score = 0;
  std::uint32_t name_start = 0;  // in the index's name buffer; never copied
  std::uint32_t name_length = 0;
};

// At most kMaxHits hits in heap order with the hit that ranks last on top.
using HitHeap = std::vector<SearchHit>;

struct ChunkResult {
  HitHeap heap;
  std::uint64_t count = 0;
};

struct NameMatches {
  std::vector<std::int64_t> ids;  // best first
  std::uint64_t total = 0;        // every live, in-scope name that matched
};

struct QueryOutcome {
  enum class Kind { NotReady, Superseded, Matches };
  Kind kind = Kind::NotReady;
  NameMatches matches;  // with Matches
};

QueryOutcome run_query(std::int64_t namespace_id, std::string_view query, const ScopeMask* scope,
                       std::uint64_t search_number);

// nullopt when the search number went stale.
std::optional<NameMatches> match_parallel(const NameIndex& index, std::string_view query, const ScopeMask* scope,
                                          std::uint64_t search_number);

// Matches the names in [start, end) (name boundaries) with the folded needle,
// adding to `into`.
void match_chunk(const NameIndex& index, std::size_t start, std::size_t end, std::string_view needle,
                 const ScopeMask* scope, std::uint64_t search_number, std::atomic<bool>& cancel, ChunkResult& into);

float score_name(std::string_view name, std::string_view query, std::size_t position);
// True when hit a ranks after hit b.
bool compare_hits(const char* names, const SearchHit& a, const SearchHit& b);
void push_hit(HitHeap& heap, const char* names, const SearchHit& hit);

// Byte range of the query in a name as displayed, for highlighting.
std::optional<std::pair<std::size_t, std::size_t>> match_range(std::string_view display_name, std::string_view query);

}  // namespace orvo::search
