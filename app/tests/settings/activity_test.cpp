// The 活动 section without storage: how a stored row reads, the refresh loop
// on the injected timer over a real database file (its reader's statements
// counted with SQLite's own trace), the page's rows, captions and buttons,
// and what a restore's outcome does to the view.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QTest>

#include "db/open.h"
#include "format/format.h"
#include "settings/activity.h"
#include "settings/bindings.h"
#include "settings/host/handlers.h"
#include "settings/host/pages.h"
#include "settings/host/restore.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- A stored row as the page reads it -------------------------------------

db_jobs::AuditColumns columns(std::string client_name, std::string client_version, std::string paths,
                              std::string trash) {
  // Time, tool and result are the same for every case; the test checks that they pass through
  // unchanged.
  return {1700000000, std::move(client_name), std::move(client_version), "rm", std::move(paths), "Ok",
          std::move(trash)};
}

// The client is name, one blank and version, even where one of them is empty. The paths are not
// parsed: brackets and quotes come off both ends and the middle stays as stored, so two paths keep
// the quotes and comma between them. The trash is parsed strictly, since its entries are acted on
// later: anything but one whole array of strings, such as a number among the elements, text after
// the end or invalid UTF-8, gives an empty list, not the part that could be read.
TEST(ReadAuditRow, ClientPathsAndTrash) {
  struct Case {
    db_jobs::AuditColumns in;
    std::string client, paths;
    std::vector<std::string> trash;
  };
  const std::vector<Case> cases = {
      {columns("agent", "1.2", R"(["/docs/a.txt"])", R"(["/m/.tavik-trash/17/a.txt"])"), "agent 1.2", "/docs/a.txt",
       {"/m/.tavik-trash/17/a.txt"}},
      {columns("agent", "", "[]", "[]"), "agent ", "", {}},
      {columns("", "", R"(["/a", "/b"])", "[]"), " ", R"(/a", "/b)", {}},
      // Only the two ends are stripped, also of a text that is not JSON.
      {columns("a b", "c", R"("[x]y")", "[]"), "a b c", "x]y", {}},
      // Escapes decoded; white space around the array and its elements.
      {columns("c", "1", "[]", " \n[ \"a\" ,\t\"b\\u00e9\\n\\\"\" ]\r\n"), "c 1", "", {"a", "bé\n\""}},
      {columns("c", "1", "[]", "null"), "c 1", "", {}},
      {columns("c", "1", "[]", "[1]"), "c 1", "", {}},
      {columns("c", "1", "[]", R"(["a", 1])"), "c 1", "", {}},
      {columns("c", "1", "[]", R"(["a"] x)"), "c 1", "", {}},
      {columns("c", "1", "[]", R"(["a"][])"), "c 1", "", {}},
      {columns("c", "1", "[]", R"(["a")"), "c 1", "", {}},
      {columns("c", "1", "[]", R"({"a": "b"})"), "c 1", "", {}},
      {columns("c", "1", "[]", R"("a")"), "c 1", "", {}},
      {columns("c", "1", "[]", ""), "c 1", "", {}},
      {columns("c", "1", "[]", "[\"\xff\"]"), "c 1", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.paths + " | " + c.in.trash);
    const AuditRow r = read_audit_row(c.in);
    EXPECT_EQ(r.client, c.client);
    EXPECT_EQ(r.paths, c.paths);
    EXPECT_EQ(r.trash, c.trash);
    EXPECT_EQ(r.tool, "rm");
    EXPECT_EQ(r.result, "Ok");
    EXPECT_EQ(r.at, 1700000000);
  }
}

// ---- The refresh loop ------------------------------------------------------

// The process's database, its reader's activity statements counted.
struct TracedDatabase {
  fs::path path = test::fresh_dir("activity") / "metadata.sqlite";
  db::Database database;
  // Atomic because SQLite calls the trace on the thread that runs the statement, while the tests
  // read the count from their own.
  std::atomic<int> activity_reads{0};

  // For a statement event SQLite passes the statement's SQL text as the last argument; the second
  // is the pointer registered with the trace. The comparison covers the 22 characters of the
  // literal, so the columns after them may change, but a reader query that begins differently
  // would no longer be counted.
  static int on_statement(unsigned, void* self, void*, void* sql) {
    if (std::strncmp(static_cast<const char*>(sql), "SELECT at, client_name", 22) == 0) {
      ++static_cast<TracedDatabase*>(self)->activity_reads;
    }
    return 0;
  }

  // Uses a connection of its own, which carries no trace, so inserting does not change the count.
  // Every row gets the same time, so tests that depend on order rely on the order of insertion. A
  // failed assertion leaves only this helper, not the test that called it.
  void insert(const std::string& workspace, const std::string& tool, const std::string& trash = "[]") {
    auto c = db::open_connection(path);
    ASSERT_TRUE(c);
    auto st = c->prepare(
        "INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, bytes, result, trash) "
        "VALUES (1700000000, ?1, 'agent', '1', ?2, '[\"/m/a\"]', 0, 'Ok', ?3)");
    ASSERT_TRUE(st);
    st->bind_all(workspace, tool, trash);
    ASSERT_TRUE(st->run());
  }
};

TracedDatabase& traced() {
  // Built on first use and shared by every later test in the process. Rows and the count therefore
  // add up across tests: a test should use a workspace name of its own and compare the count with
  // a value it saved.
  static TracedDatabase* t = [] {
    auto* t = new TracedDatabase;  // kept to the end, as the process's own
    // This database is opened and let go again. The two connections are then opened by hand,
    // because the trace has to be attached to the reader's raw handle.
    auto made = db::open(t->path, false);
    EXPECT_TRUE(made) << made.error().full();
    *made = db::Database();
    auto writer = db::open_connection(t->path);
    auto reader = db::open_connection(t->path);
    EXPECT_TRUE(writer && reader);
    // Must come before the start below, which moves the reader away and leaves nothing here to
    // attach the trace to.
    sqlite3_trace_v2(reader->raw(), SQLITE_TRACE_STMT, &TracedDatabase::on_statement, t);
    auto started = db::DatabaseBuilder::start(std::move(*writer), std::move(*reader));
    EXPECT_TRUE(started) << started.error().full();
    t->database = *started;
    // The views in these tests are handed no database; what they read comes through this slot.
    db::process_slot().set(t->database);
    return t;
  }();
  return *t;
}

agent_config::Workspace stored(std::string name) {
  agent_config::Workspace w;
  w.name = std::move(name);
  w.mounts.push_back({"m", "p", "", "", {}});
  return w;
}

// A view with its rendered page in a shown window. Members are built in the order written and
// destroyed in reverse, so the order matters: the subscription ends first, then the requests it
// writes to, then the widgets, and the view they show goes last.
struct Page {
  // The comma expression runs the setup before any later member is built: Qt needs its application
  // object before the first widget, and the pages must be installed before one is rendered.
  bool app = (orvo::test::qt_app(), host::install_agent_pages(), true);
  ui::Handle<SettingsView> handle = SettingsView::create(theme::current_theme());
  SettingsView& v = *handle;
  QWidget root;
  std::vector<HostRequest> requests;
  ui::Subscription sub = v.subscribe([this](const HostRequest& r) { requests.push_back(r); });

  // The blanks around the first default name are deliberate input: the tests expect reads and
  // requests to carry the trimmed 甲区.
  explicit Page(std::vector<agent_config::Workspace> ws = {stored(" 甲区 "), stored("乙区")}) {
    act([&](SettingsView& s) {
      s.loading = false;
      set_workspaces(s, ws, {});
      s.section = "活动";
    });
    auto* col = new QVBoxLayout(&root);
    // The page is rendered only once. Whatever a test changes later has to reach these same
    // widgets through the view's notification.
    col->addWidget(host::render_agent_pages(v, "活动"));
    col->addStretch(1);
    root.resize(700, 900);
    // find accepts only visible widgets, and a child is not visible until its window is shown.
    root.show();
    QApplication::processEvents();
  }
  // Changes the view as a handler would, notifies, then lets Qt process events, so the widgets can
  // be checked as soon as this returns.
  void act(const std::function<void(SettingsView&)>& f) {
    ui::update(v, [&](SettingsView& s) {
      f(s);
      s.notify();
    });
    QApplication::processEvents();
  }
  // The one shown: a part replaced waits, hidden, for its deletion.
  QWidget* find(const QString& id) const {
    for (auto* w : root.findChildren<QWidget*>(id)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QWidget* button(const QString& key) const { return find("settings-button-" + key); }
  // When the button is missing the assertion ends only this method; the test goes on, already
  // marked as failed.
  void click(const QString& key) {
    QWidget* b = button(key);
    ASSERT_TRUE(b) << key.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
  }
  // Empty both when there is no caption and when the caption has no text.
  QString caption() const {
    auto* c = find("activity-caption");
    return c ? c->findChild<QLabel*>()->text() : QString();
  }
  // Row ids count up from 0, so the first one not found ends the list; a gap in the numbering
  // would hide the rows behind it.
  std::vector<QWidget*> rows() const {
    std::vector<QWidget*> out;
    for (std::size_t i = 0;; ++i) {
      QWidget* r = find(QString("activity-row-%1").arg(i));
      if (!r) return out;
      out.push_back(r);
    }
  }
};

TEST(ActivityRefresh, LoadsTwoSecondsAfterOpeningAndOnlyWhileTheSectionIsListed) {
  TracedDatabase& db = traced();
  db.insert("甲区", "first");
  // Has to exist before the page, so that the view's first wait is already set on the manual
  // clock. It also outlives the page.
  ui::ScopedManualTimers timers;
  Page p;
  EXPECT_EQ(p.caption(), "最近没有操作");
  timers.advance(1999ms);
  // The manual clock stands still here. The real 50 ms give a read started too early the time to
  // show up in the count.
  QTest::qWait(50);
  // An absolute count, unlike in the tests below: it holds because this is the first test in the
  // file to use the shared database.
  EXPECT_EQ(db.activity_reads, 0);
  EXPECT_TRUE(p.v.activity.empty());
  timers.advance(1ms);
  // Only the wait between passes is on the manual clock. The read itself takes real time, and its
  // answer needs the event loop to run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !p.v.activity.empty(); }, 5000));
  EXPECT_EQ(db.activity_reads, 1);
  ASSERT_EQ(p.rows().size(), 1u);
  EXPECT_EQ(p.rows()[0]->accessibleName(), "first  Ok");
  EXPECT_EQ(p.caption(), "");

  // The next pass is 2 s after the update; another section listed: none.
  db.insert("甲区", "second");
  p.act([](SettingsView& s) { window::select_section(s, false, "工作区"); });
  timers.advance(10s);
  QTest::qWait(50);
  EXPECT_EQ(db.activity_reads, 1);
  // Back on 活动: the old list until the next pass.
  p.act([](SettingsView& s) { window::select_section(s, false, "活动"); });
  ASSERT_EQ(p.v.activity.size(), 1u);
  EXPECT_EQ(p.v.activity[0].tool, "first");
  timers.advance(2s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.v.activity.size() == 2; }, 5000));
  EXPECT_EQ(db.activity_reads, 2);
  // Both rows carry the same time, so the later insertion is what puts this one first.
  EXPECT_EQ(p.v.activity[0].tool, "second");

  // A search that lists 活动 among others counts as listed.
  p.act([](SettingsView& s) {
    s.search_text = "恢复";
    s.pages_dirty = true;
  });
  timers.advance(2s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return db.activity_reads == 3; }, 5000));

  // A blank name selected: skipped, the list kept.
  p.act([](SettingsView& s) { s.forms[s.selected].name = "\u3000"; });
  timers.advance(6s);
  QTest::qWait(50);
  EXPECT_EQ(db.activity_reads, 3);
  EXPECT_EQ(p.v.activity.size(), 2u);
}

// A pass under way when another workspace is picked: its answer is not
// that workspace's and is dropped; rows read before a switch are hidden at
// once, and their 恢复 acts on no workspace.
TEST(ActivityRefresh, OnlyTheSelectedWorkspacesAnswerIsShown) {
  TracedDatabase& db = traced();
  db.insert("丙区", "theirs", "[\"/m/.tavik-trash/1/a\"]");
  ui::ScopedManualTimers timers;
  Page p({stored("丙区"), stored("丁区")});
  auto heading = [&] {
    auto* h = p.find("activity-workspace");
    return h ? h->findChild<QLabel*>()->text().toStdString() : std::string();
  };
  EXPECT_EQ(heading(), "工作区「丙区」的最近操作");
  // Earlier tests have already read from the shared database, so only the difference counts.
  const int reads = db.activity_reads;
  timers.advance(2s);  // the pass for 丙区 is sent; its answer comes after the switch
  // No events are processed between the advance and this switch, so the switch takes effect before
  // the answer is handled.
  p.act([](SettingsView& s) { host::select_workspace(s, 1); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return db.activity_reads == reads + 1; }, 5000));
  // The count goes up when the statement starts, before its answer is back. Without this pause the
  // list could be empty merely because the answer had not arrived yet.
  QTest::qWait(100);
  EXPECT_TRUE(p.v.activity.empty());
  EXPECT_TRUE(p.rows().empty());
  EXPECT_EQ(heading(), "工作区「丁区」的最近操作");
  EXPECT_EQ(p.caption(), "最近没有操作");

  p.act([](SettingsView& s) { host::select_workspace(s, 0); });
  timers.advance(2s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.rows().size() == 1; }, 5000));
  ASSERT_TRUE(p.button("restore-0"));
  p.act([](SettingsView& s) { host::select_workspace(s, 1); });
  EXPECT_TRUE(p.rows().empty());
  EXPECT_FALSE(p.button("restore-0"));
  EXPECT_EQ(p.caption(), "最近没有操作");
  // With the button gone, the handler is called directly with the entry of the other workspace. It
  // has to refuse by itself: a request here would name 丁区 for something deleted in 丙区.
  p.act([](SettingsView& s) { host::on_restore_clicked(s, {"/m/.tavik-trash/1/a"}); });
  EXPECT_TRUE(p.requests.empty());
}

TEST(ActivityRefresh, AFailedReadEmptiesTheListAndDroppingTheViewEndsTheLoop) {
  TracedDatabase& db = traced();
  // No other test inserts under this name, so exactly one row is expected from the shared file.
  db.insert("乙区", "ok");
  ui::ScopedManualTimers timers;
  // Held by pointer so that the view can be destroyed in the middle of the test.
  auto p = std::make_unique<Page>();
  p->act([](SettingsView& s) { host::select_workspace(s, 1); });
  timers.advance(2s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p->v.activity.size() == 1; }, 5000));
  // A row another program wrote with a blob for its trash: the query fails.
  test::RunResult r = test::run({"sqlite3", db.path.string(),
                                 "INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, "
                                 "bytes, result, trash) VALUES (1, '乙区', 'c', '1', 'rm', '[]', 0, 'Ok', X'00');"});
  // The insert runs in the sqlite3 command line program, which must therefore be installed; the
  // assertion shows its error output if it fails.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const int before = db.activity_reads;
  timers.advance(2s);
  ASSERT_TRUE(QTest::qWaitFor([&] { return db.activity_reads == before + 1; }, 5000));
  // Waited for separately, because the read is counted at its start and the list is emptied only
  // once the failure is back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return p->v.activity.empty(); }, 5000));
  EXPECT_EQ(p->caption(), "最近没有操作");

  // Dropped with a pass under way and a wait ahead: nothing runs on after.
  timers.advance(2s);
  p.reset();
  // Gives the read that was under way time to finish with its view already gone.
  QTest::qWait(100);
  // The pending wait must be cancelled with the view, not left to fire and find nothing.
  EXPECT_EQ(timers.active(), 0u);
  // Taken only now, since the dropped pass may or may not have got as far as its statement.
  const int after = db.activity_reads;
  timers.advance(10s);
  QTest::qWait(50);
  EXPECT_EQ(db.activity_reads, after);
}

// ---- The page --------------------------------------------------------------

AuditRow row(std::string tool, std::vector<std::string> trash, std::int64_t at = 1700000000,
             std::string client = "agent 1.0 ", std::string paths = "/m/a.txt") {
  // The default client ends in a blank, which the page is expected to trim.
  return AuditRow{std::move(client), std::move(tool), std::move(paths), "Ok", std::move(trash), at};
}

TEST(ActivityPage, RowsButtonsAndCaptions) {
  ui::ScopedManualTimers timers;  // no pass replaces the rows set here
  Page p;
  p.act([](SettingsView& s) {
    s.activity = {row("rm", {"/m/.tavik-trash/1/a.txt", "/m/.tavik-trash/1/b.txt"}),
                  row("read", {}, -400000000000, " \u3000", "/m/x"),
                  row("rm.completed", {"/m/.tavik-trash/2/c/"})};
  });
  auto rows = p.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->accessibleName(), "rm  Ok");
  // Time, trimmed client and paths are joined by two blanks each. Untrimmed, "agent 1.0 " would
  // leave three before the path.
  EXPECT_EQ(rows[0]->accessibleDescription().toStdString(),
            format::local_datetime(1700000000) + "  agent 1.0  /m/a.txt");
  // Out of range: no time; a blank client: four blanks.
  EXPECT_EQ(rows[1]->accessibleDescription(), "    /m/x");
  ASSERT_TRUE(p.button("restore-0"));
  EXPECT_FALSE(p.button("restore-1"));
  ASSERT_TRUE(p.button("restore-2"));
  EXPECT_EQ(p.button("restore-0")->accessibleName(), "恢复");
  EXPECT_EQ(p.button("restore-0")->accessibleDescription(), "rm  /m/a.txt");

  // One button restores every entry of its row, into the trimmed name.
  p.click("restore-0");
  ASSERT_EQ(p.requests.size(), 1u);
  // The last field is false for a restore to the original place; the copy button of the conflict
  // line sends true.
  EXPECT_EQ(std::get<RestoreItem>(p.requests[0]),
            (RestoreItem{"甲区", {"/m/.tavik-trash/1/a.txt", "/m/.tavik-trash/1/b.txt"}, false}));
  // The click only sends the request. The status is set later, from the restore's report.
  EXPECT_FALSE(p.v.status);

  // New rows fill the same places; a row's button follows its trash.
  p.act([](SettingsView& s) { s.activity = {row("write", {}), row("rm", {"/m/.tavik-trash/3/d"})}; });
  rows = p.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->accessibleName(), "write  Ok");
  // The first place had a button a moment ago. It must go when the new row has no trash, or a
  // click would act on entries no longer listed there.
  EXPECT_FALSE(p.button("restore-0"));
  p.click("restore-1");
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(std::get<RestoreItem>(p.requests[1]).entries, std::vector<std::string>{"/m/.tavik-trash/3/d"});

  // A blank selected name: the buttons do nothing.
  p.act([](SettingsView& s) { s.forms[s.selected].name = " "; });
  // The button is still there for its row, so it is the click handler that has to stop on the
  // blank name.
  p.click("restore-1");
  EXPECT_EQ(p.requests.size(), 2u);

  p.act([](SettingsView& s) { s.activity.clear(); });
  EXPECT_TRUE(p.rows().empty());
  EXPECT_EQ(p.caption(), "最近没有操作");
}

// One deletion lists its items twice (the call, then its job's end) and
// has one button, on the newer row; a row with new items keeps its own.
// A refused call says so after its code.
TEST(ActivityPage, OneDeletionOneButtonAndRefusalsMarked) {
  ui::ScopedManualTimers timers;
  Page p;
  auto refused = row("write", {});
  refused.result = "ReadOnly";
  auto failed = row("read", {});
  failed.result = "BackendError";
  // Going down the list, a row gets a button only if it has an entry not seen in a row above. Row
  // 0 brings b; row 1 has only b again and gets none; row 2 has no entries; row 4 repeats b but
  // adds a, so it gets one.
  p.act([&](SettingsView& s) {
    s.activity = {row("rm", {"/m/.tavik-trash/2/b"}),
                  row("rm.completed", {"/m/.tavik-trash/2/b"}),
                  row("rm", {}),  // its dry run
                  refused,
                  row("rm", {"/m/.tavik-trash/1/a", "/m/.tavik-trash/2/b"}),
                  failed};
  });
  auto rows = p.rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(p.button("restore-0"));
  EXPECT_FALSE(p.button("restore-1"));
  EXPECT_FALSE(p.button("restore-2"));
  EXPECT_TRUE(p.button("restore-4"));
  EXPECT_EQ(rows[3]->accessibleName(), "write  ReadOnly  已拒绝");
  EXPECT_EQ(rows[5]->accessibleName(), "read  BackendError  失败");

  // Ok stands alone and Cancelled has its own word. The codes for calls turned down read 已拒绝, the
  // remaining ones 失败, and two blanks separate the word from the code.
  const std::pair<const char*, const char*> words[] = {
      {"Ok", "Ok"},
      {"OutsideWorkspace", "OutsideWorkspace  已拒绝"},
      {"InvalidArgument", "InvalidArgument  已拒绝"},
      {"Conflict", "Conflict  已拒绝"},
      {"TooLarge", "TooLarge  已拒绝"},
      {"Cancelled", "Cancelled  已取消"},
      {"NotFound", "NotFound  失败"},
      {"IndexUnavailable", "IndexUnavailable  失败"},
  };
  for (const auto& [code, text] : words) EXPECT_EQ(result_text(code), text);
}

TEST(ActivityPage, TheConflictLineOffersCopiesOfEveryWaitingEntry) {
  ui::ScopedManualTimers timers;
  Page p;
  // Each pair holds the trash entry and the free path proposed for it. The line shows the proposed
  // path, while the request carries the entry.
  p.act([](SettingsView& s) { s.restore_conflict = RestoreConflict{{{"/m/.tavik-trash/1/docs/a.txt", "docs/a (restored).txt"}}}; });
  QWidget* line = p.find("restore-conflict");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->findChild<QLabel*>()->text(), "原路径已占用，可恢复为「docs/a (restored).txt」");
  EXPECT_EQ(p.caption(), "最近没有操作");
  p.click("restore-copy");
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(std::get<RestoreItem>(p.requests[0]), (RestoreItem{"甲区", {"/m/.tavik-trash/1/docs/a.txt"}, true}));

  p.act([](SettingsView& s) {
    s.restore_conflict = RestoreConflict{{{"/m/.tavik-trash/1/a", "a (restored)"}, {"/m/.tavik-trash/1/b", "b (restored)"}}};
  });
  // Only the first proposal is spelled out, followed by the total; the button still sends both
  // entries.
  EXPECT_EQ(p.find("restore-conflict")->findChild<QLabel*>()->text(), "原路径已占用，可恢复为「a (restored)」（共 2 项）");
  p.click("restore-copy");
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(std::get<RestoreItem>(p.requests[1]).entries,
            (std::vector<std::string>{"/m/.tavik-trash/1/a", "/m/.tavik-trash/1/b"}));

  // Picking a workspace takes the line away.
  p.act([](SettingsView& s) { host::select_workspace(s, 0); });
  EXPECT_FALSE(p.find("restore-conflict"));
}

TEST(ActivityPage, NoWorkspaceOnlySaysSo) {
  ui::ScopedManualTimers timers;
  // The empty list has to be passed explicitly, as the default argument brings two workspaces.
  Page p(std::vector<agent_config::Workspace>{});
  // Rows and a conflict are set although there is no workspace, to check that the page hides both.
  p.act([](SettingsView& s) {
    s.activity = {row("rm", {"/m/.tavik-trash/1/a"})};
    s.restore_conflict = RestoreConflict{{{"e", "s"}}};
  });
  EXPECT_EQ(p.caption(), "还没有工作区");
  EXPECT_TRUE(p.rows().empty());
  EXPECT_FALSE(p.find("restore-conflict"));
}

// ---- A restore's outcome ---------------------------------------------------

TEST(RestoreOrder, FolderMarkersFirstShallowestFirstThenTheRestAsListed) {
  // A marker is an entry ending in a slash. The two markers are swapped, so d/ comes before the
  // d/e/ inside it. The files keep their listed order: c.txt stays last although it lies higher
  // than a.txt.
  EXPECT_EQ(host::restore_order({"/m/.t/1/d/a.txt", "/m/.t/1/d/e/", "/m/.t/1/d/b.txt", "/m/.t/1/d/", "/m/.t/1/c.txt"}),
            (std::vector<std::string>{"/m/.t/1/d/", "/m/.t/1/d/e/", "/m/.t/1/d/a.txt", "/m/.t/1/d/b.txt",
                                      "/m/.t/1/c.txt"}));
}

TEST(ApplyRestoreReport, StatusAndConflictLineByOutcome) {
  using host::RestoreReport;
  // In place before each report is applied, so every case also shows what becomes of an older
  // conflict.
  const RestoreConflict earlier{{{"a", "a (restored)"}, {"b", "b (restored)"}}};
  struct Case {
    const char* name;
    // A report lists the entries restored with their paths, then the entries whose place is taken
    // with the proposed paths, then an error text, empty on success. The result itself can also be
    // a failure.
    Result<RestoreReport> report;
    std::optional<std::pair<std::string, std::uint8_t>> status;
    std::optional<RestoreConflict> conflict;
  };
  // Without an error, the report's own taken places replace the older conflict, so "one back"
  // clears b as well. With an error, the older conflict stays except for what came back: of a and
  // b, "stopped after two" restored a and leaves b. One restored entry is named by its path,
  // several by their number. The status kind is 0 for success and 2 when there is an error.
  const std::vector<Case> cases = {
      {"one back", RestoreReport{{{"a", "/m/docs/a.txt"}}, {}, {}}, std::pair{"已恢复到 /m/docs/a.txt", 0}, {}},
      {"four back", RestoreReport{{{"a", "/m/a"}, {"b", "/m/b"}, {"c", "/m/c"}, {"d", "/m/d/"}}, {}, {}},
       std::pair{"已恢复 4 项", 0}, {}},
      {"taken places", RestoreReport{{}, {{"c", "c (restored)"}, {"d", "d (restored)"}}, {}}, {},
       RestoreConflict{{{"c", "c (restored)"}, {"d", "d (restored)"}}}},
      {"some back, one taken", RestoreReport{{{"c", "/m/c"}}, {{"d", "d (restored)"}}, {}},
       std::pair{"已恢复到 /m/c", 0}, RestoreConflict{{{"d", "d (restored)"}}}},
      {"stopped after two", RestoreReport{{{"a", "/m/a"}, {"x", "/m/x"}}, {}, "reading: boom"},
       std::pair{"已恢复 2 项，其余未恢复：reading: boom", 2}, RestoreConflict{{{"b", "b (restored)"}}}},
      {"failed at once", RestoreReport{{}, {}, "invalid workspace path"}, std::pair{"invalid workspace path", 2},
       earlier},
      {"no workspace", Result<RestoreReport>(fail("unknown or ambiguous workspace w")),
       std::pair{"unknown or ambiguous workspace w", 2}, earlier},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvo::test::qt_app();
    auto handle = SettingsView::create(theme::current_theme());
    // Applied directly to the view; no page is rendered and no restore runs.
    ui::update(*handle, [&](SettingsView& v) {
      v.restore_conflict = earlier;
      host::apply_restore_report(v, c.report);
    });
    if (c.status) {
      ASSERT_TRUE(handle->status);
      EXPECT_EQ(*handle->status->text, c.status->first);
      EXPECT_EQ(handle->status->kind, c.status->second);
    } else {
      // When every place is taken there is no status at all: the conflict line is the only
      // message.
      EXPECT_FALSE(handle->status);
    }
    EXPECT_EQ(handle->restore_conflict, c.conflict);
  }
}

}  // namespace
}  // namespace orvo::settings
