#pragma once
// Moving a browser from folder to folder and keeping its selection: the
// current folder with a back and a forward history, reveals of a path,
// opening rows, and the selection's three parts (selected rows, cursor,
// anchor). Positions are indices into `visible`; the selection holds row
// indices. Everything runs on the UI thread inside an update of the browser
// and finishes before it returns; only a navigation starts work elsewhere
// (the listing load, through the host). Out-of-range positions and empty
// stacks are ignored.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "browser/browser.h"
#include "browser/preview_hooks.h"

namespace orvo::browser {

// What navigation reads and changes: the folder shown and its history, the
// two models, the search (whose cursor moves in search mode), the layout
// (the item to bring into view) and the host, which loads folders, closes
// what belongs to the folder left and hands files to the preview.
struct Navigator {
  explicit Navigator(Browser& browser);
  Navigator(std::string& folder, History& history, FolderModel& folder_model, SelectionModel& selection,
            SearchState& search, ViewLayout& layout, BrowserHost& host);
  std::string& folder;
  History& history;
  FolderModel& folder_model;
  SelectionModel& selection;
  SearchState& search;
  ViewLayout& layout;
  BrowserHost& host;
};

// The one selected entry when exactly one is selected and it is a file.
std::optional<Entry> single_selected_file(const SelectionModel& selection);

// Makes `path` the current folder and loads it; nothing when it is the
// current folder already. With `push_history` the folder left goes on the
// back stack and the forward stack is emptied.
void navigate_to(Navigator nav, std::string path, bool push_history);
// One step back (forward false) or forward.
void go_history(Navigator nav, bool forward);
// A path ending in "/" opens that folder; any other opens its parent and
// selects it once listed (at once when that folder is shown already).
void reveal(Navigator nav, std::string path);
// Selects the row of `key` (a file, or a folder ending in "/") in the shown
// folder and brings it into view: at once when it is listed, else when a
// later listing or batch brings it. Leaving the folder forgets it.
void reveal_when_listed(Navigator nav, std::string key);
// Enters a folder row; a file row becomes the only selection and is
// handed to the preview.
void open_row(Navigator nav, std::size_t position);
// A plain click selects one row and moves the anchor there; `extend`
// selects from the anchor to `position`; `toggle` keeps the rest and flips
// the row.
void select_index(Navigator nav, std::size_t position, bool extend, bool toggle);
// The cursor one down (or one up), or the search cursor in search mode,
// brought into view.
void select_next(Navigator nav, bool extend);
void select_prev(Navigator nav, bool extend);
// The cursor to the first (or last) item; with `extend` the selection
// runs from the anchor to it. In search mode the search cursor moves.
void select_edge(Navigator nav, bool last, bool extend);
// The cursor `page` items down (or up), kept within the items; without a
// cursor, down lands on the page's last item and up on the first.
void select_page(Navigator nav, bool down, bool extend, std::size_t page);
// Every visible row; cursor and anchor stay.
void select_all(Navigator nav);

}  // namespace orvo::browser
