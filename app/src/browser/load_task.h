#pragma once
// One listing load of a browser over the folder's feed, as a chain of UI
// tasks: one step per feed item (the stored rows, each live batch, the
// end), then the write-back, left to run on its own. The browser holds the
// only one (`load_task`); dropping it cancels the step under way and stops
// the live listing. Each step's result is applied on the UI thread only
// while the browser lives and this load's generation is still the
// browser's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "error/error.h"
#include "objects/feed.h"

namespace orvo::browser::data {

class LoadTask {
 public:
  LoadTask(Browser& browser, std::uint64_t generation);
  LoadTask(const LoadTask&) = delete;
  LoadTask& operator=(const LoadTask&) = delete;
  void start();
  bool ended() const { return ended_; }

 private:
  // A feed item made ready for the UI thread.
  struct Step {
    enum class Kind : std::uint8_t { Stored, Batch, Listed, Failed };
    Kind kind = Kind::Failed;
    SharedRows stored;
    std::int64_t listed_at = 0;
    std::vector<RowHandle> rows;
    std::optional<CoreError> error;
  };

  // Valid while the task runs: the browser owns the task.
  Browser& browser_;
  std::uint64_t generation_;
  std::string folder_;
  bool indexed_;

  ui::UiTask step_;
  std::shared_ptr<objects::FolderFeed> feed_;
  std::vector<RowHandle> accumulated_;
  bool had_rows_ = false;
  bool ended_ = false;
  std::optional<CoreError> error_;

  bool current() const { return browser_.listing.generation == generation_; }
  void next_step();
  void take(Step step);
  void finish();
};

}  // namespace orvo::browser::data
