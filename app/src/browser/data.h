#pragma once
// The browser's data: the listing load (row cache, index listing, live
// listing, write-back), the visible order, the folder sizes and the
// fire-and-forget index writers. Every function here runs on the UI thread
// unless it says otherwise.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser.h"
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

// Recomputes `visible` from the rows, filter, sort, folder sizes and the
// ".orvo" flag: at once below 20,000 rows, else in the background, where a
// result that a newer request overtook is dropped.
void apply_view(Browser& browser);

// At or above kInlineOrderRows, a batch is merged only into at most this
// many places; a bucket lists in key order, so a batch of a name order
// takes one or two (folders first).
inline constexpr std::size_t kMergeRunsAtMost = 16;

// A batch of a growing listing: merged into the order shown while that is
// current and, from kInlineOrderRows rows on, the batch lands in at most
// kMergeRunsAtMost places (cursor and anchor move with their rows); else
// all rows ordered again as by apply_view.
void add_batch(Browser& browser, const std::vector<RowHandle>& batch);

// The complete listing of `folder`, cached, becomes the rows. When it holds
// exactly the rows shown, the order shown stays and true is returned; else
// as by apply_view.
bool take_complete(Browser& browser, const std::string& folder, SharedRows complete);

// Selects the row `history.pending_reveal` names once it is visible and asks the
// view to bring it into view.
void apply_pending_selection(Browser& browser);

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

// `old` with the folder rows' size texts made from `sizes`; any thread.
SharedRows rows_with_sizes(const RowList& old, const FolderSizeMap& sizes, bool exact);

// Row building; any thread.
SharedRows rows_from_cached(std::vector<Entry> entries);
std::vector<RowHandle> rows_from_live(std::vector<Entry> entries);

// The rest of a load's feed after Listed, its write-back included, on the
// core runtime; nobody needs to wait for it (tests may). A failed
// write-back is logged as a warning.
runtime::JobReply<void> write_back(std::shared_ptr<objects::FolderFeed> feed);

// The index marked stale on the core runtime; nobody needs to wait for it
// (tests may); it says nothing of a failure.
runtime::JobReply<void> lower_indexed_at(objects::Namespace ns);
// After the browser changed objects itself: the index time goes back six
// hours, so the index counts as stale. Nothing without a database or
// namespace.
void mark_index_stale(Browser& browser);

}  // namespace orvo::browser::data
