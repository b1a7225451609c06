#pragma once
// The search panel, shown over the browser's content row while search mode
// is on: the search box with "搜索范围" and "关闭搜索", the status line
// "search-status" and the virtual list of results "search-results". Result
// rows are painted for the visible range only, so they are no widgets:
// `result_rect` finds row i ("search:{i}" in the Parts' naming). The panel
// keeps no search state; `refresh` redraws it from the browser.

#include <QString>
#include <QtGlobal>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/commands.h"
#include "browser/menus.h"
#include "browser/search.h"
#include "browser/search_state.h"
#include "framework/entity.h"

namespace orvo::ui {
class ListState;
class ListView;
}  // namespace orvo::ui

namespace orvo::browser {
class Browser;
}

namespace orvo::browser::search {

inline constexpr std::string_view kScopeButton = "搜索范围";
inline constexpr std::string_view kCloseButton = "关闭搜索";
inline constexpr std::string_view kWholeBucket = "整个桶";
inline constexpr std::string_view kCurrentFolder = "当前目录";
inline constexpr float kResultHeight = 40;

// "{scope} · {total} 个结果{ · 搜索中…} · 索引{完整 | 部分 / 建立中}".
std::string status_line(bool in_folder, std::uint64_t total, bool searching, bool index_complete);
// The line for the search shown.
std::string status_line(const SearchState& search, bool index_complete);

// What one result row shows. `emphasis` is the matched part of the name in
// UTF-16 positions [first, second), none when the query is not found as
// displayed (a name whose folded form differs in length included).
struct ResultRow {
  std::size_t index = 0;
  QString name;
  std::optional<std::pair<int, int>> emphasis;
  QString path;
  bool selected = false;
};
// What the result rows are drawn from: the search alone.
struct ResultSource {
  explicit ResultSource(const Browser& browser);
  const SearchState& search;
};
// The rows of the visible indexes [start, end); indexes past the results
// are skipped.
std::vector<ResultRow> result_rows(ResultSource source, std::size_t start, std::size_t end);

// The panel's bindings.
// Opens result `index` (nothing past the results): a folder is entered, a
// file selected in its folder; search mode ends.
void on_result_click(Searcher searcher, std::size_t index);
// Whether a double click of event time `timestamp` is the second click of
// the click that last opened a result: it belongs to that result, and the
// rows the panel uncovered must not take it. Asked once per click.
bool takes_second_click(quint64 timestamp);
// The entry menu of result `index` at a point of the window, without key
// hints; the file list's selection and the results cursor stay as they are.
void on_result_right_mouse_down(const SearchState& search, menus::MenuParts menu, std::size_t index, float x, float y);
// Flips the scope and searches again.
void on_scope_click(Browser& browser);
void on_close_click(Searcher searcher);

class SearchPanel : public QWidget {
  Q_OBJECT
 public:
  // `search_box` is the view of the browser's search input; the panel
  // holds it while it lives.
  SearchPanel(ui::Handle<Browser> browser, QWidget* search_box, QWidget* parent);
  ~SearchPanel() override;

  // Reads the browser again: status, result count, scroll request, rows.
  void refresh(SearchState& search, bool index_complete);
  ui::ListView* results() const { return list_; }
  // Row `index` in results()' coordinates while it is laid out.
  std::optional<QRect> result_rect(std::size_t index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paint_row(QPainter& painter, std::size_t index, const QRectF& bounds);

  ui::Handle<Browser> browser_;
  std::shared_ptr<ui::ListState> state_;
  ui::ListView* list_ = nullptr;
  QWidget* status_ = nullptr;
  const void* shown_results_ = nullptr;
  std::optional<std::size_t> hover_;
  std::optional<std::size_t> pressed_;
  std::optional<std::size_t> announced_cursor_;
};

}  // namespace orvo::browser::search
