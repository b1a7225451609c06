/*
 * Connects the workspace's actions to their handlers. attach_listeners registers one listener per
 * action type through listen, which restores the action's concrete type and runs the handler
 * inside an update of the workspace. Handlers change the workspace directly or call a function
 * from the neighbours table, read when the action fires, so a slot filled after attaching still
 * takes effect.
 */
#include "shell/bindings.h"

#include <QCoreApplication>

#include "connection/form.h"
#include "framework/dispatch.h"
#include "state/order.h"
#include "update/shared.h"
#include "workspace_model/actions.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws and binds
namespace {

void on_select_connection(Workspace& w, std::size_t n, QWidget* window) {
  // The full list in the sidebar's order: the filter does not apply.
  const auto rows = state::visible_connections(w.state, w.profiles, "", w.usage);
  // The position counts from zero and is turned into the connection's index by rows; with three
  // connections, position 3 does nothing.
  if (n < rows.size()) w.select_connection(rows[n], window);
}

void on_find_connection(Workspace& w) {
  // The shortcut acts only while no connection is selected.
  if (w.selection) return;
  if (w.sidebar.filter_widget) w.sidebar.filter_widget->setFocus(Qt::ShortcutFocusReason);
}

void on_clear(Workspace& w) {
  if (w.sidebar.filter_input) w.sidebar.filter_input->set_text(std::string_view());
  w.sidebar.filter_text.clear();
  // One layer closes per call, the popup before the dialog: with both open, the first clear leaves
  // the dialog standing. The filter is emptied either way.
  if (w.popup) {
    w.popup.reset();
  } else if (w.dialog) {
    w.dialog.reset();
  }
  w.focus_workspace();
  w.notify();
}

void on_open(Workspace& w, QWidget* window) {
  // An open dialog takes the action as its submit, so the selection behind it is not opened.
  if (w.dialog) {
    connection::submit(w, true, window);
    return;
  }
  if (!w.selection || w.state.connections.empty()) return;
  // The selection is an id while select_connection takes an index, hence the search; an id no
  // longer listed opens nothing.
  for (std::size_t i = 0; i < w.state.connections.size(); ++i) {
    if (w.state.connections[i].id == *w.selection) {
      w.select_connection(i, window);
      return;
    }
  }
}

void on_quit_app(Workspace& w) {
  w.close_settings_window();
  // quit() only tells the event loop to end, so this listener still returns normally.
  QCoreApplication::quit();
}

template <class A, class F>
void listen(QWidget* root, const ui::WeakHandle<Workspace>& weak, F body) {
  // Registration under typeid(A) is what makes the static_cast valid. The top-level window is
  // asked for at each action, not stored when attaching.
  ui::on_action(root, typeid(A), [root, weak, body](const ui::Action& action, ui::ActionContext&) {
    weak.update([&](Workspace& w) { body(w, static_cast<const A&>(action), root->window()); });
  });
}

}  // namespace

void attach_listeners(QWidget* root, const ui::WeakHandle<Workspace>& weak) {
  listen<ToggleSidebar>(root, weak, [](Workspace& w, const auto&, QWidget* win) { w.toggle_sidebar(win); });
  listen<Dashboard>(root, weak, [](Workspace& w, const auto&, QWidget* win) { show_dashboard(w, win); });
  listen<FindConnection>(root, weak, [](Workspace& w, const auto&, QWidget*) { on_find_connection(w); });
  listen<SelectConnection>(root, weak, [](Workspace& w, const SelectConnection& a, QWidget* win) {
    on_select_connection(w, a.position, win);
  });
  listen<Previous>(root, weak, [](Workspace& w, const auto&, QWidget* win) { w.select_adjacent(false, win); });
  listen<Next>(root, weak, [](Workspace& w, const auto&, QWidget* win) { w.select_adjacent(true, win); });
  listen<Open>(root, weak, [](Workspace& w, const auto&, QWidget* win) { on_open(w, win); });
  listen<OpenSettings>(root, weak, [](Workspace& w, const auto&, QWidget*) {
    if (auto& open = neighbours().open_settings_window) open(w);
  });
  // The prompt opens before the check starts. The check needs no workspace data, yet it does not
  // run once the workspace is gone.
  listen<CheckUpdate>(root, weak, [](Workspace&, const auto&, QWidget*) {
    if (auto& open = neighbours().open_prompt_window) open();
    update::start_check();
  });
  listen<QuitApp>(root, weak, [](Workspace& w, const auto&, QWidget*) { on_quit_app(w); });
  listen<Clear>(root, weak, [](Workspace& w, const auto&, QWidget*) { on_clear(w); });
}

}  // namespace orvo::shell
