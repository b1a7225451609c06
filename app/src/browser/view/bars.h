#pragma once
// The bands around the browser's file list: the toolbar, the breadcrumb,
// the column header, the status bar, and the divider before the preview
// pane. Each builds its children from the browser's fields when the view
// asks; their clicks go to the controller.

#include <QWidget>
#include <string>
#include <vector>

#include "browser/view/layout.h"
#include "browser/view/look.h"
#include "framework/entity.h"
#include "theme/theme.h"

class QHBoxLayout;

namespace orvo::browser {
class Browser;
}

namespace orvo::browser::view {

// A band of the column with a 1 px line at its top or bottom edge.
class Band : public QWidget {
 public:
  Band(const char* id, bool top, QWidget* parent);
  theme::Hsla border;

 protected:
  void paintEvent(QPaintEvent*) override;
  // Empties the band and gives it a new row: `height` high, the margins
  // and gap given, its line in `line`.
  QHBoxLayout* refill(float height, float left, float right, float gap, theme::Hsla line);

 private:
  bool top_;
};

// "browser-toolbar": the buttons, the window's drag strip "browser-drag"
// and the filter box, whose view lives as long as the browser view.
class Toolbar : public Band {
 public:
  Toolbar(ui::WeakHandle<Browser> browser, QWidget* filter_view, QWidget* parent);
  void build(const Look& look);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ui::WeakHandle<Browser> browser_;
  QWidget* filter_view_;
};

// "breadcrumb" with its crumbs "crumb:{n}"; rebuilt when the crumbs change.
class CrumbBar : public Band {
 public:
  CrumbBar(ui::WeakHandle<Browser> browser, QWidget* parent);
  // The crumbs of `folder` under the connection named `connection`.
  void build(const Look& look, const std::string& connection, const std::string& folder);
  // Builds anew on the next build (a new palette or scale).
  void forget() { built_.clear(); }

 private:
  ui::WeakHandle<Browser> browser_;
  std::vector<Crumb> built_;
};

// "file-header": the sort cells "sort:{n}" and the kind column's label.
class SortHeader : public Band {
 public:
  SortHeader(ui::WeakHandle<Browser> browser, QWidget* parent);
  void build(const Look& look);

 private:
  ui::WeakHandle<Browser> browser_;
};

// "browser-status": the summary and the index's state on the left, the
// status text and the cache's age on the right.
class StatusBar : public Band {
 public:
  explicit StatusBar(QWidget* parent);
  void show_status(const Browser& browser);
};

// "preview-divider": its press, the drag's moves and the release go to the
// preview pane's handlers. Qt gives a pressed widget the pointer until the
// release, so the moves and the release of a drag arrive here.
class Divider : public QWidget {
 public:
  Divider(ui::WeakHandle<Browser> browser, QWidget* parent);
  theme::Hsla line;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override { press(e, 1); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { press(e, 2); }
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  float window_x(QMouseEvent* e) const;
  void press(QMouseEvent* e, int clicks);
  ui::WeakHandle<Browser> browser_;
};

}  // namespace orvo::browser::view
