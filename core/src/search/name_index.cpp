#include "search/name_index.h"

#include <algorithm>

#include "search/fold.h"

namespace orvo::search {

void NameIndex::push(std::int64_t id, std::uint32_t dir, std::string_view folded) {
  if (names.size() > 0xFFFFFFFFull) return;
  offsets.push_back(static_cast<std::uint32_t>(names.size()));
  names.insert(names.end(), folded.begin(), folded.end());
  names.push_back('\0');
  ids.push_back(id);
  dirs.push_back(dir);
}

void NameIndex::apply_batch(NameChanges batch) {
  for (std::int64_t id : batch.removed) removed.insert(id);
  for (AddedName& add : batch.added) {
    if (removed.erase(add.id) > 0) std::replace(ids.begin(), ids.end(), add.id, std::int64_t{0});
    if (dir_fits(add.dir)) push(add.id, static_cast<std::uint32_t>(add.dir), lowercase_query(add.name));
  }
}

}  // namespace orvo::search
