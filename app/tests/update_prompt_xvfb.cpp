// The update window in the launched program under xvfb: 检查更新… from the
// menu, then the main button through check, download, ready and apply
// against the local feed; the real apply.sh swaps a temporary install
// folder reached through the program-path seam. What a screen reader reads
// of the window, and its screens in both palettes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QLabel>
#include <QMenu>
#include <QTest>

#include <nlohmann/json.hpp>

#include "framework/timers.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "support/update_feed.h"
#include "theme/theme.h"
#include "update/apply.h"
#include "update/download.h"
#include "update/install.h"
#include "update/shared.h"
#include "update/signature.h"
#include "update_prompt/prompt.h"
#include "update/packages.h"
#include "update/signing.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using update::UpdateState;

// One test walks a single update window from the menu click to the swapped install folder, then
// reuses that window for the screenshots. The helpers find the window by its title and its widgets
// by object name. Each stage has the same rhythm: act, poll the shared update status until it
// moves on, call render() by hand, then read the labels. Environment variables, the program path
// and the feed must be in place before the window is launched, and the seams are put back at the
// end.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next
// reader sees the whole text. Missing parent folders are made first, and an existing file is
// replaced.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Null means either no match or more than one, so a second update window fails the caller's wait
// just as a missing one does.
QWidget* only_update_window() {
  QWidget* found = nullptr;
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == QStringLiteral("软件更新")) {
      found = w;
      ++count;
    }
  }
  return count == 1 ? found : nullptr;
}

// The cast is unchecked: the object name alone vouches for the type. Null passes through it, which
// lets the caller assert on the result.
update_prompt::Prompt* prompt_of(QWidget* window) {
  return static_cast<update_prompt::Prompt*>(window->findChild<QWidget*>("update-prompt"));
}

// Reads the accessible name, so a label check also covers what a screen reader is given. The
// button must exist, since the lookup is dereferenced directly.
QString main_label(QWidget* window) {
  return window->findChild<QWidget*>("settings-button-update-go")->accessibleName();
}

// The window with the status set by `fill`, in both palettes.
void screens(QWidget* window, const std::string& name, const std::function<void(update::UpdateShared&)>& fill) {
  // Each screen starts from a reset status, so notes, errors or a staged package from the previous
  // screen cannot show up in this one.
  update::testing::reset_shared();
  update::with_shared(fill);
  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    prompt_of(window)->render();
    // Runs the event loop briefly so that pending paint events are handled before the picture is
    // taken.
    QTest::qWait(20);
    test::save_screen(window, "update-prompt", name + (light ? "-light" : "-dark"));
  }
}

TEST(UpdatePromptXvfb, ChecksDownloadsAndAppliesThroughTheWindow) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  // Proxy variables are honoured in either case by common HTTP clients, and one left set could
  // send the request away from the local feed.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(v);
  }
  ::unsetenv("TK_UPDATE_DISABLE");
  ::setenv("TK_UPDATE_ALLOW_HTTP", "1", 1);
  ::setenv("TK_UPDATE_WAIT_SECONDS", "20", 1);

  // The installed copy, and a release of the same layout with another "orvo".
  const fs::path root = test::fresh_dir("update-window");
  // The space and the Chinese characters make the script handle a path that breaks when left
  // unquoted.
  const fs::path install = root / "Orvo 软件";
  const fs::path record = root / "started.txt";
  // Old and new programs append different words to one record, so its content later tells which of
  // them started and how many times.
  write_file(install / "orvo", "#!/bin/sh\necho old >> '" + record.string() + "'\n");
  fs::permissions(install / "orvo", fs::perms::owner_all);
  write_file(install / ".orvo-install", "");
  // Present only in the old copy: its absence after the swap shows that the folder was replaced,
  // not merged into.
  write_file(install / "notes.txt", "old");
  update::testing::set_program_path([p = install / "orvo"] { return std::optional<fs::path>(p); });
  update::testing::reset_install_target();

  test::UpdateFeed feed;
  fs::create_directories(feed.root() / "linux");
  const std::string file = "orvo-0.2.0.tar.gz";
  const std::string new_program = "#!/bin/sh\necho new >> '" + record.string() + "'\n";
  // A failed ASSERT inside a helper returns only from that helper; the wrapper stops this test
  // too. Mode 0755 lets the script start the new program.
  ASSERT_NO_FATAL_FAILURE(test::make_package(
      {{"format", "tar.gz"},
       {"entries",
        {{{"name", "orvo"}, {"data", new_program}, {"mode", 0755}},
         {{"name", ".orvo-install"}, {"data", ""}},
         {{"name", "lib/data.bin"}, {"random", 200'000}}}}},
      feed.root() / "linux" / file));
  // Hash and size come from the packed bytes as they lie in the feed folder, so the manifest
  // describes exactly what is served.
  const std::string package = read_file(feed.root() / "linux" / file);
  const std::string sha = update::sha256_hex_of(package);
  const std::string notes = "修复了一些问题";
  nlohmann::ordered_json m;
  m["version"] = "0.2.0";
  m["notes"] = notes;
  m["file"] = file;
  m["sha256"] = sha;
  m["size"] = package.size();
  // The signature is made over the same five values written above; changing one in the manifest
  // alone would leave the two disagreeing.
  m["signature"] = test::sign_release(update::signed_message("0.2.0", sha, package.size(), file, notes));
  write_file(feed.root() / "linux" / "latest.json", m.dump());
  ::setenv("TK_UPDATE_FEED", feed.url("/linux/latest.json").c_str(), 1);

  // The manual clock holds the start-up check; the test redraws by hand.
  ui::ScopedManualTimers clock;
  test::LaunchedWindow w("update-prompt");
  w.check_updates = true;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  int quits = 0;
  // Counting the request instead of quitting keeps the test process alive for the checks after
  // apply.
  update::set_quit_request([&] { ++quits; });
  // The process the script waits for: a stand-in ended below.
  const pid_t stand_in = ::fork();
  // In the child, execl returns only on failure, and _exit then leaves without running the exit
  // handlers copied from the test process.
  if (stand_in == 0) {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  update::testing::set_waited_pid(stand_in);

  QAction* check = nullptr;
  for (QAction* a : w.launched.menu->actions()) {
    if (a->text() == QStringLiteral("检查更新…")) check = a;
  }
  ASSERT_TRUE(check);
  check->trigger();
  QWidget* window = nullptr;
  // The condition also stores the window, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (window = only_update_window()) != nullptr; }, 5000));
  auto* prompt = prompt_of(window);
  ASSERT_TRUE(prompt);
  auto* go = window->findChild<QWidget*>("settings-button-update-go");
  auto state = [] { return update::status_snapshot().state; };

  // Waits for the state to leave Checking rather than to reach Found, so a failed check ends the
  // wait at once and the assertion below prints its message.
  ASSERT_TRUE(QTest::qWaitFor([&] { return state() != UpdateState::Checking; }, 20000));
  prompt->render();
  ASSERT_EQ(state(), UpdateState::Found) << update::status_snapshot().message;
  EXPECT_EQ(prompt->findChild<QLabel*>("update-heading")->text(), QStringLiteral("发现新版本"));
  EXPECT_EQ(prompt->findChild<QLabel*>("update-versions")->text(), QStringLiteral("当前 0.1.1    新版本 0.2.0"));
  EXPECT_EQ(main_label(window), QStringLiteral("下载并安装"));

  // Every button a screen reader finds in the window is named by its label.
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    auto frames = tree.all([](const QJsonObject& n) { return n["name"].toString() == QStringLiteral("软件更新"); });
    ASSERT_FALSE(frames.empty());
    std::vector<QString> buttons;
    std::vector<QString> texts;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& n) {
      if (n["role"].toString() == "push button") buttons.push_back(n["name"].toString());
      if (n["role"].toString() == "label") texts.push_back(n["name"].toString());
      for (const auto& c : n["children"].toArray()) walk(c.toObject());
    };
    walk(frames.front());
    // The whole list is compared, so an extra, unnamed or reordered button fails, while the texts
    // below need only be present.
    EXPECT_EQ(buttons, (std::vector<QString>{"下载页", "下载并安装"}));
    for (const QString& t : {QStringLiteral("发现新版本"), QStringLiteral("当前 0.1.1    新版本 0.2.0"),
                             QString::fromStdString(notes)}) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t.toStdString();
    }
  }

  // The click must have set Downloading by the time it returns; otherwise the wait would end at
  // once with the state still Found.
  w.click(go);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state() != UpdateState::Downloading; }, 20000));
  prompt->render();
  ASSERT_EQ(state(), UpdateState::Ready) << update::status_snapshot().message;
  EXPECT_EQ(main_label(window), QStringLiteral("重启并完成更新"));

  w.click(go);
  prompt->render();
  EXPECT_EQ(state(), UpdateState::Applying) << update::status_snapshot().message;
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(go->isVisible());
  const fs::path data = *update::data_dir();
  EXPECT_TRUE(fs::is_regular_file(data / "updates" / "apply.sh"));

  // The program "ends": the script swaps and starts the new program.
  ::kill(stand_in, SIGKILL);
  // A killed child keeps its pid as a zombie until its parent collects it, so without waitpid the
  // script could still see the process it waits for.
  int status = 0;
  ::waitpid(stand_in, &status, 0);
  // A log not yet created reads as empty text, so polling may start early. The newline in the
  // search keeps a half-written line from matching.
  ASSERT_TRUE(QTest::qWaitFor([&] { return read_file(data / "update.log").find("替换完成\n") != std::string::npos; },
                              30000))
      << read_file(data / "update.log");
  // Exactly one "new" line means the new program started once and the old one never did.
  EXPECT_TRUE(QTest::qWaitFor([&] { return read_file(record) == "new\n"; }, 5000)) << read_file(record);
  EXPECT_EQ(read_file(install / "orvo"), new_program);
  EXPECT_FALSE(fs::exists(install / "notes.txt"));
  EXPECT_EQ(fs::file_size(install / "lib" / "data.bin"), 200'000u);
  EXPECT_FALSE(fs::exists(install.string() + ".previous"));
  EXPECT_EQ(quits, 1);

  // The screens: each state, a download at 40 %, a signature failure, and
  // the labels of an installer-managed copy.
  using S = UpdateState;
  // Fills only the release details; each caller sets the state and message itself.
  auto found = [](update::UpdateShared& s) {
    s.status.latest_version = "0.2.0";
    s.status.notes = "修复了一些问题\n启动更快";
    s.status.download_url = "https://f.example/linux/orvo-0.2.0.tar.gz";
  };
  screens(window, "idle", [](auto&) {});
  screens(window, "checking", [](auto& s) {
    s.status.state = S::Checking;
    s.status.message = "正在检查更新…";
  });
  screens(window, "up-to-date", [](auto& s) {
    s.status.state = S::UpToDate;
    s.status.message = "已经是最新版本（0.1.1）。";
  });
  screens(window, "found", [&](auto& s) {
    found(s);
    s.status.state = S::Found;
    s.status.message = "发现新版本 0.2.0，当前是 0.1.1。下载完成后重启即可换上。";
  });
  screens(window, "downloading-40", [&](auto& s) {
    found(s);
    s.status.state = S::Downloading;
    // 4,194,304 / 10,485,760 = 0.4, the 40 % in the screen's name; the message is built from the
    // same two numbers.
    s.status.downloaded = 4'194'304;
    s.status.total = 10'485'760;
    s.status.message = update::progress_message(4'194'304, 10'485'760);
  });
  const update::StagedUpdate staged{root / "pkg", install, root, "orvo", "dir"};
  screens(window, "ready", [&](auto& s) {
    found(s);
    s.status.state = S::Ready;
    s.status.message = "新版本已经下载好了，重启后就会换上。";
    s.staged = staged;
  });
  screens(window, "applying", [&](auto& s) {
    found(s);
    s.status.state = S::Applying;
    s.status.message = "正在换上新版本，软件会重新打开。";
  });
  screens(window, "failed", [&](auto& s) {
    found(s);
    s.status.state = S::Failed;
    // The assignment yields the optional it just filled, and the star reads its text, so error and
    // message are the same.
    s.status.message = *(s.status.error = "下载中断");
  });
  screens(window, "failed-signature", [](auto& s) {
    s.status.state = S::Failed;
    s.status.message = *(s.status.error = "更新信息签名无效");
  });
  // An installer-managed copy.
  write_file(root / "managed" / "orvo", "x");
  // This copy has unins000.exe beside the program and no .orvo-install file, and the same Found
  // state now gives the button a different label.
  write_file(root / "managed" / "unins000.exe", "x");
  update::testing::set_program_path([p = root / "managed" / "orvo"] { return std::optional<fs::path>(p); });
  update::testing::reset_install_target();
  screens(window, "installer-found", [&](auto& s) {
    found(s);
    s.status.state = S::Found;
    s.status.message = "发现新版本 0.2.0，当前是 0.1.1。";
  });
  EXPECT_EQ(main_label(window), QStringLiteral("下载安装器"));
  screens(window, "installer-ready", [&](auto& s) {
    found(s);
    s.status.state = S::Ready;
    s.status.message = "新版安装器已校验，点击运行安装器继续。";
    s.staged = staged;
  });
  EXPECT_EQ(main_label(window), QStringLiteral("运行安装器"));

  // The callback holds a reference to the local counter, so it is dropped before the counter goes
  // out of scope.
  update::set_quit_request({});
  update::testing::set_waited_pid(std::nullopt);
  update::testing::set_program_path({});
  update::testing::reset_install_target();
  update::testing::reset_shared();
  window->close();
}

}  // namespace
}  // namespace orvo
