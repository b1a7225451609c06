#pragma once
// One listing load of a browser over the folder's feed, as a chain of UI
// tasks: one step per feed item (the stored rows, each live batch, the
// end), then the write-back, left to run on its own. The browser holds the
// only one (`listing.task`); dropping it cancels the step under way and
// stops the live listing. Each step's result is applied on the UI thread
// only while this load's generation is still the listing's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/background_fill.h"
#include "browser/folder_model.h"
#include "browser/history.h"
#include "browser/host.h"
#include "error/error.h"
#include "framework/task.h"
#include "objects/feed.h"
#include "runtime/run_on_core.h"

class QObject;

namespace orvo::browser::data {

// What a load reads and changes; all of it outlives the load, which its
// holder owns.
struct LoadParts {
  QObject& owner;  // bounds the load's steps
  FolderModel& folder_model;
  Listing& listing;
  Filler& filler;
  FillHost& fill;
  BrowserHost& host;
};

class LoadTask {
 public:
  // A load of `folder` for listing generation `generation`; with `indexed`
  // the namespace's database serves the stored rows and takes the
  // write-back.
  LoadTask(LoadParts parts, objects::Namespace ns, std::string folder, bool indexed, std::uint64_t generation);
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

  LoadParts parts_;
  std::uint64_t generation_;
  std::string folder_;
  bool indexed_;

  ui::UiTask step_;
  std::shared_ptr<objects::FolderFeed> feed_;
  std::vector<RowHandle> accumulated_;
  bool had_rows_ = false;
  bool ended_ = false;
  std::optional<CoreError> error_;

  bool current() const { return parts_.listing.generation == generation_; }
  bool has_rows() const;
  void next_step();
  void take(Step step);
  void finish();
};

// Row building; any thread.
SharedRows rows_from_cached(std::vector<Entry> entries);
std::vector<RowHandle> rows_from_live(std::vector<Entry> entries);

// The rest of a load's feed after Listed, its write-back included, on the
// core runtime; nobody needs to wait for it (tests may). A failed
// write-back is logged as a warning.
runtime::JobReply<void> write_back(std::shared_ptr<objects::FolderFeed> feed);

}  // namespace orvo::browser::data
