/*
 * Scans the namespace's index entry by entry under the slot's read lock, testing the cheap
 * conditions (live id, folder mask) before the substring search. Hits are collected with views
 * into the index's name buffer, sorted, and then reduced to ids and scores.
 */
#include "search/scope.h"

#include <algorithm>
#include <compare>
#include <shared_mutex>

#include "search/fold.h"
#include "search/registry.h"
#include "search/substring.h"
#include "text/text.h"

namespace orvo::search {

std::vector<ScoredId> find_in_scope(std::int64_t namespace_id, std::string_view query, const ScopeMask* mask) {
  struct Found {
    std::int64_t id;
    float score;
    std::string_view name;
  };
  std::vector<ScoredId> out;
  const std::string needle = strip_nul(lowercase_query(query));
  if (needle.empty()) return out;
  auto slot = index_of(namespace_id);
  if (!slot) return out;
  // Held until return, through the sort as well, because Found::name points into index.names. The
  // shared_ptr keeps the slot alive if the registry drops it meanwhile.
  std::shared_lock lock(slot->lock);
  if (!slot->ready) return out;
  const NameIndex& index = slot->index;
  const SubstringFinder finder(needle);
  std::vector<Found> found;
  const char* buf = index.names.data();
  for (std::size_t k = 0; k < index.size(); ++k) {
    const std::int64_t id = index.ids[k];
    if (id == 0 || index.removed.contains(id)) continue;
    if (mask != nullptr) {
      const std::uint32_t dir = index.dirs[k];
      // A folder number past the mask's end counts as outside the scope.
      if (dir >= mask->size() || (*mask)[dir] == 0) continue;
    }
    const std::size_t start = index.offsets[k];
    std::size_t end = k + 1 < index.size() ? index.offsets[k + 1] : index.names.size();
    if (end > start && buf[end - 1] == '\0') --end;  // the closing NUL
    const std::string_view name(buf + start, end - start);
    if (name.size() < needle.size() || !text::valid_utf8(name)) continue;
    const char* at = finder.find(name.data(), name.data() + name.size());
    if (at == nullptr) continue;
    found.push_back({id, score_name(name, needle, static_cast<std::size_t>(at - name.data())), name});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // strong_order is a total order even over NaN and signed zeros, so the comparator stays valid
    // for any score.
    const auto by_score = std::strong_order(b.score, a.score);
    if (by_score != 0) return by_score < 0;
    if (const int c = a.name.compare(b.name); c != 0) return c < 0;
    return a.id < b.id;
  });
  out.reserve(found.size());
  for (const Found& f : found) out.push_back({f.id, f.score});
  return out;
}

}  // namespace orvo::search
