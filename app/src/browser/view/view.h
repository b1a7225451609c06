#pragma once
// The browser view: the widget tree of one Browser, redrawn whenever the
// model notifies. A column of the toolbar "browser-toolbar", the breadcrumb
// "breadcrumb" with its crumbs "crumb:{n}", the content row (the file area
// "file-space" with the column header of the list layout and the virtual
// list "file-list"; with the preview pane open, "preview-divider" and
// "preview-pane"), the transfers strip "transfers-strip" when open, and the
// status bar "browser-status".
//
// Rows and tiles are painted, not widgets: `element_rect` finds a painted
// element ("file:{r}", "name:{r}", r being the row index) in the list's
// coordinates. In tiles the list is a TileList, which shows assistive tools
// every tile rather than every grid row. The root "browser" declares the
// key context "Browser" and takes the keyboard focus for the list; what its
// actions, clicks, drops and typed keys do is the controller's
// (browser/controller.h). The view holds its browser strongly; its handlers
// reach it through weak handles.

#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/connect.h"
#include "browser/controller.h"
#include "browser/view/bars.h"
#include "browser/view/drag.h"
#include "browser/view/labels.h"
#include "browser/view/layout.h"
#include "browser/view/list_input.h"

namespace orvo::ui {
class ListView;
class ListState;
}  // namespace orvo::ui

namespace orvo::browser::search {
class Overlays;
}

namespace orvo::browser::view {

class BrowserView : public QWidget {
  Q_OBJECT
 public:
  explicit BrowserView(ui::Handle<Browser> browser, QWidget* parent = nullptr);
  ~BrowserView() override;

  const ui::Handle<Browser>& browser() const { return browser_; }
  // Draws from the browser's fields (the model's observer calls it).
  void render();
  ui::ListView* file_list() const { return list_; }
  const LayoutNumbers& layout() const { return layout_; }
  // A painted element's rectangle in file_list()'s coordinates while shown.
  std::optional<QRect> element_rect(std::string_view id) const;
  // The search panel, the cards, the menu and the toast over the view.
  search::Overlays* overlays() const { return overlays_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Hit = controller::ItemHit;

  void attach_listeners();
  controller::InputContext input_context() const;
  void bind_window();
  void build_list();
  void apply_theme();
  std::optional<Hit> hit(QPointF pos) const;

  ui::Handle<Browser> browser_;
  ui::Subscription followed_;
  ui::Subscription observed_;
  LayoutNumbers layout_;
  ViewMode built_mode_{};
  theme::Hsla built_background_;
  float built_scale_ = 0;
  float built_inset_ = -1;
  FocusTarget applied_focus_ = FocusTarget::List;
  std::optional<bool> rendered_light_;
  std::uint64_t announced_selection_ = 0;
  std::optional<std::size_t> announced_cursor_;
  std::unique_ptr<ListInput> list_input_;
  NameCaches names_;

  Toolbar* toolbar_ = nullptr;
  CrumbBar* crumb_bar_ = nullptr;
  SortHeader* header_ = nullptr;
  QWidget* file_space_ = nullptr;
  QWidget* list_box_ = nullptr;
  ui::ListView* list_ = nullptr;
  QWidget* scrollbar_ = nullptr;
  std::shared_ptr<ui::ListState> list_state_;
  Divider* divider_ = nullptr;
  QWidget* pane_ = nullptr;
  QWidget* preview_panel_ = nullptr;  // made by the preview's hook
  Band* transfers_ = nullptr;
  QPointer<QWidget> transfers_panel_;
  StatusBar* status_bar_ = nullptr;
  QWidget* filter_view_ = nullptr;
  search::Overlays* overlays_ = nullptr;
};

// The workspace's hold on a browser with its view.
class ViewPane : public ModelPane {
 public:
  explicit ViewPane(ui::Handle<Browser> browser);
  ~ViewPane() override;
  void focus() override;
  QWidget* view() override { return view_; }
  void relayout() override;

 private:
  QPointer<BrowserView> view_;
};

}  // namespace orvo::browser::view
