#pragma once
// Rows of folders the browser listed before, so that going back to one shows
// it at once. Bounded by the number of rows it holds, not of folders; the
// least recently used folder goes first, and the folder just inserted never
// goes, so one folder larger than the bound stays cached alone.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "browser/model.h"

namespace orvo::browser {

class RowCache {
 public:
  static constexpr std::uint64_t kRowLimit = 2'000'000;

  // The folder's rows, marked as used now; nothing on a miss.
  std::optional<SharedRows> get(const std::string& folder);
  void insert(const std::string& folder, SharedRows rows);
  void remove(const std::string& folder);
  // Drops every folder; the use clock runs on.
  void clear();

  bool contains(const std::string& folder) const { return entries_.contains(folder); }
  std::size_t folders() const { return entries_.size(); }
  std::uint64_t total_rows() const { return total_rows_; }
  std::uint64_t access_counter() const { return access_counter_; }
  std::uint64_t row_limit = kRowLimit;

 private:
  struct Entry {
    std::uint64_t stamp = 0;
    SharedRows rows;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t total_rows_ = 0;
  std::uint64_t access_counter_ = 0;
};

}  // namespace orvo::browser
