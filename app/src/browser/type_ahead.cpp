/*
 * Turns typed text into a jump in the file list: the prefix and the time of its last key stay in
 * the browser's layout between presses, and each press extends them before the visible rows are
 * searched.
 */
#include "browser/type_ahead.h"

#include "browser/browser.h"
#include "browser/navigation.h"
#include "search/fold.h"
#include "text/text.h"

namespace orvo::browser {

bool types_ahead(std::string_view text, bool ctrl, bool alt, bool meta) {
  if (text.empty() || text == " " || ctrl || alt || meta) return false;
  // Ill-formed bytes are no characters, and so no controls either.
  return !text::has_control(text);
}

void grow_prefix(std::string& prefix, std::optional<TypeAheadTime>& last, std::string_view text, TypeAheadTime now) {
  // The difference is cut to whole milliseconds before the comparison, so a key 600.9 ms after the
  // last one still extends the prefix and one at 601 ms starts anew.
  if (!last || std::chrono::duration_cast<std::chrono::milliseconds>(now - *last) > kTypeAheadPause) prefix.clear();
  prefix += orvo::search::lowercase(text);
  last = now;
}

std::optional<std::size_t> first_match(const RowList& rows, const VisibleList& visible, std::string_view prefix) {
  for (std::size_t p = 0; p < visible.size(); ++p) {
    const std::uint32_t i = visible[p];
    if (i < rows.size() && rows[i].name_lower().starts_with(prefix)) return p;
  }
  return std::nullopt;
}

void type_ahead(Navigator n, std::string_view text, TypeAheadTime now) {
  // The prefix grows even when there are no rows or no match, so a mistyped key stays in it until
  // the pause has passed.
  grow_prefix(n.layout.type_ahead, n.layout.type_ahead_at, text, now);
  if (!n.folder_model.rows || !n.folder_model.visible) return;
  const std::optional<std::size_t> p = first_match(*n.folder_model.rows, *n.folder_model.visible, n.layout.type_ahead);
  if (!p) return;
  select_index(n, *p, false, false);
  n.layout.list_scroll = *p;
  n.host.redraw();
}

}  // namespace orvo::browser
