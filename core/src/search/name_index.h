#pragma once
// The folded names of one namespace, packed for scanning: one byte buffer of
// NUL-terminated names and three parallel arrays. Entries are only appended;
// one dies by its id entering `removed` or being overwritten with 0, and only
// a reload compacts.

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "search/name_changes.h"

namespace orvo::search {

struct NameIndex {
  std::vector<char> names;              // folded name + NUL per entry
  std::vector<std::uint32_t> offsets;   // start of each entry's name in `names`
  std::vector<std::int64_t> ids;        // object id; 0 marks a dead entry
  std::vector<std::uint32_t> dirs;      // folder id
  std::unordered_set<std::int64_t> removed;  // ids whose entries no longer match

  std::size_t size() const { return ids.size(); }

  // Appends one entry while `names` still fits 32-bit offsets; dropped beyond.
  void push(std::int64_t id, std::uint32_t dir, std::string_view folded);
  // Folds `name` and appends it (ASCII names are folded in place, without a
  // temporary string).
  void push_name(std::int64_t id, std::uint32_t dir, std::string_view name);
  // Removals into `removed`, then each addition; a re-added id kills its
  // older entries (a rename or move).
  void apply_batch(NameChanges batch);
};

// Folder ids live in 32 bits in the index; rows beyond that stay unsearchable.
inline bool dir_fits(std::int64_t dir) { return dir >= 0 && dir <= 0xFFFFFFFFLL; }

}  // namespace orvo::search
