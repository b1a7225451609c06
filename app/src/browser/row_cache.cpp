/*
 * Keeps the row total and the use stamps in step with the map. A hit or an insert takes the next
 * counter value as its stamp, and eviction scans for the smallest one.
 */
#include "browser/row_cache.h"

#include <utility>

namespace orvo::browser {

std::optional<SharedRows> RowCache::get(const std::string& folder) {
  auto it = entries_.find(folder);
  if (it == entries_.end()) return std::nullopt;
  it->second.stamp = ++access_counter_;
  return it->second.rows;
}

void RowCache::insert(const std::string& folder, SharedRows rows) {
  // The old entry must go first: emplace keeps an existing key, so the new rows would be counted
  // but not stored.
  remove(folder);
  const std::uint64_t n = rows ? rows->size() : 0;
  total_rows_ += n;
  entries_.emplace(folder, Entry{++access_counter_, std::move(rows)});
  // With a limit of 10, adding 5 rows to a folder of 6 makes 11, so the older folder goes and 5
  // remain.
  while (total_rows_ > row_limit && entries_.size() >= 2) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == folder) continue;
      if (oldest == entries_.end() || it->second.stamp < oldest->second.stamp) oldest = it;
    }
    if (oldest == entries_.end()) break;
    total_rows_ -= oldest->second.rows ? oldest->second.rows->size() : 0;
    entries_.erase(oldest);
  }
}

void RowCache::remove(const std::string& folder) {
  auto it = entries_.find(folder);
  if (it == entries_.end()) return;
  total_rows_ -= it->second.rows ? it->second.rows->size() : 0;
  entries_.erase(it);
}

void RowCache::clear() {
  entries_.clear();
  total_rows_ = 0;
}

}  // namespace orvo::browser
