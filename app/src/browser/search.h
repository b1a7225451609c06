#pragma once
// The browser's search mode and its file-name search runs.
//
// A run waits out a 150 ms debounce on the UI timers, makes sure the
// namespace's name index is loaded (one load per namespace at a time: a run
// that finds one in flight waits for it), reads the folder scope when it
// searches the current folder, matches off the UI thread, resolves the best
// hits through the database reader and builds their rows off the UI thread.
// It changes the browser only while `search_generation` is the one it
// started under, so a newer run, or leaving search mode, makes it stale at
// any stage. Everything here is called on the UI thread inside an update of
// the browser.

#include <chrono>
#include <cstddef>
#include <string_view>

#include "browser/browser.h"
#include "browser/navigation.h"
#include "browser/weak_parts.h"
#include "search/hits.h"
#include "text_input/text_input.h"

namespace orvo::browser {

inline constexpr std::string_view kIndexNotReady = "索引尚未就绪";
inline constexpr std::string_view kSearchIndexReadFailed = "搜索索引读取失败：";
inline constexpr std::string_view kSearchFailed = "搜索失败：";
inline constexpr std::chrono::milliseconds kSearchDebounce{150};
// How long a closed search keeps the connection's name index loaded.
inline constexpr std::chrono::seconds kIndexRelease{300};

// What the search reads and changes: navigation's parts (the search, the
// folder searched in, the folder model's filter of sync data, the focus,
// the host for the status line and redraws, and where a result opens), the
// connection's index, and the weak handle a run returns through after the
// debounce, the index load and the match, as the index release does.
struct Searcher : Navigator {
  explicit Searcher(Browser& browser);
  const std::optional<db::Database>& database;
  const std::optional<std::int64_t>& namespace_id;
  WeakParts<Searcher> weak;
};

// Enters search mode (again): the search box takes the focus and its text
// is searched at once.
void open_search(Searcher searcher);
// Leaves search mode; 300 s later the name index is released unless search
// mode was entered again meanwhile. Box text and results stay.
void close_search(Searcher searcher);
// Leaves search mode and shows result `index`: a folder is opened, a file
// is selected in its folder. Nothing past the results.
void open_search_result(Searcher searcher, std::size_t index);

namespace search {

// Makes every run in flight stale and, in search mode, starts a new one.
void start_search(Searcher searcher);
// The search box: a change searches its text, a submit opens the result
// under the cursor (the first without one), a cancel leaves search mode.
void on_search_input_event(Searcher searcher, text_input::TextInputEvent event);
// Rows of resolved hits in their order; any thread.
SharedRows hits_to_rows(std::vector<orvo::search::SearchRow> hits);

}  // namespace search
}  // namespace orvo::browser
