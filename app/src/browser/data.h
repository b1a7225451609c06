#pragma once
// The browser's data: the listing load (row cache, index listing, live
// listing, write-back: browser/load_task.h), the visible order and the
// folder sizes (the folder model's: browser/folder_model.h) as the browser
// asks for them, and the fire-and-forget index writers. Every function here
// runs on the UI thread unless it says otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser.h"
#include "browser/load_task.h"
#include "browser/work.h"
#include "objects/feed.h"
#include "runtime/run_on_core.h"
#include "store/totals.h"

namespace orvo::browser::data {

inline constexpr std::string_view kLogTarget = "orvo_next::browser::data";

// Starts a load of `folder`, cancelling the running one: the cached rows (or
// none) at once, then the index listing while nothing is shown, then the
// live listing, growing an empty view batch by batch or replacing the shown
// rows once at its end. A complete listing is written back and cached.
void load_listing(Browser& browser);

// The attach task, detached: waits for the metadata database (up to 5 s),
// finds or creates the namespace of `storage_identity`, gives both to the
// browser and its indexer (which starts the status read) and loads the
// folder again. No database: the browser lists live only, for its life; a
// failed lookup shows "索引不可用：" with the error.
void attach_index(ui::WeakHandle<Browser> browser, std::string storage_identity);

// What the order, the batches and the cache of complete listings change:
// the folder model and the listing state, not the browser around them.
struct ListedRows {
  explicit ListedRows(Browser& browser);
  FolderModel& folder_model;
  Listing& listing;
};

// The folder model's reorder (browser/folder_model.h): at once below
// 20,000 rows, else in the background.
void apply_view(ListedRows rows);

// The folder model's, named here too for the callers of the order above.
using browser::kMergeRunsAtMost;

// The folder model's add_batch; cursor and anchor move with their rows.
void add_batch(ListedRows rows, const std::vector<RowHandle>& batch);

// The complete listing of `folder`, cached, becomes the rows, as by the
// folder model's take_complete.
bool take_complete(ListedRows rows, const std::string& folder, SharedRows complete);

// Reads the folder totals of the listed subfolders and of the folder itself
// from the index, and rewrites the folder rows' size texts.
void load_folder_sizes(Browser& browser);

// Applies a folder-totals answer: the flags, the folder's own totals, the
// map, the folder rows' size texts (exact, or "约 " while the index cannot
// vouch for them), then the order. `rewritten` and `sizes`, when given, are
// the current rows with those texts and the answer's map, made off the UI
// thread.
void apply_folder_sizes(Browser& browser, const store::FolderTotalsReport& answer, SharedRows rewritten = nullptr,
                        SharedFolderSizes sizes = nullptr);

// The folder model's rewrite of the size texts; any thread.
using browser::rows_with_sizes;

// The index marked stale on the core runtime; nobody needs to wait for it
// (tests may); it says nothing of a failure.
runtime::JobReply<void> lower_indexed_at(objects::Namespace ns);
// The namespace an index mark goes to, none before the index is attached.
struct IndexedNamespace {
  explicit IndexedNamespace(const Browser& browser);
  explicit IndexedNamespace(const Work& work);
  std::optional<objects::Namespace> ns;
};
// After the browser changed objects itself: the index time goes back six
// hours, so the index counts as stale. Nothing without a database or
// namespace.
void mark_index_stale(const IndexedNamespace& index);

// After a change the browser made itself: the row cache is emptied, the
// index marked stale and the folder reloaded. The status is the caller's.
struct Reload {
  explicit Reload(Browser& browser);
  Listing& listing;
  IndexedNamespace index;
  BrowserHost& host;
};
void reload_changed(Reload& reload);

}  // namespace orvo::browser::data
