#pragma once
// The change feed: once a second, while a window is open, the journal rows
// written since the last look (by the tool server, or by a restore from an
// agent's trash) are handed to the in-memory name indexes and reload every
// open browser whose shown folder they touch.
//
// The feed is one object, owned by the workspace; dropping it stops it,
// cancelling a pass in flight. A pass is one task on the core runtime (the
// database jobs and the name-index updates, one job in flight at a time)
// whose outcome the UI thread applies in one update. Rows are read a page
// at a time; the pages of one backlog are read one after the other in the
// same pass, each handed to the name indexes before the next is read, and
// the browsers they touch reload once when the pass ends. The next one-second wait
// starts when a pass has ended, so passes never overlap.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "changes/followed_browser.h"
#include "changes/keys.h"
#include "db/open.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "framework/timers.h"

namespace orvo::changes {

inline constexpr std::chrono::milliseconds kPassInterval{1000};
inline constexpr std::chrono::milliseconds kDatabaseWait{5000};

// One page of the journal, read and applied to the name indexes.
struct Page {
  std::int64_t last = 0;  // the last seen id after this page
  bool more = false;      // the page was full: read the next one now
  Touched touched;
};

class ChangeFeed : public QObject {
 public:
  ChangeFeed(BrowserList browsers, std::shared_ptr<const db::OpenSlot> slot,
             std::chrono::milliseconds db_wait);
  ~ChangeFeed() override;

  // The last journal id seen.
  std::int64_t last_seen() const { return last_; }

 private:
  void start();
  void arm();
  void pass();
  void read_page();
  void finish_page(std::optional<Page> page);
  void reload_browsers(const std::vector<Touched>& pages);

  BrowserList browsers_;
  std::shared_ptr<const db::OpenSlot> slot_;
  std::chrono::milliseconds db_wait_;
  std::int64_t last_ = 0;
  std::vector<Touched> touched_;  // one set a page of the pass under way
  ui::TimerHandle timer_;
  ui::UiTask task_;
};

// Starts the feed of the browsers `browsers` lists on the UI thread; the
// database comes from `slot` (the process's by default), waited for at most
// `db_wait` a time.
std::unique_ptr<ChangeFeed> follow_changes(BrowserList browsers,
                                           std::shared_ptr<const db::OpenSlot> slot = nullptr,
                                           std::chrono::milliseconds db_wait = kDatabaseWait);

// Whether a top-level widget is shown; without one the feed reads nothing.
bool window_open();

}  // namespace orvo::changes
