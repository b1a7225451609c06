// The update page drawn from snapshots (tables of states and copies), its
// window and refresh, the start-up task on the manual clock, the update
// buttons' behaviours by key, and what assistive tools read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "db/open.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "framework/timers.h"
#include "platform/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "text_input/actions.h"
#include "theme/theme.h"
#include "update/apply.h"
#include "update/download.h"
#include "update/install.h"
#include "update/shared.h"
#include "update_prompt/prompt.h"
#include "workspace_model/actions.h"
#include "workspace_model/neighbours.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::update_prompt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using update::UpdateState;
using S = UpdateState;

enum class Copy { Portable, NotReplaceable, InstallerManaged };

// Finds the windows by title, as the prompt keeps no list for tests to read. Closed windows that
// still wait for deletion are left out by the visibility check.
std::vector<QWidget*> update_windows() {
  std::vector<QWidget*> out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == QStringLiteral("软件更新") && w->isVisible()) out.push_back(w);
  }
  return out;
}

void close_update_windows() {
  for (QWidget* w : update_windows()) w->close();
  // A window closed with WA_DeleteOnClose is deleted through a posted event. No event loop runs
  // here, so the event is delivered by hand; otherwise the widget and its timer would outlive the
  // test.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Replaces everything that would reach outside the process: the check, the download, the browser
// and the program's own path. The tests write the shared status themselves and look at what the
// prompt makes of it, so nothing happens in the background and a state stays until a test changes
// it.
class UpdatePromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A QApplication has to exist before the first widget is created.
    test::qt_app();
    ::unsetenv("TK_UPDATE_DISABLE");
    update::testing::reset_shared();
    // Counts the job and drops it, so after a check has started the status stays at Checking until
    // the test files a result.
    update::testing::set_check_starter([this](std::function<void()>) { ++checks_; });
    update::testing::set_url_opener([this](std::string_view u) { opened_.emplace_back(u); });
    // Returning true reports the download as started although the job is never run, which keeps
    // the state at Downloading.
    update::testing::set_download_starter([](std::function<void()>) { return true; });
    root_ = test::fresh_dir("prompt");
    set_copy(Copy::Portable);
    theme::set_light_theme(false);
  }
  void TearDown() override {
    // Windows go first, while the replaced functions are still in place. The functions must then
    // be cleared, because two of them capture this fixture.
    close_update_windows();
    update::testing::set_check_starter({});
    update::testing::set_url_opener({});
    update::testing::set_download_starter({});
    update::testing::set_program_path({});
    update::testing::reset_install_target();
    update::testing::reset_shared();
    ::unsetenv("TK_UPDATE_DISABLE");
  }
  // Each kind gets a folder of its own, so a marker written for one kind cannot turn up in
  // another. The marker makes a copy portable, unins000.exe makes it installer-managed, and a
  // program with neither cannot be replaced.
  void set_copy(Copy copy) {
    const fs::path dir = root_ / std::to_string(int(copy));
    fs::create_directories(dir);
    std::ofstream(dir / "orvo") << "x";
    if (copy == Copy::Portable) std::ofstream(dir / ".orvo-install") << "";
    if (copy == Copy::InstallerManaged) std::ofstream(dir / "unins000.exe") << "x";
    update::testing::set_program_path([p = dir / "orvo"] { return std::optional<fs::path>(p); });
    update::testing::reset_install_target();
  }
  // Sets the URL and the staged update when asked but does not clear them otherwise, so a test
  // going from one row to another has to reset the shared state first. The byte counts are
  // overwritten on each call, with 0 as the default.
  void put(S state, bool staged = false, bool url = false, std::uint64_t downloaded = 0, std::uint64_t total = 0) {
    update::with_shared([&](update::UpdateShared& s) {
      s.status.state = state;
      s.status.message = state == S::Failed ? "网络不可用，稍后再试" : "消息";
      s.status.downloaded = downloaded;
      s.status.total = total;
      if (url) s.status.download_url = "https://f.example/p.zip";
      if (staged) s.staged = update::StagedUpdate{root_ / "pkg", root_ / "inst", root_, "orvo", "dir"};
    });
  }
  fs::path root_;
  int checks_ = 0;
  std::vector<std::string> opened_;
};

struct LabelRow {
  S state;
  bool staged, url;
  Copy copy;
  const char* heading;
  MainKind kind;
  const char* label;  // "" with no main button
};

TEST_F(UpdatePromptTest, HeadingAndMainButtonByStateAndCopy) {
  using K = MainKind;
  const auto P = Copy::Portable, N = Copy::NotReplaceable, I = Copy::InstallerManaged;
  // The copy matters from Found onwards: one that cannot be replaced is sent to the download page.
  // After a failure a staged update comes first, so nothing is downloaded again; next comes a
  // known URL, which offers a new download; and with neither, or for a copy that cannot be
  // replaced, the button goes back to checking.
  const LabelRow rows[] = {
      {S::Idle, false, false, P, "软件更新", K::Check, "检查更新"},
      {S::Idle, false, false, I, "软件更新", K::Check, "检查更新"},
      {S::Checking, false, false, P, "正在检查更新", K::None, ""},
      {S::UpToDate, false, false, N, "已经是最新版本", K::Check, "检查更新"},
      {S::Found, false, true, P, "发现新版本", K::Download, "下载并安装"},
      {S::Found, false, true, I, "发现新版本", K::Download, "下载安装器"},
      {S::Found, false, true, N, "发现新版本", K::DownloadPage, "下载安装包"},
      {S::Downloading, false, true, P, "正在下载更新", K::Cancel, "取消下载"},
      {S::Downloading, false, true, I, "正在下载更新", K::Cancel, "取消下载"},
      {S::Ready, true, true, P, "更新已经准备好", K::Apply, "重启并完成更新"},
      {S::Ready, true, true, I, "更新已经准备好", K::Apply, "运行安装器"},
      {S::Applying, true, true, P, "正在换上新版本", K::None, ""},
      {S::Failed, true, true, P, "更新没有完成", K::Apply, "重启并完成更新"},
      {S::Failed, true, false, I, "更新没有完成", K::Apply, "运行安装器"},
      {S::Failed, false, false, P, "更新没有完成", K::Check, "重试"},
      {S::Failed, false, true, P, "更新没有完成", K::Download, "重新下载"},
      {S::Failed, false, true, I, "更新没有完成", K::Download, "重新下载"},
      {S::Failed, false, true, N, "更新没有完成", K::Check, "重试"},
  };
  // One prompt serves all rows, so each row also shows that nothing drawn for the previous one is
  // left over.
  Prompt prompt;
  for (const LabelRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "state " << int(row.state) << " staged " << row.staged << " url " << row.url
                                      << " copy " << int(row.copy));
    update::testing::reset_shared();
    set_copy(row.copy);
    put(row.state, row.staged, row.url);
    prompt.render();
    EXPECT_EQ(prompt.page().heading, row.heading);
    EXPECT_EQ(prompt.page().kind, row.kind);
    EXPECT_EQ(prompt.page().main_label, row.label);
    auto* go = prompt.findChild<QWidget*>("settings-button-update-go");
    auto* page = prompt.findChild<QWidget*>("settings-button-update-page");
    ASSERT_TRUE(go && page);
    // The prompt is not shown in this test, so isVisible would be false throughout. isVisibleTo
    // tells whether the button would appear if its parent did.
    EXPECT_EQ(go->isVisibleTo(&prompt), row.kind != K::None);
    EXPECT_TRUE(page->isVisibleTo(&prompt));
    if (row.kind != K::None) EXPECT_EQ(go->accessibleName().toStdString(), row.label);
    EXPECT_EQ(page->accessibleName(), QStringLiteral("下载页"));
    // The page structure and the label on screen are compared separately, since a correct page
    // could still be drawn wrongly.
    EXPECT_EQ(prompt.findChild<QLabel*>("update-heading")->text().toStdString(), row.heading);
  }
}

TEST_F(UpdatePromptTest, VersionsMessageNotesAndTheBar) {
  Prompt prompt;
  // The pointers are fetched once and used after later calls of render, so render has to change
  // these widgets in place and not build new ones.
  auto* versions = prompt.findChild<QLabel*>("update-versions");
  auto* message = prompt.findChild<QLabel*>("update-message");
  auto* notes = prompt.findChild<QLabel*>("update-notes");
  auto* bar = prompt.findChild<QWidget*>("update-progress");
  const theme::Theme t = theme::current_theme();
  auto color = [](QLabel* l) { return l->palette().color(QPalette::WindowText); };

  EXPECT_FALSE(versions->isVisibleTo(&prompt));
  // The notes sit inside a container, which has to be hidden as well or it would leave an empty
  // area.
  EXPECT_FALSE(notes->parentWidget()->isVisibleTo(&prompt));
  EXPECT_EQ(message->text(), QStringLiteral("打开后会自动检查更新。"));
  EXPECT_EQ(color(message), t.muted_foreground.to_qcolor());

  update::with_shared([](update::UpdateShared& s) {
    s.status.state = S::Found;
    s.status.latest_version = "0.2.0";
    s.status.notes = "修复了 <b>问题</b>";
  });
  prompt.render();
  EXPECT_TRUE(versions->isVisibleTo(&prompt));
  EXPECT_EQ(versions->text(), QStringLiteral("当前 0.1.1    新版本 0.2.0"));
  EXPECT_TRUE(notes->isVisibleTo(&prompt));
  EXPECT_EQ(notes->text(), QStringLiteral("修复了 <b>问题</b>"));
  // Release notes come from outside the program, so tags in them must show as typed and not be
  // interpreted.
  EXPECT_EQ(notes->textFormat(), Qt::PlainText);
  EXPECT_FALSE(bar->isVisibleTo(&prompt));

  for (S state : {S::Idle, S::Checking, S::UpToDate, S::Found, S::Downloading, S::Ready, S::Applying, S::Failed}) {
    update::with_shared([&](update::UpdateShared& s) { s.status.state = state; });
    prompt.render();
    EXPECT_EQ(color(message), (state == S::Failed ? t.error : t.muted_foreground).to_qcolor()) << int(state);
  }

  struct Bar {
    std::uint64_t downloaded, total;
    std::optional<float> share;
  };
  // 40 of 100 gives 0.4, and 150 of 100 is held at 1.0 when more arrives than was announced. A
  // total of 0 means there is nothing to divide by, so there is no share and the bar is hidden.
  for (const Bar& b : {Bar{0, 100, 0.0f}, Bar{40, 100, 0.4f}, Bar{150, 100, 1.0f}, Bar{5, 0, std::nullopt}}) {
    SCOPED_TRACE(b.downloaded);
    put(S::Downloading, false, true, b.downloaded, b.total);
    prompt.render();
    EXPECT_EQ(prompt.page().progress, b.share);
    EXPECT_EQ(bar->isVisibleTo(&prompt), b.share.has_value());
    if (b.share) {
      EXPECT_EQ(bar->accessibleName().toStdString(), update::progress_message(b.downloaded, b.total));
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
      ASSERT_TRUE(a && a->valueInterface());
      EXPECT_EQ(a->role(), QAccessible::ProgressBar);
      // The share is a float, and 0.4f times 100.0 is about 40.0000006. The near-exact comparison
      // holds when the interface also widens the float to double before multiplying; rounding to
      // 40 would fail.
      EXPECT_DOUBLE_EQ(a->valueInterface()->currentValue().toDouble(), *b.share * 100.0);
    }
  }
}

TEST_F(UpdatePromptTest, EveryCallOpensAWindowWhoseRefreshEndsWithIt) {
  // The manual clock has to be in place before the windows open, so that their refresh timers run
  // on it.
  ui::ScopedManualTimers clock;
  const std::size_t before = clock.active();
  QWidget* one = open_prompt_window();
  QWidget* two = open_prompt_window();
  ASSERT_TRUE(one && two);
  EXPECT_NE(one, two);
  EXPECT_EQ(update_windows().size(), 2u);
  EXPECT_EQ(one->size(), QSize(440, 360));
  // Equal minimum and maximum sizes mean the user cannot resize the window.
  EXPECT_EQ(one->minimumSize(), one->maximumSize());
  EXPECT_TRUE(one->testAttribute(Qt::WA_DeleteOnClose));
  // One repeating timer for each window, counted against what was active before.
  EXPECT_EQ(clock.active(), before + 2);

  // Redrawn from the shared status at the next tick.
  auto* heading = one->findChild<QLabel*>("update-heading");
  put(S::Checking);
  // Writing the shared status does not redraw anything by itself. At 299 ms the old heading still
  // stands, and the tick at 300 ms picks up the new state.
  clock.advance(299ms);
  EXPECT_EQ(heading->text(), QStringLiteral("软件更新"));
  clock.advance(1ms);
  EXPECT_EQ(heading->text(), QStringLiteral("正在检查更新"));

  // The QPointer turns null when the widget is destroyed, so the test can tell a deleted window
  // from a hidden one.
  QPointer<QWidget> gone = one;
  one->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(gone);
  // Lets one more tick pass before counting: the closed window's timer must have ended without
  // touching the deleted widget, and the second window's must still run.
  clock.advance(300ms);
  EXPECT_EQ(clock.active(), before + 1);
}

TEST_F(UpdatePromptTest, StartupTaskOpensTheWindowOnlyForANewReleaseOrASignatureFailure) {
  struct Case {
    const char* name;
    std::function<void()> result;  // what the check files
    bool window;
  };
  // The last two cases share the state Failed and differ in the error text alone, so that text
  // decides whether a window opens. A network failure at start-up stays silent, while a bad
  // signature is shown.
  const Case cases[] = {
      {"found", [] { update::with_shared([](auto& s) { s.status.state = S::Found; }); }, true},
      {"up to date", [] { update::with_shared([](auto& s) { s.status.state = S::UpToDate; }); }, false},
      {"signature",
       [] {
         update::with_shared([](auto& s) {
           s.status.state = S::Failed;
           s.status.error = "更新信息签名无效";
         });
       },
       true},
      {"network",
       [] {
         update::with_shared([](auto& s) {
           s.status.state = S::Failed;
           s.status.error = "网络不可用，稍后再试";
         });
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state, the count and the clock start anew for each case, or a result from the previous
    // one would be seen at the first poll.
    update::testing::reset_shared();
    checks_ = 0;
    ui::ScopedManualTimers clock;
    startup_task();
    // The check starts 8000 ms after the task, not a moment earlier.
    clock.advance(7999ms);
    EXPECT_EQ(checks_, 0);
    clock.advance(1ms);
    EXPECT_EQ(checks_, 1);
    clock.advance(3000ms);  // still checking: ten polls
    EXPECT_TRUE(update_windows().empty());
    c.result();
    // One polling interval is enough for the filed result to be noticed.
    clock.advance(300ms);
    EXPECT_EQ(update_windows().size(), c.window ? 1u : 0u);
    close_update_windows();
    // Whatever the outcome, the task has stopped polling by now. The windows are closed first
    // because their refresh timers would be counted too.
    EXPECT_EQ(clock.active(), 0u);
  }
}

TEST_F(UpdatePromptTest, StartupTaskGivesUpAfter200PollsAndEndsAtOnceWhenDisabled) {
  {
    ui::ScopedManualTimers clock;
    startup_task();
    // That is 67,700 ms: the start delay and 199 polls, with the timer still active. The next 300
    // ms bring poll 200, the last one.
    clock.advance(8000ms + 199 * 300ms);
    EXPECT_EQ(clock.active(), 1u);
    clock.advance(300ms);
    EXPECT_EQ(clock.active(), 0u);
    // A result that comes after the task has given up opens no window, even if a release was
    // found.
    update::with_shared([](auto& s) { s.status.state = S::Found; });
    clock.advance(10s);
    EXPECT_TRUE(update_windows().empty());
  }
  {
    // Clears the Found state left by the first half, which would otherwise open a window at the
    // first poll.
    update::testing::reset_shared();
    checks_ = 0;
    ::setenv("TK_UPDATE_DISABLE", "1", 1);
    ui::ScopedManualTimers clock;
    startup_task();
    clock.advance(8000ms);
    // The skip is recorded in the status without starting a check, and the poll that follows sees
    // a finished state and ends the task, far short of the 200 polls.
    EXPECT_EQ(update::status_snapshot().message, "已跳过更新检查。");
    EXPECT_EQ(checks_, 0);
    clock.advance(300ms);
    EXPECT_EQ(clock.active(), 0u);
    EXPECT_TRUE(update_windows().empty());
  }
}

TEST_F(UpdatePromptTest, ButtonsWorkTheirBehavioursByKeyOnClickAndActivation) {
  install();
  int quits = 0;
  // The function captures a local variable, so it has to be cleared again before the test returns.
  update::set_quit_request([&] { ++quits; });
  Prompt prompt;
  prompt.show();
  auto* page = prompt.findChild<QWidget*>("settings-button-update-page");
  auto* go = prompt.findChild<QWidget*>("settings-button-update-go");
  QTest::mouseClick(page, Qt::LeftButton);
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(update::download_page())});
  // Idle: the main button checks.
  QTest::mouseClick(go, Qt::LeftButton);
  // The job was dropped by the replaced starter, so the count shows one start and the state
  // remains Checking.
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(update::status_snapshot().state, S::Checking);
  // Through assistive tools' press action.
  put(S::Found, false, true);
  // The main button needs a pending package as well as the Found state, since that is what
  // describes the download: address, digest, file name, version and size.
  update::with_shared([](auto& s) {
    s.pending = update::PendingPackage{"https://f.example/p.zip", std::string(64, 'a'), "p.zip", "0.2.0", 9};
  });
  prompt.render();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(go);
  ASSERT_TRUE(a && a->actionInterface());
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("下载并安装"));
  // Goes through the accessibility interface without any mouse event, so the button must run its
  // behaviour on activation too, not just on a click.
  a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(update::status_snapshot().state, S::Downloading);

  // Any view's button carrying the key gets the behaviour.
  QWidget other;
  // This widget is not part of the prompt. Behaviours are looked up by key, so binding the key is
  // all it takes to get the update window.
  ui::bind_button_key<button::ActivateButton>(&other, "check-update");
  {
    ui::UpdateScope scope;
    ui::dispatch_action(&other, button::ActivateButton{});
  }
  EXPECT_EQ(update_windows().size(), 1u);
  EXPECT_EQ(checks_, 1) << "no second check while downloading";
  QWidget unknown;
  // A key without a behaviour is no error: the click has no effect, and run_button_behaviour
  // reports false.
  ui::bind_button_key<button::ActivateButton>(&unknown, "no-such-key");
  QTest::mouseClick(&unknown, Qt::LeftButton);
  EXPECT_FALSE(ui::run_button_behaviour("no-such-key"));
  EXPECT_EQ(quits, 0);
  update::set_quit_request({});
}

TEST_F(UpdatePromptTest, CheckUpdateChosenTwiceOpensTwoWindowsAndStartsOneCheck) {
  install();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  db::process_slot().set(std::nullopt);  // no database: the load ends at once
  auto ws = workspace_model::Workspace::create();
  QWidget window;
  // The view belongs to the window and is deleted with it, so there is no delete for it here.
  auto* view = new shell::WorkspaceView(ws, &window);
  ws->windows.main_window = &window;
  window.show();
  // Loading finishes through the event loop, so the test has to let events run, for at most ten
  // seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  for (int i = 0; i < 2; ++i) {
    // A separate scope for each turn makes the two choices complete one after the other, as two
    // clicks would.
    ui::UpdateScope scope;
    ui::dispatch_action(view, workspace_model::CheckUpdate{});
  }
  EXPECT_EQ(update_windows().size(), 2u);
  // The first choice leaves the state at Checking, and the second finds a check under way and
  // opens just its window.
  EXPECT_EQ(checks_, 1);
}

TEST_F(UpdatePromptTest, AStartedScriptQuitsThroughTheWorkspacesQuitAction) {
  install();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  db::process_slot().set(std::nullopt);
  QPointer<QWidget> settings;
  // Stands in for the real settings window with a plain widget. It is registered with the
  // workspace, so its closing later shows that the workspace's own quit action ran. The function
  // captures a local by reference and is therefore cleared below.
  workspace_model::neighbours().open_settings_window = [&](workspace_model::Workspace& w) {
    settings = new QWidget;
    settings->setAttribute(Qt::WA_DeleteOnClose);
    settings->show();
    w.windows.settings_window = settings;
  };
  auto ws = workspace_model::Workspace::create();
  QWidget window;
  auto* view = new shell::WorkspaceView(ws, &window);
  ws->windows.main_window = &window;
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  {
    ui::UpdateScope scope;
    ui::dispatch_action(view, workspace_model::OpenSettings{});
  }
  ASSERT_TRUE(settings && settings->isVisible());

  // Records the request instead of starting a process, so the update script is not run.
  platform::RecordingStarter starter;
  platform::set_process_starter(&starter);
  put(S::Ready, true, true);
  update::run_update_action();
  // The starter is a local object, so the global pointer to it is withdrawn before anything else
  // happens.
  platform::set_process_starter(nullptr);
  workspace_model::neighbours().open_settings_window = {};
  ASSERT_EQ(starter.requests.size(), 1u);
  EXPECT_EQ(update::status_snapshot().state, S::Applying);
  // Queued: the press finishes first, then the workspace quits.
  EXPECT_TRUE(settings && settings->isVisible());
  // Accepts both a deleted and a hidden window, because the pointer may turn null while the events
  // are being processed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !settings || !settings->isVisible(); }, 2000));
  EXPECT_FALSE(ws->windows.settings_window);
}

TEST_F(UpdatePromptTest, AssistiveToolsReadTheWindowAndItsTexts) {
  // The status is filled before the window opens, so its first drawing already holds the texts and
  // no refresh tick is needed.
  update::with_shared([](auto& s) {
    s.status.state = S::Found;
    s.status.latest_version = "0.2.0";
    s.status.notes = "说明";
  });
  QWidget* w = open_prompt_window();
  ASSERT_TRUE(w);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("软件更新"));
  for (const char* id : {"update-heading", "update-versions", "update-message", "update-notes"}) {
    auto* label = w->findChild<QLabel*>(id);
    ASSERT_TRUE(label) << id;
    QAccessibleInterface* la = QAccessible::queryAccessibleInterface(label);
    EXPECT_EQ(la->role(), QAccessible::StaticText) << id;
    // Comparing with the label's own text, not with a fixed string, means that whatever is on
    // screen is also what a screen reader gets.
    EXPECT_EQ(la->text(QAccessible::Name), label->text()) << id;
  }
}

}  // namespace
}  // namespace orvo::update_prompt
