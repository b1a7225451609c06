// The launch on the offscreen platform: the order of its steps through
// recording neighbours, the window's bounds, the menu, and how the program
// ends: closing another window leaves it running, closing the main window
// (with the settings window open) or quitting from the menu ends the loop
// with 0; a window that cannot open ends the start with an error.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "db/open.h"
#include "framework/keymap.h"
#include "main/launch.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::main {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::string> steps;
  QPointer<QWidget> settings;
  int settings_opened = 0;

  Recorder() {
    test::qt_app();
    db::process_slot().set(std::nullopt);
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    ui::Keymap::global().clear();
    testing::set_step_observer([this](std::string_view s) { steps.emplace_back(s); });
    auto& n = workspace_model::neighbours();
    n.startup_task = [this] { steps.emplace_back("startup task ran"); };
  }
  // A stand-in settings window, opened as the settings module opens its
  // own; launch() installs the real one, so tests put this back after it.
  void stand_in() {
    workspace_model::neighbours().open_settings_window = [this](workspace_model::Workspace& w) {
      ++settings_opened;
      auto* window = new QWidget;
      window->setObjectName("settings-window");
      window->setAttribute(Qt::WA_DeleteOnClose);
      window->show();
      settings = window;
      w.windows.settings_window = window;
    };
  }
  ~Recorder() {
    testing::set_step_observer(nullptr);
    testing::set_window_failure(std::nullopt);
    workspace_model::neighbours() = {};
    ui::Keymap::global().clear();
    delete settings.data();
  }
};

QAction* menu_entry(QMenu* menu, const QString& text) {
  for (auto* a : menu->actions()) {
    if (a->text() == text) return a;
  }
  return nullptr;
}

TEST(Launch, StepsInOrderWindowBoundsAndMenu) {
  Recorder r;
  Launched l = launch();
  EXPECT_TRUE(workspace_model::neighbours().open_settings_window);  // the settings module's
  r.stand_in();
  ASSERT_FALSE(l.error);
  EXPECT_EQ(r.steps, (std::vector<std::string>{"component kit", "text-input bindings", "workspace bindings",
                                               "connection bindings", "settings bindings", "browser bindings",
                                               "menu", "window", "tray", "update task", "startup task ran",
                                               "watcher", "activate"}));
  EXPECT_EQ(ui::Keymap::global().bindings().size(), 114u + 51u);
  ASSERT_TRUE(l.window);
  EXPECT_EQ(l.window->windowTitle(), "Orvo");
  EXPECT_EQ(l.window->size(), QSize(1180, 760));
  EXPECT_EQ(l.window->geometry().center(), QGuiApplication::primaryScreen()->geometry().center());
  EXPECT_EQ(l.window->minimumSize(), QSize(640, 400));
  l.window->resize(300, 200);
  EXPECT_EQ(l.window->size(), QSize(640, 400));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == l.window->content(); }));
  EXPECT_EQ(l.window->content()->workspace()->windows.main_window, l.window.data());
  EXPECT_NE(l.window->findChild<QWidget*>("kit-root"), nullptr);

  // The menu: its title, four entries, and each dispatches its action.
  ASSERT_TRUE(l.menu);
  EXPECT_EQ(l.menu->title(), "Orvo");
  QStringList labels;
  for (auto* a : l.menu->actions()) labels << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(labels, (QStringList{"设置…", "检查更新…", "-", "退出 Orvo"}));
  for (auto* a : l.menu->actions()) EXPECT_TRUE(a->isEnabled() && !a->isCheckable() && !a->menu());
  menu_entry(l.menu.get(), "设置…")->trigger();
  EXPECT_EQ(r.settings_opened, 1);
  delete l.window.data();
  QTest::qWait(20);
}

// Qt's stock file dialogs (save as, open) speak Chinese like the rest of
// the program: their buttons and labels come from Qt's own translations.
TEST(Launch, StockFileDialogsInChinese) {
  test::qt_app();
  init_component_kit();
  ASSERT_TRUE(install_qt_translations()) << "qt6-translations-l10n is not installed";
  struct Case {
    QFileDialog::AcceptMode mode;
    QString accept;
  } cases[] = {{QFileDialog::AcceptSave, "保存(&S)"}, {QFileDialog::AcceptOpen, "打开(&O)"}};
  for (const Case& c : cases) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(c.mode);
    dialog.show();
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QStringList buttons;
    for (auto* b : box->buttons()) buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{c.accept, "取消"})) << buttons.join('|').toStdString();
    QStringList labels;
    for (auto* l : dialog.findChildren<QLabel*>()) {
      if (!l->text().isEmpty()) labels << l->text();
    }
    for (const QString& text : labels) {
      EXPECT_FALSE(text.contains(QRegularExpression("[A-Za-z]{3}"))) << "English: " << text.toStdString();
    }
    EXPECT_FALSE(labels.isEmpty());
  }
}

TEST(Launch, ClosingOtherWindowsKeepsItClosingTheMainWindowEndsIt) {
  Recorder r;
  Launched l = launch();
  r.stand_in();
  ASSERT_TRUE(l.window);
  QPointer<shell::WorkspaceView> view = l.window->content();
  QPointer<QWidget> first, second;
  bool alive_after_settings_closed = false;
  QTimer::singleShot(0, [&] {
    menu_entry(l.menu.get(), "设置…")->trigger();
    first = r.settings;
    first->close();
  });
  QTimer::singleShot(100, [&] {
    alive_after_settings_closed = l.window && l.window->isVisible();
    menu_entry(l.menu.get(), "设置…")->trigger();
    second = r.settings;
    // The platform's close command on the main window.
    l.window->close();
  });
  // A stray loop would hang here: the watcher must quit it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(10s);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(alive_after_settings_closed);
  EXPECT_TRUE(!second || !second->isVisible());
  EXPECT_TRUE(!l.window || !l.window->isVisible());
  if (view) EXPECT_EQ(view->workspace()->windows.settings_window, nullptr);
}

TEST(Launch, QuitFromTheMenuClosesTheSettingsWindow) {
  Recorder r;
  Launched l = launch();
  r.stand_in();
  ASSERT_TRUE(l.window);
  QTimer::singleShot(0, [&] {
    menu_entry(l.menu.get(), "设置…")->trigger();
    menu_entry(l.menu.get(), "退出 Orvo")->trigger();
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(10s);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(!r.settings || !r.settings->isVisible());
  // Asking to quit closes every window as the platform's quit does.
  EXPECT_TRUE(!l.window || !l.window->isVisible());
}

TEST(Launch, AWindowThatCannotOpenFailsTheStart) {
  Recorder r;
  testing::set_window_failure(CoreError("opening the main window", CoreError("no display")));
  Launched l = launch();
  ASSERT_TRUE(l.error);
  EXPECT_FALSE(l.window);
  // The update task was started all the same; no watcher, no activation.
  ASSERT_GE(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[r.steps.size() - 2], "update task");
  EXPECT_EQ(r.steps.back(), "startup task ran");

  // What the program prints before it exits with 1.
  const auto dir = test::fresh_dir("err");
  const int fd = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = ::dup(2);
  ::dup2(fd, 2);
  const int code = report_start_failure(*l.error);
  ::dup2(saved, 2);
  ::close(fd);
  ::close(saved);
  EXPECT_EQ(code, 1);
  std::ifstream in(dir / "err");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "Unable to open Orvo: opening the main window: no display\n");
  // A quit was asked for: let it pass so later loops start clean.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace orvo::main
