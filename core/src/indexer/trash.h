#pragma once
// The index run's upkeep of the agents' in-bucket trash: trash folders are
// kept out of the index, and expired trash objects are collected while the
// bucket is listed and deleted once the run has finished.
//
// Only objects under the trash folder of a configured agent mount are ever
// deleted: a ".tavik-trash" component elsewhere in a bucket the user merely
// browses is someone else's data.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry.h"

namespace orvo::indexer {

inline constexpr std::chrono::seconds kTrashRetention{2'592'000};
inline constexpr std::size_t kMaxTrashCandidates = 1000;

// Whether the key's first ".tavik-trash" component is followed by a stamp
// (Unix milliseconds) older than `retention` before `now_ms`.
bool trash_entry_expired(std::string_view key, std::chrono::seconds retention, std::int64_t now_ms);
// The same against the wall clock; a clock before 1970 expires nothing.
bool trash_entry_expired(std::string_view key, std::chrono::seconds retention);

// Whether any "/"-separated component of `path` is ".tavik-trash".
bool in_trash_folder(std::string_view path);

// Namespaces whose storage refused a trash deletion; kept until exit.
bool trash_upkeep_denied(std::int64_t namespace_id);
void deny_trash_upkeep(std::int64_t namespace_id);

// The trash candidates of one run.
class TrashPass {
 public:
  // `folders`: the trash folders of the agent mounts on this storage; `collect` false when the storage
  // cannot delete or the namespace is denied.
  TrashPass(std::vector<std::string> folders, bool collect) : folders_(std::move(folders)), collect_(collect) {}

  // Collects the page's expired trash objects (while fewer than 1000 are
  // held), then drops every entry inside a trash folder, keeping the order.
  void filter_page(std::vector<Entry>& entries, std::int64_t now_ms);

  const std::vector<std::string>& candidates() const { return candidates_; }
  std::vector<std::string> take_candidates() { return std::move(candidates_); }

 private:
  bool expired_mount_trash(std::string_view path, std::int64_t now_ms) const;

  std::vector<std::string> folders_;
  bool collect_;
  std::vector<std::string> candidates_;
};

}  // namespace orvo::indexer
