#pragma once
// The program's start: the command-line update check or the window. The
// launch configures the kit, the key bindings and the menu, opens the main
// window around the workspace, starts the start-up update task and the
// watcher that quits once the main window is gone, then raises the window.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QMenu>
#include <QPointer>
#include <QRect>

#include "error/error.h"
#include "framework/entity.h"
#include "main/main_window.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::main {

inline constexpr std::string_view kLogTarget = "orvo_next";
inline constexpr std::string_view kUnableToOpen = "Unable to open Orvo: ";
// How long the end of the program waits for saves already queued.
inline constexpr std::chrono::seconds kSaveDrainLimit{5};

struct Launched {
  std::unique_ptr<QMenu> menu;
  QPointer<MainWindow> window;
  ui::WeakHandle<workspace_model::Workspace> workspace;
  // Set when the main window could not be opened; the caller ends the
  // program with it.
  std::optional<CoreError> error;
};

// Qt's own texts (the stock file dialogs and their buttons) in Chinese, as
// the rest of the program speaks; false when they are not installed.
bool install_qt_translations();
// Qt's Chinese texts, the kit's style, accessibility and key dispatch.
void init_component_kit();
// 1180 x 760 centred on the primary screen.
QRect main_window_bounds();
// Runs on the UI thread once the application exists; see the file comment.
Launched launch();

// Quits the application once no window is the (visible) main window.
void watch_main_window(QWidget* main_window);
// Dispatches the action registered as `name` to the focused widget when it
// listens for it, else to `fallback`.
void dispatch_by_name(std::string_view name, QWidget* fallback);

// Why no window can open here: the platform Qt would pick (QT_QPA_PLATFORM,
// null when unset) needs a display that the environment does not name.
// Empty when the window can open. Qt itself would abort with a signal.
std::string missing_display(const char* platform, const char* display, const char* wayland_display);

// Prints "Unable to open Orvo: " and the error with its causes to standard
// error; returns the exit code, 1.
int report_start_failure(const CoreError& error);

// Interactive mode: the database thread, the application and its loop; waits
// for queued saves before returning the exit code.
int run_interactive(int argc, char** argv);
// The whole entry: "update-check" as argument 1 runs the check alone.
int run(int argc, char** argv);

namespace testing {
// Names each launch step as it starts (nullptr: none).
void set_step_observer(std::function<void(std::string_view)> observer);
// Makes the next window openings fail with `error` (nullopt: open again).
void set_window_failure(std::optional<CoreError> error);
}  // namespace testing

}  // namespace orvo::main

namespace orvo::app {

// The main window's close hook: closes the settings window, then lets the
// main window close. A workspace that is gone still lets it close.
bool on_window_update(const ui::WeakHandle<workspace_model::Workspace>& workspace);

}  // namespace orvo::app
