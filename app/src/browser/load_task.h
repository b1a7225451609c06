#pragma once
// One listing load of a browser, as a chain of UI tasks: the index read,
// then one step per live batch, then the write-back and the final update.
// The browser holds the only one (`load_task`); dropping it cancels the
// step under way and stops the live listing. Each step's result is applied
// on the UI thread only while the browser lives and this load's generation
// is still the browser's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "error/error.h"
#include "listing/live.h"

namespace orvo::browser::data {

class LoadTask {
 public:
  LoadTask(Browser& browser, std::uint64_t generation);
  LoadTask(const LoadTask&) = delete;
  LoadTask& operator=(const LoadTask&) = delete;
  void start();
  bool ended() const { return ended_; }

 private:
  struct Batch {
    std::optional<CoreError> error;
    std::vector<RowHandle> rows;
    bool end = false;
  };

  // Valid while the task runs: the browser owns the task.
  Browser& browser_;
  std::uint64_t generation_;
  std::string folder_;
  std::optional<std::int64_t> ns_;
  std::optional<db::Database> database_;
  storage::StorageClient client_;

  ui::UiTask step_;
  std::shared_ptr<listing::ListingReceiver> receiver_;
  std::vector<RowHandle> accumulated_;
  bool had_rows_ = false;
  bool ended_ = false;
  std::optional<CoreError> error_;

  bool current() const { return browser_.load_generation == generation_; }
  void start_live();
  void next_batch();
  void take_batch(Batch batch);
  void finish();
};

}  // namespace orvo::browser::data
