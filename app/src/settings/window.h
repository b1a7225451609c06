#pragma once
// The settings window: the program's second top-level window, frameless
// like the main one, holding the settings view. At most one exists; the
// main window's workspace records it in `settings_window` from its opening
// until it closes. The window holds the workspace only weakly and holds the
// view: closing the window drops the view and with it every task's target.
//
// What the window asks of the platform (showing it, zooming, an interactive
// move) goes through WindowPlatform, which tests replace with a recording
// fake.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "error/error.h"
#include "framework/entity.h"

namespace orvo::titlebar {
class CaptionButtons;
class ResizeFrame;
}  // namespace orvo::titlebar
namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::settings {

class SettingsView;
class SettingsViewWidget;

// Opens the settings window for `workspace`, or brings the open one to the
// front with the focus on its view. A window that cannot be opened says so
// in the workspace's status; nothing is recorded then.
void open_settings_window(workspace_model::Workspace& workspace);

namespace window {

inline constexpr int kWidth = 1040;
inline constexpr int kHeight = 780;
inline constexpr int kMinWidth = 740;
inline constexpr int kMinHeight = 480;
inline constexpr const char* kTitle = "设置";
inline constexpr std::string_view kOpenFailed = "无法打开设置：";
inline constexpr int kCaptionHeight = 32;  // unscaled

class WindowPlatform {
 public:
  virtual ~WindowPlatform() = default;
  // Shows and activates the new window; an error when there is no window.
  virtual Result<void> show(QWidget* window);
  // Maximises the window, or restores it when it is maximised.
  virtual void zoom(QWidget* window);
  virtual void begin_move(QWidget* window);
};
WindowPlatform& window_platform();
// nullptr puts Qt's back.
void set_window_platform(std::unique_ptr<WindowPlatform> platform);

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  SettingsWindow(ui::WeakHandle<workspace_model::Workspace> workspace, ui::Handle<SettingsView> view);
  ~SettingsWindow() override;

  const ui::Handle<SettingsView>& view() const { return view_; }
  SettingsViewWidget* view_widget() const { return view_widget_; }
  const ui::WeakHandle<workspace_model::Workspace>& workspace() const { return workspace_; }

  // Asked when the window is to close; false keeps it open.
  void set_close_hook(std::function<bool()> hook) { close_hook_ = std::move(hook); }
  void render();

  std::vector<ui::Subscription> subscriptions;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape that nothing inside took: an open connection list closes, else
  // the window, as its 关闭 button does.
  void keyPressEvent(QKeyEvent* event) override;
  // Tab as the eye reads: the title row (its caption buttons), the sidebar,
  // then the page.
  bool focusNextPrevChild(bool next) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  ui::WeakHandle<workspace_model::Workspace> workspace_;
  ui::Handle<SettingsView> view_;
  SettingsViewWidget* view_widget_ = nullptr;
  titlebar::CaptionButtons* captions_ = nullptr;
  std::unique_ptr<titlebar::ResizeFrame> frame_;
  std::function<bool()> close_hook_;
};

// Closes the recorded settings window, if any, taking the record. No
// redraw of the main window.
void update_pending_window(workspace_model::Workspace& workspace);

}  // namespace window

// The settings window's close hook: the workspace forgets the window; the
// window may always close.
bool on_window_update(const ui::WeakHandle<workspace_model::Workspace>& workspace);

}  // namespace orvo::settings
