#pragma once
// What the browser's views share of their layout: the window they are
// shown in, the panes shown, the width the workspace gives, the scale and
// the list font, type-ahead's prefix, and the requests the views take (the
// row to bring into view, the focus wanted). The name caches are the
// view's own (browser/view/labels.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

namespace orvo::browser {

enum class ViewMode : std::uint8_t { List = 0, Tiles = 1 };
// Which of the browser's own inputs should hold the keyboard focus; the
// view moves the window's focus there when it draws.
enum class FocusTarget : std::uint8_t { List = 0, Filter = 1, Search = 2, NameEditor = 3 };

struct ViewLayout {
  ViewMode mode = ViewMode::List;
  // The window the browser was last shown in: the name editor's events are
  // then handled, and prompts opened, only while it exists.
  QPointer<QWidget> window;
  bool window_bound = false;
  bool inspector_open = false;
  bool transfers_open = false;
  float width = 800;
  float toolbar_inset = 0;
  float ui_scale = 1;
  QString text_font = QStringLiteral("WenQuanYi Micro Hei");
  std::string type_ahead;
  std::optional<std::chrono::steady_clock::time_point> type_ahead_at;
  // The list item to bring into view; the view takes and clears it.
  std::optional<std::size_t> list_scroll;
  FocusTarget focus = FocusTarget::List;
};

}  // namespace orvo::browser
