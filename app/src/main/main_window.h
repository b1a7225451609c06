#pragma once
// The main window: the kit's root view (host of the overlays) around the
// workspace view. Its close request runs the close hook first; the window
// deletes itself once closed, and the watcher then ends the program.

#include <functional>

#include <QPointer>
#include <QWidget>

namespace orvo::shell {
class WorkspaceView;
}

namespace orvo::main {

inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 760;
inline constexpr int kMinWidth = 640;
inline constexpr int kMinHeight = 400;
inline constexpr const char* kTitle = "Orvo";

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow();

  // Asked when the platform (or code) closes the window; false keeps it open.
  void set_close_hook(std::function<bool()> hook) { close_hook_ = std::move(hook); }
  // The kit's root: the central widget, over which overlays are drawn.
  QWidget* kit_root() const { return kit_root_; }
  void set_content(shell::WorkspaceView* view);
  shell::WorkspaceView* content() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* kit_root_ = nullptr;
  QPointer<QWidget> content_;
  std::function<bool()> close_hook_;
};

}  // namespace orvo::main
