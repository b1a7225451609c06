/*
 * Carries changes between the settings window, its view and the main workspace. select_section and
 * on_copy_clicked change the view and end in notify(), which reaches the window's render() through
 * the subscriptions made by observe(). A colour change travels further: workspace notify, palette
 * copied into the view, view notify, render. The closures hold their targets weakly, so a late
 * call finds nothing and returns.
 */
#include "settings/bindings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "framework/dispatch.h"
#include "settings/actions.h"
#include "settings/button.h"
#include "settings/view.h"
#include "settings/window.h"
#include "workspace_model/actions.h"
#include "workspace_model/workspace.h"

namespace orvo::settings {
namespace window {

// Clearing search_text and clearing the input are separate steps, because set_text raises no
// Changed event that would carry one to the other. notify() comes last, since observers redraw
// from the fields set above it.
void select_section(SettingsView& v, bool general, std::string_view title, bool from_row) {
  v.section_general = general;
  v.section = title;
  v.search_text.clear();
  v.pages_dirty = true;
  if (v.search_input) v.search_input->set_text(std::string_view());
  if (v.focus_handle && !from_row) v.focus_handle->setFocus(Qt::OtherFocusReason);
  v.notify();
}

namespace {

void on_close_settings(SettingsWindow& win) {
  win.workspace().update([](workspace_model::Workspace& w) {
    w.windows.settings_window.clear();
    w.notify();
  });
  // The workspace has forgotten it already: no hook needed on the way out.
  win.set_close_hook({});
  win.close();
}

// `A` serves only as the lookup key; `body` receives the window, not the action, so a payload
// would not reach it.
template <class A, class F>
void listen(SettingsWindow& win, F body) {
  QPointer<SettingsWindow> weak(&win);
  ui::on_action(&win, typeid(A), [weak, body](const ui::Action&, ui::ActionContext&) {
    if (weak) body(*weak);
  });
}

}  // namespace

void attach_listeners(SettingsWindow& win) {
  listen<settings::CloseSettings>(win, [](SettingsWindow& w) { on_close_settings(w); });
  listen<workspace_model::OpenSettings>(win, [](SettingsWindow& w) {
    if (auto& focus = w.view()->focus_handle) focus->setFocus(Qt::ShortcutFocusReason);
  });
  listen<settings_window::ZoomSettings>(win, [](SettingsWindow& w) { window_platform().zoom(&w); });
  listen<settings_window::BeginWindowMove>(win, [](SettingsWindow& w) { window_platform().begin_move(&w); });
}

}  // namespace window

void on_copy_clicked(SettingsView& v, const std::string& text) {
  // Text alone: no rich or URL form a paste target could prefer.
  auto* data = new QMimeData;
  data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // The clipboard takes ownership of `data`; deleting it here would free it twice.
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  show_status(v, std::string("已复制"), 0);
  v.notify();
}

// `text` is stored in the button, so a click copies the value given at creation, even if the view
// has changed since.
QWidget* copy_button(SettingsView& view, std::string_view key, std::string text, const QString& description) {
  QWidget* b = settings_button(view, key, QStringLiteral("复制"),
                               [text = std::move(text)](SettingsView& v) { on_copy_clicked(v, text); });
  b->setAccessibleDescription(description);
  return b;
}

void observe(window::SettingsWindow& win, const ui::Handle<SettingsView>& view,
             const ui::WeakHandle<workspace_model::Workspace>& workspace) {
  QPointer<window::SettingsWindow> guard(&win);
  ui::WeakHandle<SettingsView> weak_view(view);
  win.subscriptions.push_back(view->subscribe([guard](const HostRequest& request) {
    if (!guard) return;
    if (auto& handle = page_hooks().host_request) handle(*guard, request);
  }));
  win.subscriptions.push_back(view->observe([guard] {
    if (guard) guard->render();
  }));
  if (auto ws = workspace.upgrade()) {
    win.subscriptions.push_back(ws->observe([workspace, weak_view] {
      auto w = workspace.upgrade();
      if (!w) return;
      weak_view.update([&](SettingsView& v) {
        // The inputs hold the colours they were made with: a new palette
        // is given to each, or their text stays in the old one.
        const bool changed = v.palette.background != w->theme.background ||
                             v.palette.foreground != w->theme.foreground;
        // The comparison above has to precede this assignment, or `changed` would always be false.
        v.palette = w->theme;
        if (changed) {
          const auto style = input_style(v.palette, v.ui_scale);
          if (v.search_input) v.search_input->set_colors(style);
          for (auto& [id, input] : v.inputs) input->set_colors(style);
          v.pages_dirty = true;
        }
        // Sent even when the two compared colours are equal, so that other palette changes still
        // cause a render.
        v.notify();
      });
    }));
  }
}

}  // namespace orvo::settings
