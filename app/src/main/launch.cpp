/*
 * Starts the program and carries it to its exit code. run() picks the command-line check or the
 * interactive mode, which tests for a display, starts opening the database, creates the
 * application and calls launch(). launch() works in a fixed order: kit and bindings, menu, window,
 * update task, watcher. The event loop then runs until the watcher finds the main window gone and
 * quits it, and queued saves are waited for last. A failed window opening travels back in
 * Launched::error instead of an exception.
 */
#include "main/launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QScreen>
#include <QStyleFactory>
#include <QTranslator>
#include <QWindow>

#include "components/accessible.h"
#include "db/open.h"
#include "framework/dispatch.h"
#include "framework/keymap.h"
#include "framework/list_accessible.h"
#include "log/log.h"
#include "main/keymap.h"
#include "menus/app_menu.h"
#include "persistence/writer.h"
#include "tray/tray.h"
#include "scrollbar/scrollbar_accessible.h"
#include "text_input/bindings.h"
#include "text_input/text_input_accessible.h"
#include "update/check.h"
#include "shell/install.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::main {
namespace {

// Handed out by reference, so that the setter in `testing` and step() work on the same object,
// which is built at first use.
std::function<void(std::string_view)>& step_observer() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

// Stays set until it is replaced, so each opening fails with it, not just the next one.
std::optional<CoreError>& window_failure() {
  static std::optional<CoreError> failure;
  return failure;
}

void step(std::string_view name) {
  if (auto& o = step_observer()) o(name);
}

// Checks for the main window after each window of the application closed.
class WindowWatcher : public QObject {
 public:
  // The application is the parent, so the watcher dies with it if check() has not deleted it
  // before.
  explicit WindowWatcher(QWidget* main_window) : QObject(qApp), main_(main_window) {}

  bool eventFilter(QObject* obj, QEvent* event) override {
    // Installed on the application, the filter sees the events of every object in the UI thread;
    // only those of top-level widgets count.
    if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && obj->isWidgetType() &&
        static_cast<QWidget*>(obj)->isWindow()) {
      // The filter runs before the window has handled the event, when it may still be visible or
      // may yet refuse to close. The queued call looks once that is settled.
      QMetaObject::invokeMethod(this, [this] { check(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void check() {
    // The pointer turns null when the window is deleted, so a deleted and a hidden main window are
    // treated alike. A close that was refused leaves it visible and the program running.
    if (main_ && main_->isVisible()) return;
    qApp->removeEventFilter(this);
    deleteLater();
    QCoreApplication::quit();
  }
  QPointer<QWidget> main_;
};

Result<MainWindow*> open_main_window(const ui::WeakHandle<workspace_model::Workspace>& weak,
                                     const ui::Handle<workspace_model::Workspace>& workspace) {
  if (window_failure()) return fail(*window_failure());
  if (!QGuiApplication::primaryScreen()) return fail("the platform has no screen");
  auto* window = new MainWindow();
  window->setGeometry(main_window_bounds());
  // The build step: the workspace's view, the handle, the tray, the close
  // hook, the kit root around the view.
  auto* view = new shell::WorkspaceView(workspace);
  workspace->windows.main_window = window;
  step("tray");
  tray::install();
  // The hook holds a weak handle, so the window's hook does not keep the workspace alive.
  window->set_close_hook([weak] { return app::on_window_update(weak); });
  window->set_content(view);
  window->show();
  // show() reports no failure. A missing QWindow, or one without its platform window, is how a
  // refusal shows.
  if (!window->windowHandle() || !window->windowHandle()->handle()) {
    delete window;
    return fail("the platform refused the window");
  }
  // The workspace view takes the focus when the window opens.
  view->setFocus(Qt::OtherFocusReason);
  return window;
}

}  // namespace

namespace testing {
void set_step_observer(std::function<void(std::string_view)> observer) { step_observer() = std::move(observer); }
void set_window_failure(std::optional<CoreError> error) { window_failure() = std::move(error); }
}  // namespace testing

bool install_qt_translations() {
  // Once per application; it owns the translator and deletes it with itself.
  static QPointer<QTranslator> installed;
  if (installed) return true;
  auto* translator = new QTranslator(qApp);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
    log::warn(kLogTarget, "Qt's Chinese texts are missing in {}", folder.toStdString());
    // Nothing is remembered on failure, so a later call tries again.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

// Missing translations or a missing Fusion style do not stop the start. Key dispatch is not
// installed here but in launch(), after the bindings.
void init_component_kit() {
  install_qt_translations();
  if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  components::install_components_accessibility();
  ui::install_list_accessibility();
  text_input::install_text_input_accessibility();
  scrollbar::install_scrollbar_accessibility();
}

QRect main_window_bounds() {
  QRect bounds(0, 0, kWindowWidth, kWindowHeight);
  // Uses the whole screen, panels included: on a 1920 x 1080 screen at the origin the window's
  // corner lands at 370, 160. Without a screen the rectangle stays at 0, 0.
  if (auto* screen = QGuiApplication::primaryScreen()) bounds.moveCenter(screen->geometry().center());
  return bounds;
}

// Call this once the main window is shown; while it is hidden, the closing of any other window
// would quit the program.
void watch_main_window(QWidget* main_window) { qApp->installEventFilter(new WindowWatcher(main_window)); }

void dispatch_by_name(std::string_view name, QWidget* fallback) {
  auto action = ui::ActionRegistry::global().build(name);
  // An unknown name is ignored.
  if (!action) return;
  QWidget* from = QApplication::focusWidget();
  // The focused widget may lie in another window or not listen for this action; the menu then acts
  // on the fallback, if there is one.
  if (!from || !ui::has_listener(from, (*action)->type())) from = fallback;
  if (from) ui::dispatch_action(from, **action);
}

Launched launch() {
  Launched out;
  step("component kit");
  init_component_kit();
  step("text-input bindings");
  text_input::install_default_bindings();
  keymap::register_actions();
  auto& km = ui::Keymap::global();
  step("workspace bindings");
  km.add_bindings(keymap::workspace_bindings());
  step("connection bindings");
  for (std::size_t i = 0; i < 8; ++i) {
    std::vector<ui::KeyBinding> one;
    one.push_back(keymap::select_connection_binding(i));
    km.add_bindings(std::move(one));
  }
  step("settings bindings");
  km.add_bindings(keymap::settings_bindings());
  step("browser bindings");
  km.add_bindings(keymap::browser_bindings());
  ui::install_key_dispatch();

  step("menu");
  // The menu is built before the window exists, so its callback shares a slot that is filled after
  // the window opens. Until then the fallback is null and an action can reach only a focused
  // widget that listens for it.
  auto content = std::make_shared<QPointer<QWidget>>();
  out.menu = menus::application_menu([content](std::string_view name) { dispatch_by_name(name, *content); });

  step("window");
  shell::install();
  auto workspace = workspace_model::Workspace::create();
  ui::WeakHandle<workspace_model::Workspace> weak(workspace);
  auto window = open_main_window(weak, workspace);
  step("update task");
  // Runs before the window result is looked at, so the task starts even when the opening failed.
  if (auto& task = workspace_model::neighbours().startup_task) task();
  if (!window) {
    log::error(kLogTarget, "{}{}", kUnableToOpen, window.error().full());
    out.error = std::move(window.error());
    // quit() acts only on a running event loop. run_interactive calls launch() before exec() and
    // ends through out.error instead.
    QCoreApplication::quit();
    return out;
  }
  out.window = *window;
  out.workspace = weak;
  *content = (*window)->content();
  step("watcher");
  // Comes after the window was shown, so the watcher never looks at a main window that is not up
  // yet.
  watch_main_window(*window);
  step("activate");
  (*window)->raise();
  (*window)->activateWindow();
  return out;
}

int report_start_failure(const CoreError& error) {
  std::fprintf(stderr, "%s%s\n", std::string(kUnableToOpen).c_str(), error.full().c_str());
  return 1;
}

std::string missing_display(const char* platform, const char* display, const char* wayland_display) {
  // A variable that is set but empty counts as unset.
  const bool x11 = display && *display, wayland = wayland_display && *wayland_display;
  const std::string_view wanted = platform ? platform : "";
  if (wanted.empty()) {
    return x11 || wayland ? std::string() : "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  }
  // A list of platforms: the first whose display is there is taken.
  std::size_t from = 0;
  // With "wayland;xcb" and only DISPLAY set, the first pass skips wayland and the second accepts
  // xcb. A trailing semicolon leaves an empty last name, which falls to the branch that needs no
  // display.
  while (from <= wanted.size()) {
    const std::size_t end = std::min(wanted.find(';', from), wanted.size());
    const std::string_view name = wanted.substr(from, end - from);
    // A prefix match, so that variants such as "wayland-egl" or a name with options after a colon
    // are covered.
    if (name.starts_with("xcb")) {
      if (x11) return {};
    } else if (name.starts_with("wayland")) {
      if (wayland) return {};
    } else {
      return {};  // offscreen and the like need none
    }
    from = end + 1;
  }
  return fmt::format("no display for the platform \"{}\"", wanted);
}

int run_interactive(int argc, char** argv) {
  if (const std::string why =
          missing_display(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
      !why.empty()) {
    return report_start_failure(CoreError(why));
  }
  // Started only after the display check, so a start refused there leaves the database alone.
  db::spawn_open();
  QApplication app(argc, argv);
  // The watcher decides when to quit; Qt's own rule would count windows other than the main one
  // too.
  app.setQuitOnLastWindowClosed(false);
  int code = 0;
  {
    // The inner block destroys the menu, a widget, while the application still exists and before
    // the wait for saves.
    Launched launched = launch();
    if (launched.error) return report_start_failure(*launched.error);
    code = app.exec();
  }
  // A save confirmed just before the window closed must reach the file.
  persistence::wait_for_queued_saves(kSaveDrainLimit);
  return code;
}

int run(int argc, char** argv) {
  // Decided before any QApplication is made, so the check needs no display from this code.
  if (argc > 1 && std::string_view(argv[1]) == "update-check") return update::run_update_check_command();
  return run_interactive(argc, argv);
}

}  // namespace orvo::main

namespace orvo::app {

// Always answers true, so this hook never keeps the main window open.
bool on_window_update(const ui::WeakHandle<workspace_model::Workspace>& workspace) {
  workspace.update([](workspace_model::Workspace& w) { w.close_settings_window(); });
  return true;
}

}  // namespace orvo::app
