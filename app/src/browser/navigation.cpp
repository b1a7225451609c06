/*
 * Changes the shown folder, its history and the selection for a browser. `Navigator` is passed by
 * value but holds references, so each copy works on the same browser state. Folder changes made
 * here go through `navigate_to`, whether they come from the history, a reveal or an opened folder
 * row. Keyboard moves work out a position from `cursor_of` and `item_count`, then hand it to
 * `move_to`, which picks the search cursor or the selection.
 */
#include "browser/navigation.h"

#include <algorithm>
#include <utility>

namespace orvo::browser {

Navigator::Navigator(Browser& browser)
    : Navigator(browser.folder, browser.history, browser.folder_model, browser.selection_model, browser.search,
                browser.layout, browser) {}

Navigator::Navigator(std::string& folder, History& history, FolderModel& folder_model, SelectionModel& selection,
                     SearchState& search, ViewLayout& layout, BrowserHost& host)
    : folder(folder),
      history(history),
      folder_model(folder_model),
      selection(selection),
      search(search),
      layout(layout),
      host(host) {}

namespace {

// Empty lists stand in for rows or a visible order not there yet, so the summary can be updated
// before a listing arrives.
void summarize(Navigator n) {
  const FolderModel& m = n.folder_model;
  n.selection.update_summary(m.rows ? *m.rows : RowList(), m.visible ? *m.visible : VisibleList());
}

}  // namespace

void navigate_to(Navigator n, std::string path, bool push_history) {
  // Also keeps a repeated request from adding the folder to its own history or clearing the
  // selection.
  if (path == n.folder) return;
  if (push_history) {
    n.history.back.push_back(n.folder);
    // With back [a], folder b and forward [c], opening d gives back [a, b] and an empty forward
    // stack.
    n.history.forward.clear();
  }
  n.folder = std::move(path);
  n.selection.clear();
  n.host.close_overlays();
  // A reveal waits for a row of the folder it was asked in.
  n.history.pending_reveal.reset();
  n.layout.list_scroll = 0;
  n.host.load_listing();
}

void go_history(Navigator n, bool forward) {
  auto& from = forward ? n.history.forward : n.history.back;
  auto& to = forward ? n.history.back : n.history.forward;
  if (from.empty()) return;
  // Taken off its stack before the current folder goes on the other. With back [a, b] and folder
  // c, a step back shows b and leaves back [a], forward [c]. `navigate_to` then gets false, as
  // true would push c again and clear the forward stack.
  std::string target = std::move(from.back());
  from.pop_back();
  to.push_back(n.folder);
  navigate_to(n, std::move(target), false);
}

void reveal(Navigator n, std::string path) {
  const bool folder = path.empty() || path.back() == '/';
  std::string target = folder ? path : model::parent_prefix(path);
  // Must come before the reveal is stored, because `navigate_to` resets `pending_reveal`.
  if (target != n.folder) navigate_to(n, std::move(target), true);
  if (folder) {
    n.history.pending_reveal.reset();
    return;
  }
  reveal_when_listed(n, std::move(path));
}

void reveal_when_listed(Navigator n, std::string key) {
  n.history.pending_reveal = std::move(key);
  // When the row is not found, the key stays in `pending_reveal` for a later listing.
  if (auto p = n.selection.select_path(n.folder_model, *n.history.pending_reveal)) {
    n.layout.list_scroll = *p;
    summarize(n);
    n.history.pending_reveal.reset();
  }
  n.host.redraw();
}

void open_row(Navigator n, std::size_t position) {
  const Row* row = n.folder_model.visible_row(position);
  if (row == nullptr) return;
  // A copy, because the shared row is const while the path is moved out below.
  Entry entry = row->entry;
  if (entry.is_dir) {
    navigate_to(n, std::move(entry.path), true);
    return;
  }
  n.selection.select_only(*n.folder_model.visible, position);
  summarize(n);
  n.host.redraw();
  n.host.open_entry(entry);
}

void select_index(Navigator n, std::size_t p, bool extend, bool toggle) {
  if (!n.folder_model.visible || !n.selection.select(*n.folder_model.visible, p, extend, toggle)) return;
  summarize(n);
  n.host.redraw();
}

namespace {

// One step from `at` (0 without one), kept within `count` positions.
std::size_t step(std::optional<std::size_t> at, std::size_t count, bool down) {
  // Without a cursor both directions start at the first item. The inner max keeps `count - 1` from
  // wrapping when there are no items; with 5 items, a step down from 4 stays at 4.
  if (!at) return 0;
  if (!down) return *at == 0 ? 0 : *at - 1;
  return std::min(*at + 1, std::max<std::size_t>(count, 1) - 1);
}

// The cursor at `next`, brought into view; in search mode the search
// cursor. The scroll is asked for even when nothing could be selected there
// (a stale cursor); the view ignores a position past its items.
void move_to(Navigator n, std::size_t next, bool extend) {
  if (n.search.mode) {
    n.search.cursor = next;
    n.search.scroll = next;
    n.host.redraw();
    return;
  }
  select_index(n, next, extend, false);
  n.layout.list_scroll = next;
  n.host.redraw();
}

std::optional<std::size_t> cursor_of(Navigator n) { return n.search.mode ? n.search.cursor : n.selection.cursor; }

// Must choose its list by the same flag as `cursor_of`, or a cursor would be limited by the other
// list's length.
std::size_t item_count(Navigator n) {
  if (n.search.mode) return n.search.results ? n.search.results->size() : 0;
  return n.folder_model.visible ? n.folder_model.visible->size() : 0;
}

}  // namespace

void select_next(Navigator n, bool extend) { move_to(n, step(cursor_of(n), item_count(n), true), extend); }

void select_prev(Navigator n, bool extend) { move_to(n, step(cursor_of(n), item_count(n), false), extend); }

void select_edge(Navigator n, bool last, bool extend) {
  const std::size_t count = item_count(n);
  // An empty list has no last item, and `count - 1` would wrap.
  if (count == 0) return;
  move_to(n, last ? count - 1 : 0, extend);
}

void select_page(Navigator n, bool down, bool extend, std::size_t page) {
  const std::size_t count = item_count(n);
  if (count == 0) return;
  page = std::max<std::size_t>(page, 1);
  const std::optional<std::size_t> at = cursor_of(n);
  std::size_t next = 0;
  if (!at) {
    // With a page of 10 and 4 items this gives 3, the last item.
    next = down ? std::min(page, count) - 1 : 0;
  } else if (down) {
    next = std::min(*at + page, count - 1);
  } else {
    // Compared before subtracting, since the values are unsigned: from 3 with a page of 10 the
    // result is 0.
    next = *at > page ? *at - page : 0;
  }
  move_to(n, next, extend);
}

void select_all(Navigator n) {
  n.selection.select_all(n.folder_model.visible ? *n.folder_model.visible : VisibleList());
  summarize(n);
  n.host.redraw();
}

std::optional<Entry> single_selected_file(const SelectionModel& selection) {
  const auto& selected = selection.entries;
  if (!selected || selected->size() != 1 || selected->front().is_dir) return std::nullopt;
  return selected->front();
}

}  // namespace orvo::browser
