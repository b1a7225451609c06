#pragma once
// What floats over a browser view, bottom to top: the status toast
// ("browser-toast", 12 px from the view's top and right edges), the search
// panel over the content row, the name editor card ("name-editor-layer"),
// the properties card ("properties-layer") and the context menu (its
// transparent backdrop "browser-menu-layer" over the whole view and the card
// "browser-menu" with rows "browser-menu:{i}"). Each is a child widget of
// the view, made when the browser's state that it shows appears, updated on
// every render and removed when that state goes; the layer keeps no browser
// state of its own.
//
// The menu is not a popup window: its backdrop closes it on a left press
// only and hands a right press on to what lies beneath, and Escape keeps
// reaching the browser's own keys.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser.h"
#include "browser/menus.h"
#include "browser/operations.h"
#include "browser/view/look.h"
#include "browser/view/search_panel.h"

namespace orvo::browser {

// The name editor's buttons: "确认" applies the edit, "取消" drops it.
void on_name_edit_confirm_click(operations::NameEditing editing, QWidget* window);
void on_name_edit_cancel_click(NameEditor& editor, BrowserHost& host);

namespace menus {

// One row of the open context menu: its id, its label, its command and the
// entries the menu was opened on, copied when the rows were built.
struct MenuRow {
  std::string id;
  std::string_view label;
  controller::Command command;
  std::shared_ptr<const std::vector<Entry>> entries;
  std::string hint;  // the key drawn at the row's right; may be empty
};
// The rows of the open menu, top to bottom; none without a menu.
std::vector<MenuRow> menu_rows(const std::optional<ContextMenu>& menu);
// Runs the row's command on a fresh copy of its entries; the menu closes.
void on_menu_item_click(Browser& browser, controller::Command command, const std::vector<Entry>& entries,
                        QWidget* window);
// A left press on the backdrop: the menu closes.
void on_menu_layer_mouse_down(MenuParts menu);
void on_properties_close_click(MenuParts menu);

}  // namespace menus

namespace search {


class Overlays : public QObject {
  Q_OBJECT
 public:
  // `content` is the view's content row, which the search panel covers.
  Overlays(QWidget* host, QWidget* content, ui::Handle<Browser> browser);
  ~Overlays() override;

  // Brings every overlay in line with the browser and stacks them.
  void render_panel(Browser& browser);
  // Moves the keyboard focus into the search box or the name box while it
  // is shown.
  void focus(FocusTarget target);

  SearchPanel* panel() const { return panel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct MenuKey {
    std::vector<std::string_view> labels;
    std::vector<std::string> paths;
    float x = 0, y = 0;
    bool operator==(const MenuKey&) const = default;
  };
  struct Style {
    theme::Hsla background;
    float scale = 0;
    bool operator==(const Style&) const = default;
  };

  void render_toast(const Status& status, const view::Look& look, bool restyle);
  void render_search(SearchState& search, FocusTarget focus, bool index_complete, bool restyle);
  void render_name_editor(const NameEditor& editor, const view::Look& look, bool restyle);
  void render_properties(const PropertiesPanel& panel, const view::Look& look, bool restyle);
  void render_menu(const std::optional<ContextMenu>& menu, const view::Look& look, bool restyle);
  void place();
  // Deletes `w`, handing the focus back to the search box or the view when
  // it was inside, and taking the kept input views out first.
  void remove(QPointer<QWidget>& w);

  QWidget* host_;
  QWidget* content_;
  ui::Handle<Browser> browser_;
  Style style_;
  QWidget* search_box_;
  QWidget* name_box_;

  QPointer<QWidget> toast_;
  std::optional<std::pair<StatusKind, SharedText>> shown_toast_;
  QPointer<SearchPanel> panel_;
  QPointer<QWidget> name_layer_;
  QPointer<QWidget> properties_layer_;
  QPointer<QWidget> menu_layer_;
  std::optional<MenuKey> shown_menu_;
};

}  // namespace search
}  // namespace orvo::browser
