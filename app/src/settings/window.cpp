/*
 * Creates, shows and closes the settings window and keeps the workspace's record of it in step.
 * Opening either raises the recorded window or makes a view, starts its load, builds the window
 * around it, wires the close hook and observers, renders once and shows it; the record is written
 * only after showing succeeded. Later resizes and window state changes come back to render(),
 * which sets geometry and stacking together. Closing asks the hook first, which empties the record
 * before Qt deletes the window.
 */
#include "settings/window.h"

#include <cmath>

#include <QCloseEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "framework/dispatch.h"
#include "framework/focus_order.h"
#include "settings/bindings.h"
#include "settings/view.h"
#include "settings/view_widget.h"
#include "titlebar/caption_buttons.h"
#include "titlebar/frame_color.h"
#include "titlebar/frame_edges.h"
#include "workspace_model/workspace.h"

namespace orvo::settings {
namespace window {
namespace {

// Holds a non-null platform from first use on: the setter swaps a null argument for a fresh
// default, so window_platform() can dereference without a check.
std::unique_ptr<WindowPlatform>& installed() {
  static std::unique_ptr<WindowPlatform> p = std::make_unique<WindowPlatform>();
  return p;
}

// On a 1920 x 1080 primary screen at the origin this gives a top left of (440, 150); with no
// screen the rectangle stays at (0, 0).
QRect opening_bounds() {
  QRect bounds(0, 0, kWidth, kHeight);
  if (auto* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  return bounds;
}

}  // namespace

Result<void> WindowPlatform::show(QWidget* window) {
  window->show();
  // The native window comes into being during show(), so a refusal can only be seen afterwards, as
  // a missing handle.
  if (!window->windowHandle() || !window->windowHandle()->handle()) return fail("the platform refused the window");
  window->raise();
  window->activateWindow();
  return {};
}

void WindowPlatform::zoom(QWidget* window) {
  if (window->isMaximized()) {
    window->showNormal();
  } else {
    window->showMaximized();
  }
}

void WindowPlatform::begin_move(QWidget* window) {
  if (QWindow* handle = window->windowHandle()) handle->startSystemMove();
}

// The reference lasts only until the next set_window_platform, which destroys the object behind
// it.
WindowPlatform& window_platform() { return *installed(); }

void set_window_platform(std::unique_ptr<WindowPlatform> platform) {
  installed() = platform ? std::move(platform) : std::make_unique<WindowPlatform>();
}

SettingsWindow::SettingsWindow(ui::WeakHandle<workspace_model::Workspace> workspace, ui::Handle<SettingsView> view)
    : workspace_(std::move(workspace)), view_(std::move(view)) {
  setObjectName("settings-window");
  // An accepted close deletes the window, and its hold on the view goes with it.
  setAttribute(Qt::WA_DeleteOnClose);
  // The view draws both title bars; the caption buttons sit over them.
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowTitle(kTitle);
  setAccessibleName(kTitle);
  setMinimumSize(kMinWidth, kMinHeight);
  // On a hidden widget Qt holds the resize event back until showing, so render() does not run
  // before the children below exist.
  setGeometry(opening_bounds());
  ui::set_key_context(this, "SettingsWindow");
  view_widget_ = new SettingsViewWidget(view_, this);
  captions_ = new titlebar::CaptionButtons(this);
  frame_ = std::make_unique<titlebar::ResizeFrame>(this);
  attach_listeners(*this);
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::render() {
  const SettingsView& v = *view_;
  titlebar::set_frame_color(this, v.palette.background);
  captions_->set_state(v.palette, kCaptionHeight, isMaximized());
  view_widget_->setGeometry(rect());
  view_widget_->render();
  captions_->move(width() - captions_->width(), 0);
  // Raised after the view, which fills the whole window and would otherwise cover the buttons; the
  // frame is raised last and so lies above both.
  captions_->raise();
  frame_->place(size(), !isMaximized() && !isFullScreen());
  frame_->raise();
}

bool SettingsWindow::focusNextPrevChild(bool next) {
  // The title row's height in pixels, for example 40 at a scale of 1.25.
  const int band = static_cast<int>(std::lround(32 * view_->ui_scale));
  std::vector<QWidget*> order =
      ui::window_reading_order(view_widget_, band, view_widget_->findChild<QWidget*>("settings-sidebar"));
  // The caption buttons are the window's, beside the view: first in the row's end.
  std::vector<QWidget*> captions = ui::tab_stops(captions_);
  // Counts the leading stops whose centre lies in the title row. With centres at 16, 16 and 60 and
  // a band of 40, row becomes 2 and the caption buttons go in before the third stop.
  std::size_t row = 0;
  while (row < order.size() && ui::reading_rect(order[row], this).center().y() < band) ++row;
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(row), captions.begin(), captions.end());
  return ui::step_focus(order, next) || QWidget::focusNextPrevChild(next);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // Without a hook the close goes through. An ignored event leaves the window open and undeleted.
  if (close_hook_ && !close_hook_()) {
    event->ignore();
    return;
  }
  event->accept();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // With a list open the first Escape only closes the list; it takes a second one to close the
  // window.
  if (view_->open_picker) {
    ui::update(*view_, [](SettingsView& v) {
      v.open_picker.reset();
      v.notify();
    });
    return;
  }
  close();
}

void SettingsWindow::resizeEvent(QResizeEvent*) { render(); }

void SettingsWindow::changeEvent(QEvent* event) {
  // The caption buttons and the resize frame depend on the maximised state, so a state change
  // redraws as a resize does.
  if (event->type() == QEvent::WindowStateChange) render();
  QWidget::changeEvent(event);
}

void update_pending_window(workspace_model::Workspace& w) { w.close_settings_window(); }

}  // namespace window

bool on_window_update(const ui::WeakHandle<workspace_model::Workspace>& workspace) {
  workspace.update([](workspace_model::Workspace& w) {
    // Taken already when the main window closed it: nothing to redraw.
    if (!w.windows.settings_window) return;
    // Only the record is dropped here; the closing window deletes itself.
    w.windows.settings_window.clear();
    w.notify();
  });
  return true;
}

void open_settings_window(workspace_model::Workspace& w) {
  if (auto* open = qobject_cast<window::SettingsWindow*>(w.windows.settings_window.data())) {
    open->raise();
    open->activateWindow();
    if (auto& focus = open->view()->focus_handle) focus->setFocus(Qt::OtherFocusReason);
    return;
  }
  w.windows.settings_window.clear();

  auto view = SettingsView::create(w.theme);
  // The load gets a weak handle, so it does not keep the view alive once the window is closed.
  load_settings_task(ui::WeakHandle<SettingsView>(view));

  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  auto* win = new window::SettingsWindow(weak, view);
  win->set_close_hook([weak] { return on_window_update(weak); });
  observe(*win, view, weak);
  view.reset();  // the window holds the view from here on
  win->render();

  // Nothing is recorded yet, so a failed window is deleted directly instead of being closed
  // through the hook, and only the status tells of it.
  if (auto shown = window::window_platform().show(win); !shown) {
    // Dropping the window drops the view: the load finds it gone.
    delete win;
    w.set_status(std::string(window::kOpenFailed) + shown.error().text());
    w.notify();
    return;
  }
  if (auto& focus = win->view()->focus_handle) focus->setFocus(Qt::OtherFocusReason);
  w.windows.settings_window = win;
  w.notify();
}

}  // namespace orvo::settings
