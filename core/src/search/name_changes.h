#pragma once
// The name changes that a committed write hands to the in-memory name index.
// The store builds one batch per transaction and sends it only after the
// commit, so nothing from a rolled-back transaction reaches the index.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::search {

// One object row that was inserted, or given a new name or folder.
struct AddedName {
  std::string name;  // the last path component as stored, without a trailing '/'
  std::int64_t id = 0;   // objects.id
  std::int64_t dir = 0;  // dirs.id of its folder
};

// One transaction's changes to a namespace's names. A rename or move is its id
// in `removed` and an addition with the same id, in the same batch.
struct NameChanges {
  std::vector<AddedName> added;
  std::vector<std::int64_t> removed;  // object ids deleted, renamed or moved

  bool empty() const { return added.empty() && removed.empty(); }
};

// Applies the batch to the namespace's name index, or queues it while the
// index loads; drops it when the namespace has no index in memory. Never
// fails. Called on the database writer thread right after a commit; it may
// wait there until queries running on that namespace end.
void apply_changes(std::int64_t namespace_id, NameChanges changes);

}  // namespace orvo::search
