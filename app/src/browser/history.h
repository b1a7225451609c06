#pragma once
// The browser's history and its listing: the folders to go back and forward
// to, and the load of the folder shown (browser/data.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/row_cache.h"

namespace orvo::browser {

namespace data {
class LoadTask;
}

struct History {
  std::vector<std::string> back;
  std::vector<std::string> forward;
  // The entry to select and bring into view once the next listing shows it.
  std::optional<std::string> pending_reveal;
};

// The load under way and its state; the rows themselves are the folder
// model's (browser/folder_model.h).
struct Listing {
  RowCache cache;
  // The newest load's number; an older load's batches are dropped.
  std::uint64_t generation = 0;
  std::unique_ptr<data::LoadTask> task;
  bool loading = false;
  std::optional<std::int64_t> cached_at;
};

}  // namespace orvo::browser
