// Restores from the 活动 page against moto: the settings window of a real
// main window, its connection's keys in the Secret Service, agent.json
// written for real, the page's buttons clicked, the request carried out by
// the host handler's restore branch and the task; objects checked in the
// bucket, with rclone, and the index and change journal in the metadata
// database. The last test has the real tool server trash an object through
// the node MCP client, and the page lists its audit row.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <nlohmann/json.hpp>

#include "db/open.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "settings/activity.h"
#include "settings/bindings.h"
#include "settings/host/restore.h"
#include "settings/install.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/agent_env.h"
#include "support/build_tree.h"
#include "support/fault_proxy.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "workspace/agent_config.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"
#include "workspace/workspace_fs.h"

namespace orvo::settings {
namespace {

namespace ac = workspace::agent_config;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The desktop's own database file, where the tool server writes too.
const db::Database& database() {
  // The lambda runs on the first call and later calls return the same object, so every test in the
  // process shares one database. The heap copy is never deleted, which keeps the object put in the
  // process slot alive between tests and until exit.
  static db::Database* d = [] {
    auto path = db::default_path();
    EXPECT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    auto opened = db::open(*path, false);
    EXPECT_TRUE(opened) << opened.error().full();
    auto* kept = new db::Database(*opened);
    db::process_slot().set(*kept);
    return kept;
  }();
  return *d;
}

// Members are built in the order they are declared. The Qt application comes first because windows
// need it, and srv comes before bucket, proxy and direct because each of those is made from it.
// The desktop's connection goes through proxy, while direct talks to the server itself, so objects
// a test puts or reads never use up a queued fault or add to the proxy's request count.
struct RestoreFixture : ::testing::Test {
  bool app = (orvo::test::qt_app(), true);
  const test::S3Server& srv = test::moto();
  std::string bucket = test::fresh_bucket(srv);
  test::FaultProxy proxy{srv.host};
  storage::StorageClient direct = test::client_for(srv, bucket);
  profiles::Profile conn;
  ui::Handle<workspace_model::Workspace> ws;
  // Time stands still until a test advances it, so the page's refresh does not replace a row
  // placed by show_row. Held by pointer so that TearDown can choose when it goes.
  std::unique_ptr<ui::ScopedManualTimers> timers = std::make_unique<ui::ScopedManualTimers>();

  // The order matters: the fresh config directory has to be set before the connection and
  // agent.json are saved, and both have to be stored before the workspace is created and loads
  // them.
  void SetUp() override {
    ASSERT_FALSE(test::env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty())
        << "no D-Bus session: run under dbus-run-session with an unlocked keyring";
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    (void)database();
    // Through the proxy, so a test can fail or hold its requests.
    conn.name = "备份库";
    conn.endpoint = proxy.endpoint();
    conn.region = srv.region;
    conn.bucket = bucket;
    conn.access_key_id = srv.access_key;
    conn.secret_access_key = srv.secret_key;
    auto saved = profiles::save_profiles({conn});
    ASSERT_TRUE(saved) << saved.error().full();
    // One workspace "w" with one mount "m" at the root of the bucket, so the object docs/a.txt is
    // /m/docs/a.txt in rows, entries and status texts.
    write_agent({{"w", {ac::MountConfig{"m", conn.name, "", "", ac::MountMode::Full}}, {}}});
    settings::install();
    ws = workspace_model::Workspace::create();
    // Loading finishes later through the event loop, so the profile count means something only
    // once the flag is down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 20000));
    ASSERT_EQ(ws->profiles.size(), 1u);
    open();
  }
  // Takes things down from the outside in: settings windows, then the main workspace, then the
  // timers both of them used.
  void TearDown() override {
    // Guarded: deleting one window can take others with it.
    std::vector<QPointer<QWidget>> open;
    for (QWidget* w : QApplication::topLevelWidgets()) open.emplace_back(w);
    for (auto& w : open) {
      if (w && qobject_cast<window::SettingsWindow*>(w.data())) delete w.data();
    }
    ws.reset();
    // A status line's expiry holds its own timer until it fires.
    timers->advance(kStatusLifetime);
    timers.reset();
  }

  // Replaces the whole workspace list through the real save, so an empty list leaves a valid file
  // that knows no workspace. A failed assertion here ends only this function, not the test that
  // called it.
  static void write_agent(const std::vector<ac::Workspace>& workspaces) {
    ac::Config c;
    c.workspaces = workspaces;
    auto saved = ac::save(c);
    ASSERT_TRUE(saved) << saved.error().full();
  }
  void open() {
    ui::update(*ws, [](workspace_model::Workspace& w) { workspace_model::neighbours().open_settings_window(w); });
    // window() is tested first because view() dereferences it, and it is null until the window
    // exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window() && !view().loading; }, 20000));
    act([](SettingsView& v) { window::select_section(v, false, "活动"); });
  }
  // Null before the window opens and again after it closes. view() and button() dereference the
  // result, so they may be called only while the window is open.
  window::SettingsWindow* window() const {
    return qobject_cast<window::SettingsWindow*>(ws->windows.settings_window.data());
  }
  SettingsView& view() const { return *window()->view(); }
  // Notifies after the change and then runs pending events, so the widgets have caught up with the
  // view before the caller looks for a button or a label.
  void act(const std::function<void(SettingsView&)>& f) {
    ui::update(view(), [&](SettingsView& v) {
      f(v);
      v.notify();
    });
    QApplication::processEvents();
  }
  // One activity row of the workspace, as if the refresh had read it.
  void show_row(std::vector<std::string> trash) {
    // The list is replaced rather than added to, which is why the row's button is restore-0 in
    // each test. The old status goes, but a restore_conflict from an earlier click stays.
    act([&](SettingsView& v) {
      v.activity = {AuditRow{"agent 1", "rm", "/m/x", "Ok", std::move(trash), 1700000000}};
      v.status.reset();
    });
  }
  // Looks for a visible widget and skips hidden ones with the same key. Null therefore means that
  // the button is not on the page at the moment.
  QWidget* button(const QString& key) const {
    for (auto* b : window()->findChildren<QWidget*>("settings-button-" + key)) {
      if (b->isVisible()) return b;
    }
    return nullptr;
  }
  // Clicks and waits for the task's report: a status, or a conflict line
  // (taken away once the request is on its way, so its return is seen).
  enum class Report { Status, Conflict };
  // The status is cleared before the click, so the wait can end only on a report made after it.
  // Use Conflict when no item comes back and all places are taken, since no status is set then.
  // When some items come back and others are taken both appear, and waiting for Status is right.
  void click(const QString& key, Report report = Report::Status) {
    QWidget* b = button(key);
    ASSERT_TRUE(b) << key.toStdString();
    act([](SettingsView& v) { v.status.reset(); });
    QTest::mouseClick(b, Qt::LeftButton);
    if (report == Report::Conflict) {
      act([](SettingsView& v) { v.restore_conflict.reset(); });
      ASSERT_TRUE(QTest::qWaitFor([&] { return view().restore_conflict.has_value(); }, 30000)) << key.toStdString();
    } else {
      ASSERT_TRUE(QTest::qWaitFor([&] { return view().status.has_value(); }, 30000)) << key.toStdString();
    }
    QApplication::processEvents();
  }
  std::string status() const { return view().status ? *view().status->text : "<none>"; }
  // 99 stands for no status at all, so a comparison with 0 or 2 fails with a readable value
  // instead of reading an empty optional.
  std::uint8_t status_kind() const { return view().status ? view().status->kind : 99; }
  std::string conflict_line() const {
    auto* line = window()->findChild<QWidget*>("restore-conflict");
    if (!line || !line->isVisible()) return "<none>";
    return line->findChild<QLabel*>()->text().toStdString();
  }
  void put(const std::string& key, const std::string& body = {}) { test::put_object(direct, key, body); }
  std::string body(const std::string& key) { return test::read_object(direct, key); }
  std::set<std::string> tree() { return test::rclone_tree(srv, bucket); }
  // The change journal of this bucket's namespace, in order.
  std::vector<std::string> journal() {
    // Has to describe the same storage as the mount in agent.json, proxy endpoint included,
    // because its identity is the namespace key the query filters by.
    workspace::Mount m{"m", conn, "", "", workspace::MountMode::Full};
    auto c = db::open_connection(*db::default_path());
    EXPECT_TRUE(c);
    auto st = c->prepare(
        "SELECT c.kind || ' ' || c.path FROM changes c JOIN namespaces n ON n.id = c.ns WHERE n.key = ?1 ORDER BY c.id");
    EXPECT_TRUE(st);
    st->bind(1, workspace::storage_identity(m));
    std::vector<std::string> out;
    while (true) {
      auto row = st->step();
      if (!row || !*row) break;
      out.emplace_back(st->text(0));
    }
    return out;
  }
};

TEST_F(RestoreFixture, BackToItsPlaceThenTakenThenAsACopy) {
  // A trashed object keeps its old path behind a number: .tavik-trash/17/docs/a.txt belongs at
  // docs/a.txt.
  put(".tavik-trash/17/docs/a.txt", "first");
  show_row({"/m/.tavik-trash/17/docs/a.txt"});
  click("restore-0");
  EXPECT_EQ(status(), "已恢复到 /m/docs/a.txt");
  EXPECT_EQ(status_kind(), 0);
  EXPECT_EQ(conflict_line(), "<none>");
  EXPECT_EQ(body("docs/a.txt"), "first");
  EXPECT_EQ(body(".tavik-trash/17/docs/a.txt"), "<missing>");
  // The write is journalled before the delete: the object exists at its place before it leaves the
  // trash, so a restore that stops in between loses nothing.
  EXPECT_EQ(journal(), (std::vector<std::string>{"write docs/a.txt", "delete .tavik-trash/17/docs/a.txt"}));

  // Again: the restored object holds the place now; its copy finds the
  // trashed object gone.
  click("restore-0", Report::Conflict);
  EXPECT_EQ(conflict_line(), "原路径已占用，可恢复为「docs/a (restored).txt」");
  EXPECT_EQ(status(), "<none>");
  click("restore-copy");
  EXPECT_EQ(status(), "invalid workspace path");
  // Kind 2 marks a failure, kind 0 a success. A failed copy leaves the conflict line standing.
  EXPECT_EQ(status_kind(), 2);
  EXPECT_EQ(conflict_line(), "原路径已占用，可恢复为「docs/a (restored).txt」");

  // Another trashed version: taken place, then the copy name.
  put(".tavik-trash/18/docs/a.txt", "second");
  show_row({"/m/.tavik-trash/18/docs/a.txt"});
  click("restore-0", Report::Conflict);
  EXPECT_EQ(conflict_line(), "原路径已占用，可恢复为「docs/a (restored).txt」");
  click("restore-copy");
  EXPECT_EQ(status(), "已恢复到 /m/docs/a (restored).txt");
  EXPECT_EQ(conflict_line(), "<none>");
  EXPECT_EQ(body("docs/a (restored).txt"), "second");
  EXPECT_EQ(body("docs/a.txt"), "first");

  // A third, whose copy name is taken as well: the line again, no status.
  put(".tavik-trash/19/docs/a.txt", "third");
  show_row({"/m/.tavik-trash/19/docs/a.txt"});
  click("restore-0", Report::Conflict);
  click("restore-copy", Report::Conflict);
  // No further name is tried once the copy name is taken: the same suggestion is shown again and
  // the object stays in the trash.
  EXPECT_EQ(conflict_line(), "原路径已占用，可恢复为「docs/a (restored).txt」");
  EXPECT_EQ(status(), "<none>");
  EXPECT_EQ(body(".tavik-trash/19/docs/a.txt"), "third");

  // Picking a workspace takes the line away.
  act([](SettingsView& v) { window::select_section(v, false, "工作区"); });
  ASSERT_TRUE(button("workspace-0"));
  QTest::mouseClick(button("workspace-0"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(view().restore_conflict);
}

TEST_F(RestoreFixture, ARowOfAFolderComesBackWholeAndTakenPlacesWaitForCopies) {
  // As the tool server trashes a folder: its objects, then its marker.
  for (const char* key : {"docs/a.txt", "docs/b.txt", "docs/sub/c.txt"}) put(std::string(".tavik-trash/30/") + key, key);
  put(".tavik-trash/30/docs/");
  show_row({"/m/.tavik-trash/30/docs/a.txt", "/m/.tavik-trash/30/docs/b.txt", "/m/.tavik-trash/30/docs/sub/c.txt",
            "/m/.tavik-trash/30/docs/"});
  click("restore-0");
  // Three files and the folder's marker make 4.
  EXPECT_EQ(status(), "已恢复 4 项");
  EXPECT_EQ(status_kind(), 0);
  // Five entries for four objects: docs/sub/ has no marker of its own and is listed because
  // docs/sub/c.txt lies under it.
  EXPECT_EQ(tree(), (std::set<std::string>{"docs/", "docs/a.txt", "docs/b.txt", "docs/sub/", "docs/sub/c.txt"}));

  // Trashed again while two of its places were taken meanwhile.
  for (const char* key : {"docs/a.txt", "docs/b.txt", "docs/sub/c.txt"}) put(std::string(".tavik-trash/31/") + key, "old");
  show_row({"/m/.tavik-trash/31/docs/a.txt", "/m/.tavik-trash/31/docs/b.txt", "/m/.tavik-trash/31/docs/sub/c.txt"});
  test::put_object(direct, "docs/sub/c.txt", "kept");  // still there
  // a.txt is still in place from the first restore and c.txt was just overwritten, so removing
  // b.txt leaves exactly one free place.
  ASSERT_TRUE(test::await([c = direct]() { return c.remove("docs/b.txt"); }));
  click("restore-0");
  // A single restored item is named by its path, several are given as a count. The conflict line
  // names the first taken item and adds the total when there is more than one.
  EXPECT_EQ(status(), "已恢复到 /m/docs/b.txt");
  EXPECT_EQ(conflict_line(), "原路径已占用，可恢复为「docs/a (restored).txt」（共 2 项）");
  click("restore-copy");
  EXPECT_EQ(status(), "已恢复 2 项");
  EXPECT_EQ(conflict_line(), "<none>");
  EXPECT_EQ(body("docs/a (restored).txt"), "old");
  EXPECT_EQ(body("docs/sub/c (restored).txt"), "old");
  EXPECT_EQ(body("docs/sub/c.txt"), "kept");
}

TEST_F(RestoreFixture, CopyNamesOfDotsAndFolders) {
  // The suffix goes before the last extension, so a.tar.gz splits at .gz. A name whose only dot is
  // its first or last character has no extension and gets the suffix at the end; a folder gets it
  // before its slash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".env", ".env (restored)"}, {"a.", "a. (restored)"}, {"a.tar.gz", "a.tar (restored).gz"},
      {"photos/", "photos (restored)/"}};
  std::vector<std::string> entries;
  for (const auto& [name, copy] : cases) {
    // Putting the plain name as well takes each place, so all four items end as conflicts and the
    // click reports no status.
    put(name);
    put(".tavik-trash/40/" + name);
    entries.push_back("/m/.tavik-trash/40/" + name);
  }
  show_row(entries);
  click("restore-0", Report::Conflict);
  ASSERT_TRUE(view().restore_conflict);
  std::vector<std::string> suggested;
  for (const auto& item : view().restore_conflict->items) suggested.push_back(item.suggested);
  // The folder's marker goes first.
  EXPECT_EQ(suggested, (std::vector<std::string>{"photos (restored)/", ".env (restored)", "a. (restored)",
                                                 "a.tar (restored).gz"}));
  click("restore-copy");
  EXPECT_EQ(status(), "已恢复 4 项");
  // rclone lists no empty folder: the marker is read directly.
  const auto listed = tree();
  for (const auto& [name, copy] : cases) {
    if (copy.ends_with('/')) {
      // An empty body proves that the marker exists, since a missing object would read as
      // "<missing>".
      EXPECT_EQ(body(copy), "") << copy;
    } else {
      EXPECT_TRUE(listed.contains(copy)) << copy;
    }
  }
}

TEST_F(RestoreFixture, AStorageFailureStopsTheRowAndLeavesTheRestInTheTrash) {
  for (const char* key : {"a", "b", "c", "d"}) put(std::string(".tavik-trash/50/") + key, key);
  show_row({"/m/.tavik-trash/50/a", "/m/.tavik-trash/50/b", "/m/.tavik-trash/50/c", "/m/.tavik-trash/50/d"});
  // The third copy is refused.
  proxy.push(test::FaultProxy::Fault::None, 2, "PUT");
  // The two passes queued above let the copies of a and b through, so this refusal falls on c. The
  // row stops there and d is not tried.
  proxy.push(test::FaultProxy::Fault::Status403, 1, "PUT");
  click("restore-0");
  EXPECT_EQ(status_kind(), 2);
  EXPECT_TRUE(status().starts_with("已恢复 2 项，其余未恢复：")) << status();
  // Longer than the fixed text means that the reason for the failure follows it.
  EXPECT_GT(status().size(), std::string("已恢复 2 项，其余未恢复：").size());
  EXPECT_EQ(body("a"), "a");
  EXPECT_EQ(body("b"), "b");
  EXPECT_EQ(body("c"), "<missing>");
  EXPECT_EQ(body(".tavik-trash/50/c"), "c");
  EXPECT_EQ(body(".tavik-trash/50/d"), "d");
  // The row keeps its button; the rest comes back on the next click, and
  // what came back already holds its place.
  click("restore-0");
  EXPECT_EQ(status(), "已恢复 2 项");
  // The place is looked at before the trashed object: a and b have already left the trash, yet
  // they count as taken places and not as errors.
  EXPECT_EQ(conflict_line(), "原路径已占用，可恢复为「a (restored)」（共 2 项）");
  EXPECT_EQ(body("c"), "c");
  EXPECT_EQ(body("d"), "d");
}

TEST_F(RestoreFixture, TheWindowClosedDuringARestoreStillRestoresAndSaysNothing) {
  put(".tavik-trash/60/late.txt", "late");
  show_row({"/m/.tavik-trash/60/late.txt"});
  // Holding the copy keeps the restore unfinished for as long as the test needs, so the window is
  // sure to close in the middle of it.
  proxy.push(test::FaultProxy::Fault::Held, 1, "PUT");
  const std::string main_status = ws->status ? *ws->status : "";
  // Clicked directly because click() waits for a report in the window, and this window is about to
  // close.
  QTest::mouseClick(button("restore-0"), Qt::LeftButton);
  ASSERT_TRUE(proxy.wait_seen("PUT", 1, 30s));
  window()->close();
  QApplication::processEvents();
  ASSERT_FALSE(ws->windows.settings_window);
  proxy.release_held();
  // With no window to report, the trashed object's removal, the last step of a restore, tells that
  // it is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return body(".tavik-trash/60/late.txt") == "<missing>"; }, 30000));
  EXPECT_EQ(body("late.txt"), "late");
  // Leaves time for a late message or a reopened window to show up before checking that neither
  // did.
  QTest::qWait(200);
  EXPECT_FALSE(ws->windows.settings_window);
  EXPECT_EQ(ws->status ? *ws->status : "", main_status);
}

TEST_F(RestoreFixture, LookUpFailuresAndBadEntriesGiveTheirErrors) {
  put(".tavik-trash/70/x", "x");
  const std::string path = paths::config_file("agent.json").string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string entry;
    std::string status;
  };
  // The cases run in order and their changes to agent.json carry over. The first five need the
  // file from SetUp, so those that rewrite it come after them, and the one that breaks it is last.
  const std::vector<Case> cases = {
      {"entry outside the workspace", [] {}, "/zz/.tavik-trash/70/x", "outside workspace"},
      {"entry without a trash segment", [] {}, "/m/docs/x", "invalid workspace path"},
      {"a bad stamp", [] {}, "/m/.tavik-trash/7x/x", "invalid workspace path"},
      {"a climbing path", [] {}, "/m/.tavik-trash/70/../x", "invalid workspace path"},
      {"a vanished item", [] {}, "/m/.tavik-trash/70/gone", "invalid workspace path"},
      {"unknown workspace", [] { write_agent({}); }, "/m/.tavik-trash/70/x",
       "unknown or ambiguous workspace w; configure agent.json or run orvo-agent workspaces"},
      {"two of that name",
       [this] {
         write_agent({{"w", {ac::MountConfig{"m", conn.name, "", "", ac::MountMode::Full}}, {}},
                      {"w", {ac::MountConfig{"n", conn.name, "", "", ac::MountMode::Full}}, {}}});
       },
       "/m/.tavik-trash/70/x", "unknown or ambiguous workspace w; configure agent.json or run orvo-agent workspaces"},
      {"missing connection", [] { write_agent({{"w", {ac::MountConfig{"m", "没有", "", "", ac::MountMode::Full}}, {}}}); },
       "/m/.tavik-trash/70/x", "workspace w: unknown or ambiguous profile 没有"},
      {"unreadable agent.json", [] { ASSERT_TRUE(platform::replace_file(paths::config_file("agent.json"), "{")); },
       "/m/.tavik-trash/70/x", "parsing " + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    show_row({c.entry});
    click("restore-0");
    if (std::string(c.name) == "unreadable agent.json") {
      // Only the start is compared, because the parser's own message follows the path.
      EXPECT_TRUE(status().starts_with(c.status + ": ")) << status();
    } else {
      EXPECT_EQ(status(), c.status);
    }
    EXPECT_EQ(status_kind(), 2);
  }
  EXPECT_EQ(body(".tavik-trash/70/x"), "x");

  // A blank selected name: nothing is asked.
  act([](SettingsView& v) { v.forms[v.selected].name = "\t"; });
  show_row({"/m/.tavik-trash/70/x"});
  // The proxy sees just the desktop's requests, so an unchanged count shows that the click reached
  // no storage. There is no report to wait for, hence the fixed delay.
  const std::size_t seen = proxy.count();
  QTest::mouseClick(button("restore-0"), Qt::LeftButton);
  QTest::qWait(300);
  EXPECT_EQ(proxy.count(), seen);
  EXPECT_FALSE(view().status);
}

TEST_F(RestoreFixture, EndToEndTheToolServerTrashesAndThePageBringsItBack) {
  put("docs/a.txt", "agent's");
  const Json env = test::agent_child_env();
  Json setup{{"agent", test::build_file(ORVO_AGENT_BIN)},
             {"workspace", "w"},
             {"env", env},
             {"calls", Json::array({Json{{"tool", "rm"}, {"arguments", {{"path", "/m/docs/a.txt"}}}}})}};
  // The script takes its whole job as JSON from one environment variable: which program to start,
  // its environment and the single rm call.
  test::RunResult r = test::run({"node", test::source_file(ORVO_AGENT_CALLS_SCRIPT)}, {{"ORVO_AGENT_CALLS", setup.dump()}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(body("docs/a.txt"), "<missing>");

  // One pass of the page.
  timers->advance(kActivityInterval);
  // The refresh hangs on the manual timer, so the row appears only after the advance above, and it
  // is read from the database instead of being placed by show_row.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view().activity.empty(); }, 10000));
  auto* row = window()->findChild<QWidget*>("activity-row-0");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->accessibleName(), "rm  Ok");
  EXPECT_TRUE(row->accessibleDescription().contains("orvo-activity-e2e 2.1.0  /m/docs/a.txt")) << row->accessibleDescription().toStdString();
  ASSERT_TRUE(button("restore-0"));
  click("restore-0");
  EXPECT_EQ(status(), "已恢复到 /m/docs/a.txt");
  EXPECT_TRUE(tree().contains("docs/a.txt"));
  EXPECT_EQ(body("docs/a.txt"), "agent's");
}

}  // namespace
}  // namespace orvo::settings
