#include "browser/navigation.h"

#include <algorithm>
#include <utility>

#include "browser/data.h"

namespace orvo::browser {

void navigate_to(Browser& b, std::string path, bool push_history) {
  if (path == b.folder) return;
  if (push_history) {
    b.history.back.push_back(b.folder);
    b.history.forward.clear();
  }
  b.folder = std::move(path);
  b.selection_model.clear();
  b.properties_panel.entry.reset();
  b.properties_panel.text = nullptr;
  b.name_editor.edit.reset();
  b.context_menu.reset();
  // A reveal waits for a row of the folder it was asked in.
  b.history.pending_reveal.reset();
  b.layout.list_scroll = 0;
  data::load_listing(b);
}

void go_history(Browser& b, bool forward) {
  auto& from = forward ? b.history.forward : b.history.back;
  auto& to = forward ? b.history.back : b.history.forward;
  if (from.empty()) return;
  std::string target = std::move(from.back());
  from.pop_back();
  to.push_back(b.folder);
  navigate_to(b, std::move(target), false);
}

void reveal(Browser& b, std::string path) {
  const bool folder = path.empty() || path.back() == '/';
  std::string target = folder ? path : model::parent_prefix(path);
  if (target != b.folder) navigate_to(b, std::move(target), true);
  if (folder) {
    b.history.pending_reveal.reset();
    return;
  }
  reveal_when_listed(b, std::move(path));
}

void reveal_when_listed(Browser& b, std::string key) {
  b.history.pending_reveal = std::move(key);
  data::apply_pending_selection(b);
  b.notify();
}

void open_row(Browser& b, std::size_t position) {
  const Row* row = b.visible_row(position);
  if (row == nullptr) return;
  Entry entry = row->entry;
  if (entry.is_dir) {
    navigate_to(b, std::move(entry.path), true);
    return;
  }
  b.selection_model.select_only(*b.folder_model.visible, position);
  b.update_selection_summary();
  b.notify();
  if (auto& activate = preview_hooks().activate_entry) activate(b, entry);
}

void select_index(Browser& b, std::size_t p, bool extend, bool toggle) {
  if (!b.folder_model.visible || !b.selection_model.select(*b.folder_model.visible, p, extend, toggle)) return;
  b.update_selection_summary();
  b.notify();
}

namespace {

// One step from `at` (0 without one), kept within `count` positions.
std::size_t step(std::optional<std::size_t> at, std::size_t count, bool down) {
  if (!at) return 0;
  if (!down) return *at == 0 ? 0 : *at - 1;
  return std::min(*at + 1, std::max<std::size_t>(count, 1) - 1);
}

// The cursor at `next`, brought into view; in search mode the search
// cursor. The scroll is asked for even when nothing could be selected there
// (a stale cursor); the view ignores a position past its items.
void move_to(Browser& b, std::size_t next, bool extend) {
  if (b.search.mode) {
    b.search.cursor = next;
    b.search.scroll = next;
    b.notify();
    return;
  }
  select_index(b, next, extend, false);
  b.layout.list_scroll = next;
  b.notify();
}

std::optional<std::size_t> cursor_of(const Browser& b) { return b.search.mode ? b.search.cursor : b.selection_model.cursor; }

std::size_t item_count(const Browser& b) {
  if (b.search.mode) return b.search.results ? b.search.results->size() : 0;
  return b.folder_model.visible ? b.folder_model.visible->size() : 0;
}

}  // namespace

void select_next(Browser& b, bool extend) { move_to(b, step(cursor_of(b), item_count(b), true), extend); }

void select_prev(Browser& b, bool extend) { move_to(b, step(cursor_of(b), item_count(b), false), extend); }

void select_edge(Browser& b, bool last, bool extend) {
  const std::size_t n = item_count(b);
  if (n == 0) return;
  move_to(b, last ? n - 1 : 0, extend);
}

void select_page(Browser& b, bool down, bool extend, std::size_t page) {
  const std::size_t n = item_count(b);
  if (n == 0) return;
  page = std::max<std::size_t>(page, 1);
  const std::optional<std::size_t> at = cursor_of(b);
  std::size_t next = 0;
  if (!at) {
    next = down ? std::min(page, n) - 1 : 0;
  } else if (down) {
    next = std::min(*at + page, n - 1);
  } else {
    next = *at > page ? *at - page : 0;
  }
  move_to(b, next, extend);
}

void select_all(Browser& b) {
  b.selection_model.select_all(b.folder_model.visible ? *b.folder_model.visible : VisibleList());
  b.update_selection_summary();
  b.notify();
}

std::optional<Entry> single_selected_file(const Browser& b) {
  const auto& selected = b.selection_model.entries;
  if (!selected || selected->size() != 1 || selected->front().is_dir) return std::nullopt;
  return selected->front();
}

}  // namespace orvo::browser
