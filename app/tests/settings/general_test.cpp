// The general sections on the offscreen platform: the thumbnails page's rows
// as a table; switches flipped through the real request path into
// profiles.json and the real Secret Service, with a real browser on moto
// following; failed and half-done writes; the task's undo with answers the
// test controls; a connection list changed in the main window; and the
// about page's rows, copy buttons, update message and check button.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include "browser/connect.h"
#include "connection/save.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "paths/paths.h"
#include "persistence/writer.h"
#include "profiles/profiles.h"
#include "settings/bindings.h"
#include "settings/general.h"
#include "settings/host/shared_thumbnails.h"
#include "settings/install.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/index_db.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "text_input/actions.h"
#include "theme/theme.h"
#include "update/apply.h"
#include "update/shared.h"
#include "update_prompt/prompt.h"
#include "shell/connect.h"
#include "workspace_model/workspace.h"

namespace orvo::settings {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool checked(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a && a->state().checked;
}

TEST(GeneralRows, WhatEachRowShows) {
  auto profile = [](std::string name, std::string endpoint, std::optional<std::string> icon) {
    profiles::Profile p;
    p.name = std::move(name);
    p.endpoint = std::move(endpoint);
    p.bucket = "bkt";
    p.icon = std::move(icon);
    return p;
  };
  struct Case {
    profiles::Profile p;
    std::string title, key, letter;
    std::uint64_t seed;
  };
  const std::uint64_t ab = 97ull * 16777619ull + 98ull;
  const std::vector<Case> cases = {
      {profile("ab", "https://s3.us-east-1.amazonaws.com", std::nullopt), "ab", "aws", "A", ab},
      // Blank names show the bucket; the seed is over the name as stored.
      {profile("", "https://storage.example.net", std::nullopt), "bkt", "letter", "B", 0},
      {profile(" ", "https://storage.example.net", std::nullopt), "bkt", "letter", "B", 32},
      {profile("\u3000", "https://storage.example.net", std::nullopt), "bkt", "letter", "B",
       (0xE3ull * 16777619ull + 0x80ull) * 16777619ull + 0x80ull},
      {profile(" a", "https://storage.example.net", std::nullopt), " a", "letter", " ", 32ull * 16777619ull + 97ull},
      // An unknown endpoint and an unknown icon give letters; a known icon wins over the endpoint.
      {profile("ab", "https://s3.us-east-1.amazonaws.com", "no-such-provider"), "ab", "letter", "A", ab},
      {profile("ab", "https://s3.us-east-1.amazonaws.com", "letter"), "ab", "letter", "A", ab},
      {profile("ab", "https://storage.example.net", "r2"), "ab", "r2", "A", ab},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const ThumbnailRow row = thumbnail_row(c.p, i);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.bucket, "bkt");
    EXPECT_EQ(row.avatar.key, c.key);
    EXPECT_EQ(row.avatar.letter, c.letter);
    EXPECT_EQ(row.avatar.color, providers::avatar(c.key, c.seed, c.title).color);
    EXPECT_EQ(row.switch_id, "settings-toggle-shared-thumbnails-" + std::to_string(i));
  }
  // Equal names, equal colours, whatever else differs.
  profiles::Profile a = profile("同名", "https://storage.example.net", std::nullopt), b = a;
  b.bucket = "other";
  b.endpoint = "https://s3.us-east-1.amazonaws.com";
  EXPECT_EQ(thumbnail_row(a, 0).avatar.color, thumbnail_row(b, 7).avatar.color);
}

TEST(GeneralRows, FindingTheDrawnConnection) {
  auto p = [](std::string name, std::string bucket) {
    profiles::Profile x;
    x.name = std::move(name);
    x.bucket = std::move(bucket);
    return x;
  };
  const profiles::ProfileList list = {p("a", "1"), p("b", "2"), p("a", "1"), p("c", "3")};
  auto id = [](const profiles::Profile& x) { return profiles::storage_identity(x); };
  struct Case {
    std::size_t row;
    profiles::Profile drawn;
    std::optional<std::size_t> found;
  };
  const std::vector<Case> cases = {
      {1, p("b", "2"), 1},             // in place
      {0, p("b", "2"), 1},             // moved: the one match
      {9, p("c", "3"), 3},             // past the end, still there
      {0, p("a", "1"), 0},             // two alike, but the row matches
      {1, p("a", "1"), std::nullopt},  // two alike elsewhere
      {1, p("b", "9"), std::nullopt},  // same name, other bucket
      {3, p("d", "3"), std::nullopt},  // gone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(host::find_connection(list, c.row, c.drawn.name, id(c.drawn)), c.found);
  }
}

// A loaded workspace over moto connections saved with their keys in the
// Secret Service, a real browser of the first one open, and its settings
// window on a section of "通用".
struct Flips : ::testing::Test {
  bool app = ((void)test::moto(), test::qt_app(), (void)test::process_database(), true);
  bool dirs = (::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1), true);
  profiles::ProfileList saved = test::save_moto_profiles(3, "thumbs");
  ui::Handle<workspace_model::Workspace> ws;
  QWidget main_window;

  Flips() {
    settings::install();
    shell::install_connect();
    ws = workspace_model::Workspace::create();
    ws->windows.main_window = &main_window;
    EXPECT_TRUE(pump_until([&] { return !ws->loading; }));
  }
  ~Flips() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<window::SettingsWindow*>(w)) delete w;
    }
    persistence::wait_for_queued_saves(10s);
    workspace_model::neighbours() = {};
  }

  browser::Browser* open_browser(std::size_t i) {
    ui::update(*ws, [&](workspace_model::Workspace& w) { w.select_connection(i, &main_window); });
    EXPECT_TRUE(pump_until([&] { return !ws->opening.connecting; }));
    for (const auto& b : ws->browsers) {
      if (b.id != ws->state.connections[i].id) continue;
      if (auto* pane = dynamic_cast<browser::ModelPane*>(b.browser.get())) return pane->browser().get();
    }
    ADD_FAILURE() << "no browser";
    return nullptr;
  }
  void open_settings(std::string_view title) {
    ui::update(*ws, [](workspace_model::Workspace& w) { workspace_model::neighbours().open_settings_window(w); });
    ASSERT_TRUE(pump_until([&] { return win() && !view().loading; }, 20s));
    ui::update(view(), [&](SettingsView& v) { window::select_section(v, true, title); });
    QTest::qWait(20);
  }
  window::SettingsWindow* win() const {
    return qobject_cast<window::SettingsWindow*>(ws->windows.settings_window.data());
  }
  SettingsView& view() const { return *win()->view(); }
  QWidget* find(const std::string& id) const { return win()->findChild<QWidget*>(QString::fromStdString(id)); }
  QWidget* toggle(std::size_t i) const { return find("settings-toggle-shared-thumbnails-" + std::to_string(i)); }
  void flip(std::size_t i) {
    QWidget* t = toggle(i);
    ASSERT_TRUE(t) << i;
    QTest::mouseClick(t, Qt::LeftButton);
  }
  std::string status() const { return view().status ? *view().status->text : std::string(); }
  bool wait_status() {
    return pump_until([&] { return view().status.has_value(); }, 20s);
  }
  void clear_status() {
    ui::update(view(), [](SettingsView& v) { v.status.reset(); });
  }
};

TEST_F(Flips, TheRowsAsDrawn) {
  open_settings("共享缩略图");
  ASSERT_EQ(view().profiles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    QWidget* t = toggle(i);
    ASSERT_TRUE(t) << i;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(t);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_TRUE(a->state().checkable);
    EXPECT_FALSE(a->state().checked);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), saved[i].name);
    EXPECT_EQ(a->text(QAccessible::Description).toStdString(), saved[i].bucket);
  }
  EXPECT_FALSE(toggle(3));
  EXPECT_TRUE(find("settings-thumbnails-note")->isVisible());
  EXPECT_FALSE(find("settings-thumbnails-empty"));
  // Moto's endpoint is no known provider: letter badges.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(thumbnail_row(view().profiles[i], i).avatar.key, "letter");

  // Other titles give an empty element.
  std::unique_ptr<QWidget> other(render_general_section(view(), "工作区"));
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->children().isEmpty());
}

TEST(GeneralEmpty, NoConnectionsAndStillLoading) {
  test::qt_app();
  auto v = SettingsView::create(theme::current_theme());
  ASSERT_TRUE(v->loading);
  QWidget holder;
  auto* layout = new QVBoxLayout(&holder);
  QWidget* page = render_general_section(*v, "共享缩略图");
  layout->addWidget(page);
  holder.show();
  auto* empty = page->findChild<QWidget*>("settings-thumbnails-empty");
  ASSERT_TRUE(empty);
  auto* label = empty->findChild<QLabel*>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text().toStdString(), "还没有连接");
  EXPECT_FALSE(page->findChild<QWidget*>("settings-thumbnail-rows"));

  // Connections arriving later replace the caption.
  profiles::Profile p;
  p.name = "晚到";
  p.bucket = "b";
  ui::update(*v, [&](SettingsView& s) {
    s.loading = false;
    s.profiles = {p};
    s.notify();
  });
  QTest::qWait(20);
  EXPECT_TRUE(page->findChild<QWidget*>("settings-toggle-shared-thumbnails-0"));
}

TEST_F(Flips, AFlipIsStoredAndTheOpenBrowserFollows) {
  browser::Browser* b = open_browser(0);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->thumbnails.shared);
  b->thumbnails.shared_warning_shown = true;
  open_settings("共享缩略图");

  flip(0);
  // At once, before the writer answers: host, browser, view and switch.
  EXPECT_TRUE(ws->profiles[0].shared_thumbnails);
  EXPECT_TRUE(b->thumbnails.shared);
  EXPECT_FALSE(b->thumbnails.shared_warning_shown);
  EXPECT_TRUE(view().profiles[0].shared_thumbnails);
  QTest::qWait(1);
  EXPECT_TRUE(checked(toggle(0)));
  EXPECT_FALSE(checked(toggle(1)));

  ASSERT_TRUE(wait_status());
  EXPECT_EQ(status(), "共享缩略图设置已保存");
  EXPECT_EQ(view().status->kind, 0);

  // profiles.json holds the flag and no key; the keys are in the Secret Service.
  const std::string text = read_file(paths::config_file("profiles.json"));
  EXPECT_EQ(text.find(test::moto().secret_key), std::string::npos);
  EXPECT_EQ(text.find(test::moto().access_key), std::string::npos);
  const profiles::ProfileList stored = profiles::load_profiles();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored[0].shared_thumbnails);
  EXPECT_FALSE(stored[1].shared_thumbnails);
  for (const auto& p : stored) {
    EXPECT_EQ(p.access_key_id, test::moto().access_key);
    EXPECT_EQ(p.secret_access_key, test::moto().secret_key);
  }

  // A request for the value the browser already has leaves it alone.
  b->thumbnails.shared_warning_shown = true;
  clear_status();
  ui::update(view(), [&](SettingsView& v) {
    emit_host_request(v, SetSharedThumbnails{0, true, saved[0].name, profiles::storage_identity(saved[0])});
  });
  EXPECT_TRUE(b->thumbnails.shared);
  EXPECT_TRUE(b->thumbnails.shared_warning_shown);
  ASSERT_TRUE(wait_status());

  // And back off, by the activate action as well as a click.
  clear_status();
  {
    ui::UpdateScope scope;
    ui::dispatch_action(toggle(0), button::ActivateButton{});
  }
  EXPECT_FALSE(b->thumbnails.shared);
  ASSERT_TRUE(wait_status());
  EXPECT_EQ(status(), "共享缩略图设置已保存");
  EXPECT_FALSE(profiles::load_profiles()[0].shared_thumbnails);
}

TEST_F(Flips, FailedAndHalfDoneWrites) {
  browser::Browser* b = open_browser(1);
  ASSERT_TRUE(b);
  open_settings("共享缩略图");
  const auto profiles_json = paths::config_file("profiles.json");
  const auto state_json = paths::config_file(state::kFileName);

  // A folder in place of profiles.json: nothing written, the switch goes back.
  const std::string before = read_file(profiles_json);
  std::filesystem::remove(profiles_json);
  std::filesystem::create_directory(profiles_json);
  flip(1);
  EXPECT_TRUE(b->thumbnails.shared);
  ASSERT_TRUE(wait_status());
  EXPECT_TRUE(status().starts_with("保存失败：writing profiles: ")) << status();
  EXPECT_EQ(view().status->kind, 2);
  EXPECT_FALSE(ws->profiles[1].shared_thumbnails);
  EXPECT_FALSE(view().profiles[1].shared_thumbnails);
  EXPECT_FALSE(b->thumbnails.shared);
  QTest::qWait(1);
  EXPECT_FALSE(checked(toggle(1)));
  std::filesystem::remove(profiles_json);
  { std::ofstream(profiles_json) << before; }

  // profiles.json written, the state file not: memory keeps what is on disk.
  clear_status();
  std::filesystem::remove(state_json);
  std::filesystem::create_directory(state_json);
  flip(1);
  ASSERT_TRUE(wait_status());
  EXPECT_TRUE(status().starts_with("保存失败：")) << status();
  EXPECT_EQ(view().status->kind, 2);
  EXPECT_TRUE(profiles::load_profiles()[1].shared_thumbnails);
  EXPECT_TRUE(ws->profiles[1].shared_thumbnails);
  EXPECT_TRUE(view().profiles[1].shared_thumbnails);
  EXPECT_TRUE(b->thumbnails.shared);
  EXPECT_TRUE(checked(toggle(1)));
  std::filesystem::remove(state_json);
  // No key in any status text.
  EXPECT_EQ(status().find(test::moto().secret_key), std::string::npos);
}

TEST_F(Flips, TheTaskUndoesOnlyWhatStillHoldsItsValue) {
  browser::Browser* b = open_browser(0);
  ASSERT_TRUE(b);
  open_settings("共享缩略图");
  const std::string name = saved[0].name, identity = profiles::storage_identity(saved[0]);
  auto set_flag = [&](bool on) {
    ws->profiles[0].shared_thumbnails = on;
    view().profiles[0].shared_thumbnails = on;
    b->thumbnails.shared = on;
  };
  auto answer = [&](host::Flip flip, std::optional<Result<void>> outcome) {
    auto [tx, rx] = runtime::oneshot<Result<void>>();
    host::shared_thumbnails_task(std::move(rx), std::move(flip), ui::WeakHandle<workspace_model::Workspace>(ws));
    if (outcome) tx.send(std::move(*outcome));
  };
  const Result<void> failed = fail("disk full");

  // Flipped on, then back off before the first answer: its failure leaves the flag alone.
  set_flag(false);
  clear_status();
  answer({0, name, identity, true, false}, failed);
  ASSERT_TRUE(wait_status());
  EXPECT_EQ(status(), "保存失败：disk full");
  EXPECT_FALSE(ws->profiles[0].shared_thumbnails);
  EXPECT_FALSE(view().profiles[0].shared_thumbnails);
  EXPECT_FALSE(b->thumbnails.shared);

  // A request for the value it had, then a flip off: that request's failure
  // must not bring the old value back over the later flip.
  set_flag(false);
  clear_status();
  answer({0, name, identity, true, true}, failed);
  ASSERT_TRUE(wait_status());
  EXPECT_FALSE(ws->profiles[0].shared_thumbnails);
  EXPECT_FALSE(view().profiles[0].shared_thumbnails);
  EXPECT_FALSE(b->thumbnails.shared);

  // The flag still at the failed value goes back, in all three places.
  set_flag(true);
  clear_status();
  answer({0, name, identity, true, false}, failed);
  ASSERT_TRUE(wait_status());
  EXPECT_FALSE(ws->profiles[0].shared_thumbnails);
  EXPECT_FALSE(view().profiles[0].shared_thumbnails);
  EXPECT_FALSE(b->thumbnails.shared);

  // A writer that ends without an answer.
  set_flag(true);
  clear_status();
  answer({0, name, identity, true, false}, std::nullopt);
  ASSERT_TRUE(wait_status());
  EXPECT_EQ(status(), "保存失败：channel closed");
  EXPECT_FALSE(ws->profiles[0].shared_thumbnails);

  // Settings window closed during the save: no status, the host's list still undone.
  set_flag(true);
  auto [tx, rx] = runtime::oneshot<Result<void>>();
  host::shared_thumbnails_task(std::move(rx), {0, name, identity, true, false}, ui::WeakHandle<workspace_model::Workspace>(ws));
  ws->close_settings_window();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  tx.send(failed);
  ASSERT_TRUE(pump_until([&] { return !ws->profiles[0].shared_thumbnails; }));
  EXPECT_FALSE(b->thumbnails.shared);

  // The workspace gone: the answer is dropped.
  auto [tx2, rx2] = runtime::oneshot<Result<void>>();
  host::shared_thumbnails_task(std::move(rx2), {0, name, identity, true, false}, ui::WeakHandle<workspace_model::Workspace>(ws));
  ws->browsers.clear();
  ws.reset();
  tx2.send(failed);
  QTest::qWait(20);
}

TEST_F(Flips, AConnectionListChangedInTheMainWindow) {
  open_settings("共享缩略图");
  const std::string before = read_file(paths::config_file("profiles.json"));
  // The first connection deleted in the main window; the settings window still draws three rows.
  auto change = connection::without_connection({ws->profiles, ws->state}, ws->state.connections[0].id);
  ASSERT_TRUE(change);
  ui::update(*ws, [&](workspace_model::Workspace& w) { connection::save_profiles(w, std::move(*change), false, std::nullopt, nullptr); });
  ASSERT_TRUE(pump_until([&] { return !ws->saving; }));
  ASSERT_EQ(ws->profiles.size(), 2u);
  ASSERT_EQ(view().profiles.size(), 3u);
  const std::string after_delete = read_file(paths::config_file("profiles.json"));
  ASSERT_NE(after_delete, before);

  // The deleted one's row: refused, nothing saved.
  flip(0);
  EXPECT_EQ(status(), "保存失败：the connection list has changed; reopen the settings window");
  EXPECT_EQ(view().status->kind, 2);
  EXPECT_FALSE(view().profiles[0].shared_thumbnails);
  EXPECT_FALSE(ws->profiles[0].shared_thumbnails);
  persistence::wait_for_queued_saves(10s);
  EXPECT_EQ(read_file(paths::config_file("profiles.json")), after_delete);

  // A row after it still reaches its own connection, now one place up.
  clear_status();
  flip(2);
  EXPECT_TRUE(ws->profiles[1].shared_thumbnails);
  EXPECT_FALSE(ws->profiles[0].shared_thumbnails);
  EXPECT_TRUE(view().profiles[2].shared_thumbnails);
  ASSERT_TRUE(wait_status());
  EXPECT_EQ(status(), "共享缩略图设置已保存");
  const profiles::ProfileList stored = profiles::load_profiles();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, saved[2].name);
  EXPECT_TRUE(stored[1].shared_thumbnails);
  EXPECT_FALSE(stored[0].shared_thumbnails);
}

// --- 关于 ---

struct About : Flips {
  QWidget* button(const char* key) const { return find(std::string("settings-button-") + key); }
  QLabel* value(const char* label) const {
    return qobject_cast<QLabel*>(find(std::string("settings-value-") + label));
  }
  static int update_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() && w->windowTitle() == "软件更新";
    return n;
  }
};

TEST_F(About, TheRowsAndTheirCopyButtons) {
  const std::string long_data = test::fresh_dir(std::string(120, 'd')).string();
  ::setenv("XDG_CACHE_HOME", long_data.c_str(), 1);
  open_settings("关于");
  win()->resize(900, 700);
  QTest::qWait(20);
  const std::string config = std::string(std::getenv("XDG_CONFIG_HOME")) + "/tavik";
  const std::string cache = long_data + "/tavik";
  EXPECT_EQ(config_folder_text(), config);
  EXPECT_EQ(cache_folder_text(), cache);

  // 版本: the value alone; 配置 and 缓存 end with their copy buttons.
  EXPECT_EQ(value("版本")->text(), "0.1.1");
  EXPECT_TRUE(find("settings-value-row-版本")->findChildren<QWidget*>(QRegularExpression("^settings-button-")).isEmpty());
  EXPECT_EQ(find("settings-value-row-配置")->findChild<QWidget*>("settings-button-config-dir"), button("config-dir"));
  EXPECT_EQ(find("settings-value-row-缓存")->findChild<QWidget*>("settings-button-cache-dir"), button("cache-dir"));
  for (const char* key : {"config-dir", "cache-dir"}) {
    EXPECT_EQ(button(key)->accessibleName(), "复制");
    EXPECT_TRUE(button(key)->isEnabled());
  }
  EXPECT_EQ(button("config-dir")->accessibleDescription().toStdString(), config);
  EXPECT_EQ(value("配置")->text().toStdString(), config);

  // The long path is cut at the end on screen, read whole, and copied whole.
  const QString shown = value_shown_text(value("缓存"));
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), static_cast<qsizetype>(cache.size()));
  EXPECT_TRUE(QString::fromStdString(cache).startsWith(shown.chopped(1)));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(value("缓存"))->text(QAccessible::Name).toStdString(), cache);
  QTest::mouseClick(button("cache-dir"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), cache);
  EXPECT_EQ(status(), "已复制");
  QTest::mouseClick(button("config-dir"), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), config);
}

TEST_F(About, NoDataFolderGivesADimmedCopyButton) {
  const std::string home = std::getenv("HOME");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(cache_folder_text(), "");
  open_settings("关于");
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(value("缓存")->text(), "");
  QWidget* copy = button("cache-dir");
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->isEnabled());
  EXPECT_EQ(copy->focusPolicy(), Qt::NoFocus);
  QGuiApplication::clipboard()->setText("before");
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  EXPECT_FALSE(view().status);
  EXPECT_TRUE(button("config-dir")->isEnabled());
}

TEST_F(About, TheUpdateMessageAndTheCheckButton) {
  update::testing::reset_shared();
  int starts = 0;
  update::testing::set_check_starter([&](std::function<void()>) { ++starts; });  // the check never ends
  update_prompt::install();
  ::unsetenv("TK_UPDATE_DISABLE");
  open_settings("关于");
  auto* message = qobject_cast<QLabel*>(find("settings-update-message"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text().toStdString(), update::kInitialMessage);
  const QColor muted = view().palette.muted_foreground.to_qcolor();
  const QColor danger = view().palette.danger.to_qcolor();
  EXPECT_EQ(message->palette().color(QPalette::WindowText), muted);

  // State 7 in the error colour, at each drawing until the state changes.
  auto set_state = [&](update::UpdateState s, const char* text) {
    update::with_shared([&](update::UpdateShared& u) {
      u.status.state = s;
      u.status.message = text;
    });
    ui::update(view(), [](SettingsView& v) { v.notify(); });
    QTest::qWait(10);
  };
  set_state(update::UpdateState::Failed, "更新失败：签名不对");
  EXPECT_EQ(message->text().toStdString(), "更新失败：签名不对");
  EXPECT_EQ(message->palette().color(QPalette::WindowText), danger);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(message)->text(QAccessible::Name).toStdString(), "更新失败：签名不对");
  set_state(update::UpdateState::Idle, "打开后会自动检查更新。");
  EXPECT_EQ(message->palette().color(QPalette::WindowText), muted);

  // 检查更新 opens the update window and checks; pressed again while that
  // check runs, it opens the window and starts no second check.
  EXPECT_EQ(find("settings-button-check-update")->accessibleName(), "检查更新");
  EXPECT_EQ(find("settings-button-download-page")->accessibleName(), "下载页");
  QTest::mouseClick(find("settings-button-check-update"), Qt::LeftButton);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(update_windows(), 1);
  ui::update(view(), [](SettingsView& v) { v.notify(); });
  QTest::qWait(10);
  EXPECT_EQ(message->text().toStdString(), "正在检查更新…");
  QTest::mouseClick(find("settings-button-check-update"), Qt::LeftButton);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(update_windows(), 2);

  // 下载页 opens the built-in page and shows nothing.
  std::vector<std::string> opened;
  update::testing::set_url_opener([&](std::string_view url) { opened.emplace_back(url); });
  clear_status();
  QTest::mouseClick(find("settings-button-download-page"), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{std::string(update::download_page())});
  EXPECT_FALSE(view().status);

  update::testing::set_url_opener({});
  update::testing::set_check_starter({});
  update::testing::reset_shared();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "软件更新") delete w;
  }
}

}  // namespace
}  // namespace orvo::settings
