/*
 * Appends folded names to the packed buffer and keeps the arrays parallel; a batch goes through
 * the same append after its removals are noted.
 */
#include "search/name_index.h"

#include <algorithm>

#include "search/fold.h"

namespace orvo::search {

void NameIndex::push(std::int64_t id, std::uint32_t dir, std::string_view folded) {
  // Tests where the name starts, so the last one may run past 4 GiB; returning before the first
  // push_back keeps the arrays equally long.
  if (names.size() > 0xFFFFFFFFull) return;
  offsets.push_back(static_cast<std::uint32_t>(names.size()));
  names.insert(names.end(), folded.begin(), folded.end());
  names.push_back('\0');
  ids.push_back(id);
  dirs.push_back(dir);
}

void NameIndex::push_name(std::int64_t id, std::uint32_t dir, std::string_view name) {
  const bool ascii =
      std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    push(id, dir, lowercase_query(name));
    return;
  }
  const std::size_t start = names.size();
  push(id, dir, name);
  if (names.size() == start) return;  // past the size limit
  for (std::size_t i = start; i + 1 < names.size(); ++i)
    if (names[i] >= 'A' && names[i] <= 'Z') names[i] = static_cast<char>(names[i] - 'A' + 'a');
}

void NameIndex::apply_batch(NameChanges batch) {
  for (std::int64_t id : batch.removed) removed.insert(id);
  for (AddedName& add : batch.added) {
    // Old entries are zeroed before the append, or the new one would die too. Taking the id out of
    // `removed` lets it match again.
    if (removed.erase(add.id) > 0) std::replace(ids.begin(), ids.end(), add.id, std::int64_t{0});
    if (dir_fits(add.dir)) push_name(add.id, static_cast<std::uint32_t>(add.dir), add.name);
  }
}

}  // namespace orvo::search
