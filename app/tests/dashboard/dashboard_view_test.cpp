// The dashboard's body, connection page, lists, charts and tabs, drawn from
// statistics read out of seeded metadata databases, on the offscreen
// platform; elements are found by id and read as the user reads them.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QApplication>
#include <QBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>

#include "components/tooltip.h"
#include "components/fitted_text.h"
#include "connection/form.h"
#include "dashboard/bindings.h"
#include "dashboard/elements.h"
#include "dashboard/load.h"
#include "dashboard/model.h"
#include "dashboard/painted.h"
#include "dashboard/view.h"
#include "dashboard/tabs.h"
#include "file_icon/icon.h"
#include "components/fitted_label.h"
#include "db/open.h"
#include "format/format.h"
#include "persistence/writer.h"
#include "profiles/profile.h"
#include "providers/provider_icon.h"
#include "stats/report.h"
#include "stats/stats_fixture.h"
#include "store/index_run.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/neighbours.h"
#include "shell/render_state.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {
namespace {

using namespace std::chrono_literals;
using workspace_model::Workspace;

// Sizes are shown in units of 1024, so 3 * GiB reads as "3.0 GB" and 5,000,000 bytes as "4.8 MB".
constexpr std::int64_t GiB = 1LL << 30;

// Profiles built with the same endpoint and bucket share one storage identity even when their
// names differ, so a test that needs separate connections has to vary the bucket.
profiles::Profile profile(const std::string& name, const std::string& bucket, const std::string& endpoint = "http://127.0.0.1:9") {
  profiles::Profile p;
  p.name = name;
  p.endpoint = endpoint;
  p.region = "us-east-1";
  p.bucket = bucket;
  p.root = "";
  return p;
}

// Every text a user reads in `w`, in tree order.
std::vector<std::string> texts(const QWidget* w) {
  std::vector<std::string> out;
  auto all = w->findChildren<QWidget*>();
  // findChildren returns descendants but not the widget itself. Prepending `w` lets a single label
  // or painted row be passed in directly.
  all.prepend(const_cast<QWidget*>(w));
  for (QWidget* c : all) {
    if (!c->isVisibleTo(w->window()) && c->isHidden()) continue;
    if (auto* l = qobject_cast<QLabel*>(c)) out.push_back(l->text().toStdString());
    if (auto* f = qobject_cast<text_fit::FittedText*>(c)) out.push_back(f->text());
    // A painted widget draws its words without child labels, so it reports them itself. One such
    // widget can add several entries, in the order it lists them.
    if (auto* p = qobject_cast<Painted*>(c)) {
      for (auto& t : p->texts()) out.push_back(std::move(t));
    }
  }
  return out;
}
// Compares whole entries, not substrings: "1 个对象" is not found inside a longer line such as "索引于 …
// · 1 个对象". Use joined() to look for part of a text or for neighbouring texts.
bool has_text(const QWidget* w, const std::string& t) {
  const auto all = texts(w);
  return std::find(all.begin(), all.end(), t) != all.end();
}
// Every text is followed by "|", so a search for "txt|1|33.3%" matches three consecutive texts.
// That ties a label to its own value and share, which has_text() cannot do.
std::string joined(const QWidget* w) {
  std::string s;
  for (const auto& t : texts(w)) s += t + "|";
  return s;
}

// Draws the dashboard without a report job on a database reader. Tests seed the connection `c`,
// load() computes the statistics from it synchronously and stores them in the workspace, and
// draw() renders whatever the workspace then holds. Tests may edit the stored statistics between
// the two calls to reach states that seeding alone does not give.
class DashboardView : public ::testing::Test {
 protected:
  // Has to stay ahead of `window`: members are constructed in declaration order, and a QWidget
  // needs the application object to exist first.
  bool app = (test::qt_app(), true);
  ui::Handle<Workspace> ws;
  QWidget window;
  // The last rendered body, null until the first draw(). The window's layout makes it a child of
  // `window`, but the fixture deletes it itself, in draw() when it is replaced and in TearDown().
  QWidget* body = nullptr;
  db::Connection c = test::stats_db();
  stats::ReportCache cache;
  std::vector<std::string> connects;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    // The process-wide slot is emptied once per process, before the first workspace is created.
    // The comma expression exists so that a function-local static can run the call a single time.
    static const bool once = (db::process_slot().set(std::nullopt), true);
    (void)once;
    ws = Workspace::create();
    // The workspace loads in the background, and qWaitFor keeps events running meanwhile. Tests
    // install their own profiles after this, so the initial load must be over by then. A failure
    // here makes gtest skip the test body.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
    ws->theme = theme::current_theme();
    ws->windows.main_window = &window;
    window.resize(1000, 900);
    new QVBoxLayout(&window);
    window.show();
    // Opening a connection is recorded instead of carried out. The hook is global and captures
    // this fixture, so TearDown() has to clear it before the fixture dies.
    workspace_model::neighbours().connect_and_open = [this](workspace_model::ConnectRequest r) {
      connects.push_back(r.profile.bucket);
      return ui::UiTask();
    };
  }
  // The hook goes first because it points into this fixture. The body is deleted while the
  // workspace it was rendered from still exists, and the workspace is released before `window`,
  // whose address it holds. Saves still queued get up to five seconds to finish, so that they do
  // not run into the next test.
  void TearDown() override {
    workspace_model::neighbours() = {};
    delete body;
    ws.reset();
    persistence::wait_for_queued_saves(5s);
  }
  // Leaves the dashboard's statistics and key alone, so a test can draw statistics that are older
  // than the list of profiles.
  void set_profiles(profiles::ProfileList list) {
    ws->profiles = std::move(list);
    ws->state.sync_connections(ws->profiles);
  }
  std::string key(std::size_t i) const { return profiles::storage_identity(ws->profiles[i]); }
  std::vector<std::string> load_keys() const { return connection_keys(*ws); }
  // The statistics a load would bring now.
  void load(std::optional<std::string> selected = std::nullopt) {
    // Replaces the whole statistics object, so edits and references to it must come after this
    // call. The key is set along with it: without `selected` the next draw shows the overview,
    // with it that connection's page.
    ws->dashboard->stats = test::must(stats::connection_report(c, load_keys(), selected, cache));
    ws->dashboard->key = selected;
  }
  QWidget* draw() {
    // The old body is passed in so that it can be reused, and is deleted only if a different
    // widget comes back. Widgets found before a draw() may be gone after it, so look them up
    // again.
    QWidget* next = render_body(*ws, body);
    if (next != body) {
      delete body;
      body = next;
      window.layout()->addWidget(body);
    }
    body->show();
    QApplication::processEvents();
    return body;
  }
  template <class T = QWidget>
  T* find(const QString& id) const {
    // Searches below the body, not the body itself, and gives null when nothing has been drawn or
    // when the widget with that id is not a T.
    return body ? body->findChild<T*>(id) : nullptr;
  }
  // Does not redraw: a test that expects a new page calls draw() afterwards. The ASSERT leaves
  // this helper, not the calling test, which carries on after a failed lookup.
  void click(const QString& id) {
    QWidget* w = find(id);
    ASSERT_TRUE(w) << id.toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QApplication::processEvents();
  }
};

TEST_F(DashboardView, OverviewRowsSharesAndStatus) {
  const std::int64_t now = format::now_unix();
  // 90 s before the minute the dashboard shows times at.
  const std::int64_t at = workspace_model::shown_clock(now) - 90;
  set_profiles({profile("", "big"), profile("small", "sb"), profile("busy", "bz"), profile("new", "nw")});
  test::index_files(c, key(0), {{"a/x.bin", 3 * GiB}}, at);
  test::index_files(c, key(1), {{"y.bin", GiB}}, at);
  // An index with no files first, then a run started over it: the connection has statistics (0
  // objects) and is being indexed at the same time.
  const auto ns = test::index_files(c, key(2), {}, now - 5000);
  test::must(store::begin_index_run(c, ns, now));
  // The fourth connection is added after the last load; the running one
  // makes the folder total a lower bound.
  ws->profiles.pop_back();
  // Loaded with three keys while the fourth profile is out of the list. Once the list is restored,
  // the fourth connection has no summary and must still get a row, with zeros and "● 未索引".
  load();
  set_profiles({profile("", "big"), profile("small", "sb"), profile("busy", "bz"), profile("new", "nw")});
  draw();
  const std::string ago = "● " + format::relative_time(at, workspace_model::shown_clock(format::now_unix()));

  struct Row {
    std::vector<std::string> shown;
  } rows[] = {
      {{"big", "4.0 GB", "3.0 GB", "1 个对象", "75.0%", ago}},
      {{"small", "1.0 GB", "1 个对象", "25.0%", ago}},
      {{"busy", "0 B", "0 个对象", "0.0%", "● 索引中"}},
      {{"new", "0 B", "0 个对象", "0.0%", "● 未索引"}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    QWidget* r = find(QStringLiteral("storage-row:%1").arg(i));
    ASSERT_TRUE(r) << i;
    for (const auto& t : rows[i].shown) {
      if (t == "4.0 GB") continue;  // the header's total, checked below
      EXPECT_TRUE(has_text(r, t)) << i << " lacks " << t << " in " << joined(r);
    }
    EXPECT_TRUE(find(QStringLiteral("storage-open-%1").arg(i))) << i;
    EXPECT_TRUE(find(QStringLiteral("storage-bucket:%1").arg(i))) << i;
  }
  EXPECT_TRUE(has_text(body, "4.0 GB"));
  // Two objects in all, and one folder, "a/", shown as "≥1" because of the running index. Of the
  // four connections, three count as indexed, the running one among them.
  EXPECT_EQ(find<QLabel>("dashboard-totals")->text().toStdString(), "2 个对象 · ≥1 个文件夹 · 4 个连接（3 个已索引）");

  // The bar: three quarters and one quarter, by the summaries' places.
  auto* bar = find<StackedBar>("stacked-bar");
  ASSERT_TRUE(bar);
  const auto rects = bar->segment_rects();
  // Four rows but two segments: connections with zero bytes get none. The share is measured
  // between the two widths, 3 / (3 + 1) = 0.75, so the bar's own width does not matter.
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_NEAR(rects[0].width() / (rects[0].width() + rects[1].width()), 0.75, 1e-6);
}

TEST_F(DashboardView, StatusBarAndRowsReadOneClock) {
  set_profiles({profile("", "big")});
  // Indexed 119 s before the dashboard is drawn: the status bar, drawn
  // again later in the same minute, is past two minutes by the wall clock.
  const std::int64_t t0 = format::now_unix();
  // Suppose t0 is 10 s into its minute. Counted from the start of that minute the index is 109 s
  // old, and at the minute's last second the wall clock makes it 168 s. Measured from the start of
  // the minute the age stays between 60 and 119 s for whatever second t0 falls on, so a status bar
  // using the wall clock would disagree with the row.
  const std::int64_t at = t0 - 119;
  test::index_files(c, key(0), {{"a.bin", GiB}}, at);
  load();
  std::int64_t minute = workspace_model::shown_clock(t0);
  draw();
  // A draw that crossed into the next minute: drawn again in that one.
  while (workspace_model::shown_clock(format::now_unix()) != minute) {
    minute = workspace_model::shown_clock(format::now_unix());
    draw();
  }
  const std::string ago = format::relative_time(at, minute);
  QWidget* r = find(QStringLiteral("storage-row:0"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(has_text(r, "● " + ago)) << joined(r);
  // The first, a middle and the last second of the drawn minute must all give the row's text.
  for (std::int64_t later : {minute, minute + 30, minute + 59}) {
    EXPECT_EQ(shell::status_text(*ws, later), "索引于 " + ago + " · 1 个对象") << later - minute;
  }
}

TEST_F(DashboardView, OverviewTotalsLineAndZeroTotal) {
  set_profiles({profile("a", "ba"), profile("b", "bb")});
  load();
  // A reference into the workspace, so the edits below are what draw() reads. Another load() would
  // replace the object and leave the reference dangling.
  auto& s = ws->dashboard->stats->summary;
  s.objects = 1000;
  s.folders = 1000;
  draw();
  EXPECT_TRUE(find<QLabel>("dashboard-totals")->text().startsWith("1,000 个对象 · 1000 个文件夹 · 2 个连接"));
  // Either inexact state puts "≥" before the folder count; the exact total above has none. Objects
  // are grouped as "1,000" while folders stay "1000".
  for (auto state : {stats::TotalsState::Partial, stats::TotalsState::Updating}) {
    s.totals = state;
    draw();
    EXPECT_TRUE(find<QLabel>("dashboard-totals")->text().contains("≥1000 个文件夹"));
  }
  // Nothing stored: every share 0.0% and an empty bar.
  EXPECT_TRUE(has_text(find("storage-row:0"), "0.0%"));
  EXPECT_TRUE(has_text(find("storage-row:1"), "0.0%"));
  EXPECT_TRUE(find<StackedBar>("stacked-bar")->segment_rects().empty());
  EXPECT_TRUE(has_text(body, "0 B"));
}

TEST_F(DashboardView, WhatTheBodyShowsBeforeAndAroundTheStatistics) {
  // Having no connections takes precedence over both the loading and the unavailable message. An
  // error is added to whatever else is shown and does not replace it.
  struct Case {
    const char* name;
    bool profiles;
    bool stats;
    bool unavailable;
    std::optional<std::string> error;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {"no connections while loading", false, false, false, {}, {"还没有连接", "添加 S3"}, {std::string(kLoading)}},
      {"no connections, database unavailable", false, true, true, {}, {"还没有连接"}, {std::string(kUnavailable)}},
      {"loading", true, false, false, {}, {std::string(kLoading)}, {"存储分布"}},
      {"loading with an error", true, false, false, "无法读取本地索引：x", {std::string(kLoading), "无法读取本地索引：x"}, {}},
      {"database unavailable", true, true, true, {}, {std::string(kUnavailable), "存储分布", "● 未索引"}, {}},
      {"error under the overview", true, true, false, "无法读取本地索引：y", {"存储分布", "无法读取本地索引：y"}, {}},
  };
  for (const auto& k : cases) {
    set_profiles(k.profiles ? profiles::ProfileList{profile("a", "ba")} : profiles::ProfileList{});
    ws->dashboard->stats.reset();
    // unavailable_stats() serves as a quick source of one empty row per key. The flag it carries
    // is then overwritten, so the last case gets rows from a database that counts as available.
    if (k.stats) ws->dashboard->stats = stats::unavailable_stats(load_keys());
    if (ws->dashboard->stats) ws->dashboard->stats->database_unavailable = k.unavailable;
    ws->dashboard->error = k.error;
    draw();
    for (const auto& t : k.shown) EXPECT_TRUE(has_text(body, t)) << k.name << ": " << t << " in " << joined(body);
    for (const auto& t : k.absent) EXPECT_FALSE(has_text(body, t)) << k.name << ": " << t;
    if (k.error) {
      // The error line comes below everything else, so it is the last text in tree order.
      EXPECT_EQ(texts(body).back(), *k.error) << k.name;
    }
  }
}

TEST_F(DashboardView, UnchangedInputsKeepTheBody) {
  set_profiles({profile("a", "ba")});
  load();
  QWidget* first = draw();
  QWidget* inner = static_cast<BodyView*>(first)->widget();
  // Calls render_body() directly to compare the returned pointer. Both the outer view and the page
  // inside it must survive, since rebuilding just the inner page would leave the outer pointer
  // equal.
  EXPECT_EQ(render_body(*ws, first), first);
  EXPECT_EQ(static_cast<BodyView*>(first)->widget(), inner);
}

// A change rebuilds the page's parts that read it and keeps the others.
TEST_F(DashboardView, ChangesRebuildOnlyThePartsThatReadThem) {
  const std::int64_t now = format::now_unix();
  set_profiles({profile("a", "ba")});
  test::index_files(c, key(0), {{"d/a.txt", 100, now - 100}, {"b.bin", 5000, now - 100}}, now);
  load(key(0));
  draw();
  const char* parts[] = {"connection-title", "stats-strip", "types-panel", "monthly-panel",
                         "histogram-panel",  "largest-lists", "recent-files"};
  // The changes add up: each case starts from the state the one before left, and the checks after
  // the loop rely on all of them. `rebuilt` names the parts whose widget must be a new one; the
  // others must be the same object as before.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> rebuilt;
  } cases[] = {
      {"measure", [&] { ws->dashboard->counts = true; }, {"types-panel", "monthly-panel"}},
      {"narrow", [&] { ws->content_width = 700; }, {"largest-lists"}},
      // What the page does not show: the overview's totals, an error line.
      {"overview totals", [&] { ws->dashboard->stats->summary.objects += 5; }, {}},
      {"error line", [&] { ws->dashboard->error = "无法读取本地索引：x"; }, {}},
      {"new statistics", [&] { ws->dashboard->stats->report->row.objects += 1; },
       {"connection-title", "stats-strip", "types-panel", "monthly-panel", "histogram-panel", "largest-lists",
        "recent-files"}},
  };
  for (const auto& k : cases) {
    std::map<std::string, QWidget*> before;
    for (const char* id : parts) before[id] = find(id);
    QWidget* host = static_cast<BodyView*>(body)->widget();
    k.change();
    EXPECT_EQ(draw(), body) << k.name;
    EXPECT_EQ(static_cast<BodyView*>(body)->widget(), host) << k.name;
    for (const char* id : parts) {
      // Checked before the comparison, because a part that vanished would also differ from its old
      // pointer and pass for a rebuilt one.
      ASSERT_TRUE(find(id)) << k.name << " " << id;
      const bool rebuilt = std::find(k.rebuilt.begin(), k.rebuilt.end(), id) != k.rebuilt.end();
      EXPECT_EQ(find(id) != before[id], rebuilt) << k.name << " " << id;
    }
  }
  // What the rebuilt parts show follows the change.
  EXPECT_EQ(texts(body).back(), "无法读取本地索引：x");
  EXPECT_TRUE(qobject_cast<QVBoxLayout*>(find("largest-lists")->layout()));
  // Two indexed files plus the one added to the report's row by the last case. The five added to
  // the overview's summary do not show here.
  EXPECT_EQ(texts(find("stats-strip"))[1], "3");
  // The measure is still set to counts from the first case: one txt file out of three objects is
  // 33.3%.
  EXPECT_NE(joined(find("types-panel")).find("txt|1|33.3%"), std::string::npos) << joined(find("types-panel"));
}

TEST_F(DashboardView, ConnectionPageWithAFullReport) {
  const std::int64_t now = format::now_unix();
  set_profiles({profile("  ", "photos")});
  // Eight files of different sizes, 28,500 bytes in all, each with its own type, so the order by
  // size is fixed. "h" has no extension.
  std::vector<test::File> files = {
      {"img/a.jpg", 7000, now - 40 * 86400}, {"img/b.png", 6000, now - 10}, {"docs/c.txt", 5000, now - 3600},
      {"docs/d.pdf", 4000, now - 7200},      {"v/e.mp4", 3000, now},        {"f.zip", 2000, now},
      {"src/g.rs", 1000, now},               {"h", 500, now},
  };
  test::index_files(c, key(0), files, now);
  load(key(0));
  draw();
  QWidget* page = find("connection-page");
  ASSERT_TRUE(page);
  EXPECT_EQ(find<QLabel>("connection-title")->text().toStdString(), "photos");
  EXPECT_TRUE(find("connection-location:0"));
  EXPECT_TRUE(find("settings-button-dashboard-open-0"));
  EXPECT_FALSE(find("indexing-note"));
  EXPECT_FALSE(find("not-indexed"));

  // The strip: exact totals carry no prefix.
  const auto strip = texts(find("stats-strip"));
  // 28,500 / 1024 gives 27.8 KB, and 28,500 / 8 = 3,562.5 bytes gives 3.5 KB. The four folders are
  // img, docs, v and src.
  EXPECT_EQ(strip, (std::vector<std::string>{"对象", "8", "体积", "27.8 KB", "文件夹", "4", "平均大小", "3.5 KB"}));

  // More than six types: the first six, then the rest as "其他".
  QWidget* types = find("types-panel");
  ASSERT_TRUE(types);
  const std::string shown = joined(types);
  // jpg is 7,000 of 28,500 bytes, 24.6%. The rest is "rs" with 1,000 and the file without an
  // extension with 500: 1,500 bytes, 1.5 KB, 5.3%. Six types and the rest make seven rows.
  EXPECT_NE(shown.find("jpg|6.8 KB|24.6%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("其他|1.5 KB|5.3%"), std::string::npos) << shown;
  EXPECT_EQ(types->findChildren<QWidget*>(QRegularExpression("^type-row:")).size(), 7u);

  // Counts keep the count list's order and change values and shares.
  ws->dashboard->counts = true;
  draw();
  const std::string counted = joined(find("types-panel"));
  // By count each listed type has 1 of 8 objects, 12.5%, and the rest has 2 of 8, 25.0%.
  EXPECT_NE(counted.find("|1|12.5%"), std::string::npos) << counted;
  EXPECT_NE(counted.find("其他|2|25.0%"), std::string::npos) << counted;

  // Charts and lists.
  EXPECT_TRUE(find("month-bar:0"));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(find(QStringLiteral("size-bucket:%1").arg(i))) << i;
  EXPECT_TRUE(find("largest-files:7"));
  EXPECT_FALSE(find("largest-files:8"));
  QWidget* folder_row = find("largest-folders:0");
  ASSERT_TRUE(folder_row);
  // Folders are ranked by the bytes in them: img holds 7,000 + 6,000 = 13,000, ahead of docs with
  // 9,000.
  EXPECT_TRUE(has_text(folder_row, "img"));
  EXPECT_TRUE(has_text(folder_row, "· 2 项"));
  QWidget* recent = find("recent-files:0");
  ASSERT_TRUE(recent);
  EXPECT_TRUE(has_text(recent, "刚刚")) << joined(recent);
  // Wide: the two largest lists side by side.
  EXPECT_TRUE(qobject_cast<QHBoxLayout*>(find("largest-lists")->layout()));
}

TEST_F(DashboardView, ConnectionPageStates) {
  const std::int64_t now = format::now_unix();
  set_profiles({profile("run", "r"), profile("never", "n")});
  // The namespace is created and a run begun without any files indexed, so there is a running
  // index but no finished report behind it.
  const auto ns = test::must(store::namespace_id(c, key(0)));
  test::must(store::begin_index_run(c, ns, now));

  // Running without a report: the running row, empty lists and eight empty buckets.
  load(key(0));
  // Stands in for the progress of the run. The totals become lower bounds with "≥", while the
  // average, 4,000 / 40 = 100 B, carries no prefix.
  ws->dashboard->stats->summary.rows[0].objects = 40;
  ws->dashboard->stats->summary.rows[0].bytes = 4000;
  ws->content_width = 700;
  draw();
  ASSERT_TRUE(find("indexing-note"));
  EXPECT_EQ(texts(find("stats-strip")), (std::vector<std::string>{"对象", "≥40", "体积", "≥3.9 KB", "文件夹", "≥0",
                                                                    "平均大小", "100 B"}));
  // With no breakdown by type, all the bytes seen so far fall under "其他", hence 100.0%, and no "≥"
  // is put before the amount.
  EXPECT_NE(joined(find("types-panel")).find("其他|3.9 KB|100.0%"), std::string::npos) << joined(find("types-panel"));
  for (const char* id : {"monthly-panel", "largest-folders", "largest-files", "recent-files"}) {
    EXPECT_TRUE(has_text(find(id), "暂无数据")) << id;
  }
  // The histogram keeps its eight columns even without data, each with the value "0".
  for (int i = 0; i < 8; ++i) {
    auto* col = find<ChartColumn>(QStringLiteral("size-bucket:%1").arg(i));
    ASSERT_TRUE(col);
    EXPECT_EQ(col->value(), "0");
  }
  EXPECT_EQ(find<ChartColumn>("size-bucket:1")->label(), "1–16 KB");
  // Narrow: the largest lists stacked.
  EXPECT_TRUE(qobject_cast<QVBoxLayout*>(find("largest-lists")->layout()));

  // Never indexed: the card with its own open button.
  ws->dashboard->key = key(1);
  draw();
  ASSERT_TRUE(find("not-indexed"));
  EXPECT_TRUE(find("not-indexed")->findChild<QWidget*>("settings-button-dashboard-open-1"));
  EXPECT_FALSE(find("stats-strip"));

  // A key no profile has: an empty page.
  ws->dashboard->key = "gone";
  draw();
  EXPECT_FALSE(find("connection-page"));
}

TEST(MonthHeights, ScaleToTheAreaWithTwoPixelMinimum) {
  auto segs = [](std::vector<std::int64_t> v) {
    std::vector<MonthSegment> out;
    for (auto a : v) out.push_back({a, {}});
    return out;
  };
  // The area is 96 px high with a 1 px gap between segments. `segment` in an expected height is
  // the index into the amounts, or -1 for the border segment drawn when nothing was added.
  struct Case {
    const char* name;
    std::vector<std::int64_t> amounts;
    std::int64_t tallest;
    std::vector<Height> expect;
  } cases[] = {
      {"tallest fills the area with its gap", {48, 48}, 96, {{0, 47.5f}, {1, 47.5f}}},
      {"half the tallest, half the height", {48}, 96, {{0, 48}}},
      {"nothing added: one 2 px border segment", {0, 0}, 96, {{-1, 2}}},
      {"negative amounts draw nothing", {-5, 10}, 10, {{1, 96}}},
      {"tiny amounts raised to 2 px", {1, 50}, 100, {{0, 2}, {1, 48}}},
      // 0.0958 + 0.0958 + 95.8 > 94: scaled; raised to 2; over again: scaled once more.
      {"both scale-downs", {1, 1, 1000}, 1002, {{0, 1.9224f}, {1, 1.9224f}, {2, 90.155f}}},
  };
  for (const auto& k : cases) {
    const auto got = month_heights(segs(k.amounts), k.tallest);
    ASSERT_EQ(got.size(), k.expect.size()) << k.name;
    float sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].segment, k.expect[i].segment) << k.name;
      EXPECT_NEAR(got[i].px, k.expect[i].px, 0.01) << k.name << " " << i;
      sum += got[i].px;
    }
    // Heights exclude the gaps, so one pixel per neighbouring pair is added back. The small
    // allowance is for float rounding.
    EXPECT_LE(sum + static_cast<float>(got.size() - 1), 96.001f) << k.name;
  }
}

TEST_F(DashboardView, ChartColumnsShowTheirValuesOnHover) {
  const std::int64_t now = format::now_unix();
  set_profiles({profile("a", "ba")});
  test::index_files(c, key(0), {{"a.txt", 100, now}, {"b.bin", 5'000'000, now}}, now);
  load(key(0));
  draw();
  auto* month = find<ChartColumn>("month-bar:0");
  ASSERT_TRUE(month);
  EXPECT_EQ(month->value(), "4.8 MB");
  EXPECT_EQ(texts(month), (std::vector<std::string>{"12月"}));
  // Hover is simulated by sending the event straight to the column, which makes the result
  // independent of where the real pointer is.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(month, &enter);
  EXPECT_EQ(texts(month), (std::vector<std::string>{"12月", "4.8 MB"}));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(month, &leave);
  EXPECT_FALSE(month->value_shown());
  // The tooltip names each type with its amount.
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), month->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(month, &help);
  auto tips = window.findChildren<components::Tooltip*>();
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_TRUE(tips[0]->text().contains("\nbin  4.8 MB")) << tips[0]->text().toStdString();

  // Histogram bars step their opacity from 0.3 to 1.0.
  for (int i : {0, 7}) {
    auto* col = find<ChartColumn>(QStringLiteral("size-bucket:%1").arg(i));
    ASSERT_TRUE(col);
    ASSERT_EQ(col->pieces().size(), 1u);
    EXPECT_NEAR(col->pieces()[0].colour.a, 0.3f + 0.1f * static_cast<float>(i), 1e-6) << i;
  }
}

TEST(ListRows, NamesFoldersAndIcons) {
  struct Case {
    const char* list;
    const char* path;
    RowName expect;
  } cases[] = {
      {"largest-folders", "a/b/", {"b", "a", true}},
      {"largest-folders", "top/", {"top", "", true}},
      {"largest-files", "docs/r.pdf", {"r.pdf", "docs", false}},
      {"recent-files", "dir/", {"dir", "", true}},
      {"recent-files", "x", {"x", "", false}},
  };
  // A trailing slash marks a folder whichever list it is in, as "dir/" among the recent files
  // shows. The slash is dropped from the name, and the parent path is empty at the top level.
  for (const auto& k : cases) {
    const RowName got = row_name(k.list, k.path);
    EXPECT_EQ(got.name, k.expect.name) << k.path;
    EXPECT_EQ(got.folder, k.expect.folder) << k.path;
    EXPECT_EQ(got.is_folder, k.expect.is_folder) << k.path;
  }
}

// A list row is one painted widget: it puts the name and the folder where
// the row of labels it replaced put them (the same widths and shortening at
// every width, the same size hints), and shows a name's or a folder's full
// text as its tooltip only while it is shortened, else the row's own.
TEST_F(DashboardView, ListRowsLayOutAsTheirLabelsDid) {
  struct Case {
    const char* name;
    RowName shown;
    ListRow row;
    int width;
  } cases[] = {
      {"room shared three to two", {"report.pdf", "docs", false}, {"docs/report.pdf", "", "1.0 MB", "昨天"}, 700},
      {"a long name keeps its width",
       {"a-rather-long-name-of-the-yearly-report.pdf", "d", false}, {"d/x", "", "1.0 MB", {}}, 520},
      {"a long folder keeps its width",
       {"r.pdf", "a/very/long/folder/path/with/many/levels", false}, {"a/r.pdf", "", "9 B", {}}, 520},
      {"a detail before the value", {"photos", "2024/trips", true}, {"2024/trips/photos/", "· 4 项", "67 B", {}}, 400},
      {"both shortened", {"a-rather-long-name-of-the-yearly-report.pdf", "a/very/long/folder/path", false},
       {"x", "", "1.0 MB", "昨天"}, 260},
      {"too narrow for either", {"report.pdf", "docs", false}, {"docs/report.pdf", "· 2 项", "1.0 MB", {}}, 90},
  };
  const auto& t = ws->theme;
  // Sends a tooltip request at a point of the widget and reads the newest tooltip in its window,
  // or "none" if there is none. The painted row is a new window in each case, so tooltips from
  // earlier cases are not picked up.
  auto tip_at = [](QWidget* w, QPoint at) {
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    auto tips = w->window()->findChildren<components::Tooltip*>();
    return tips.empty() ? std::string("none") : tips.back()->text().toStdString();
  };
  for (const auto& k : cases) {
    // The labels the row replaced, in their box layout.
    QWidget labels;
    auto* l = row(&labels, 8);
    l->addWidget(file_icon::icon(file_icon::kind_for(k.shown.name, k.shown.is_folder), 16, t.background));
    auto* name = components::with_tooltip("name", k.shown.name, t);
    name->text()->set_font_size(13);
    // The stretch factors 3 and 2 share out the room between name and folder; the painted row has
    // to reproduce this division by its own arithmetic.
    l->addWidget(name, 3);
    auto* folder = components::with_tooltip("path", k.shown.folder, t);
    set_mono(folder, 11);
    folder->text()->set_font_size(11);
    l->addWidget(folder, 2);
    if (!k.row.detail.empty()) l->addWidget(text_label(k.row.detail, 12, t.muted_foreground));
    l->addWidget(text_label(k.row.value, 12, t.foreground));
    labels.setFixedHeight(28);
    labels.resize(k.width, 28);
    labels.show();
    // Forces the layout to run now, so that the geometries read below are final.
    l->activate();

    ListRowView painted("largest-files:0", *ws, k.shown, k.row);
    painted.resize(k.width, 28);
    painted.show();
    EXPECT_EQ(painted.name_rect(), name->geometry()) << k.name;
    EXPECT_EQ(painted.folder_rect(), folder->geometry()) << k.name;
    EXPECT_EQ(painted.name_shortened(), *name->truncated()) << k.name;
    EXPECT_EQ(painted.folder_shortened(), *folder->truncated()) << k.name;
    EXPECT_EQ(painted.sizeHint().width(), labels.sizeHint().width()) << k.name;
    EXPECT_EQ(painted.minimumSizeHint().width(), labels.minimumSizeHint().width()) << k.name;
    std::vector<std::string> read{k.shown.name, k.shown.folder};
    if (!k.row.detail.empty()) read.push_back(k.row.detail);
    read.push_back(k.row.value);
    EXPECT_EQ(texts(&painted), read) << k.name;

    const std::string row_tip = k.row.tooltip.value_or("none");
    // At a narrow width the rectangle can be empty, and then there is no point in it to hover.
    if (painted.name_rect().width() > 0) {
      EXPECT_EQ(tip_at(&painted, painted.name_rect().center()), painted.name_shortened() ? k.shown.name : "none")
          << k.name;
    }
    if (painted.folder_rect().width() > 0) {
      EXPECT_EQ(tip_at(&painted, painted.folder_rect().center()), painted.folder_shortened() ? k.shown.folder : "none")
          << k.name;
    }
    // x = 2 lies left of the name, since the 16 px icon comes first; there the row's own tooltip
    // applies.
    EXPECT_EQ(tip_at(&painted, QPoint(2, 14)), row_tip) << k.name;
  }
}

TEST_F(DashboardView, FolderRowsCarryThePrefixWhileTotalsAreNotExact) {
  const std::int64_t now = format::now_unix();
  set_profiles({profile("a", "ba")});
  std::vector<test::File> files;
  // Ten folders with one file each, of 10 to 19 bytes. The largest is d9 with 19 B, and the list
  // stops after eight rows.
  for (int i = 0; i < 10; ++i) files.push_back({"d" + std::to_string(i) + "/f", 10 + i, now - 100});
  test::index_files(c, key(0), files, now);
  load(key(0));
  // Set by hand, since the finished index gave exact totals. The prefix must reach both the item
  // count and the size of every folder row checked here.
  ws->dashboard->stats->report->row.totals = stats::TotalsState::Partial;
  draw();
  QWidget* r = find("largest-folders:0");
  ASSERT_TRUE(r);
  EXPECT_TRUE(has_text(r, "· ≥1 项")) << joined(r);
  EXPECT_TRUE(has_text(r, "≥19 B")) << joined(r);
  EXPECT_TRUE(find("largest-folders:7"));
  EXPECT_FALSE(find("largest-folders:8"));
  // A recent file's tooltip is its local date and time.
  QWidget* recent = find("recent-files:0");
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), recent->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(recent, &help);
  auto tips = window.findChildren<components::Tooltip*>();
  ASSERT_FALSE(tips.empty());
  EXPECT_EQ(tips.back()->text().toStdString(), format::local_datetime(now - 100));
}

TEST_F(DashboardView, TabsLabelsSelectionAndIcons) {
  set_profiles({profile("", "bk", "https://s3.amazonaws.com"), profile("same", "bk", "https://s3.amazonaws.com"),
                profile("odd", "o")});
  ws->profiles[2].icon = "no-such-provider";
  ws->dashboard->key = key(0);
  // Passing null as the previous widget makes each call build a new tab, which the test owns and
  // deletes at the end.
  auto tab = [&](std::optional<std::size_t> i) { return dashboard::render_tabs(*ws, i, nullptr); };
  QWidget* t0 = tab(0);
  QWidget* t1 = tab(1);
  QWidget* over = tab(std::nullopt);
  EXPECT_EQ(t0->objectName(), "dashboard-tab-0");
  EXPECT_EQ(over->objectName(), "dashboard-tab-overview");
  EXPECT_EQ(t0->findChild<text_fit::FittedText*>()->text(), "bk");  // blank name: the bucket
  // Two profiles of one storage are both selected.
  EXPECT_TRUE(t0->property("selected").toBool());
  EXPECT_TRUE(t1->property("selected").toBool());
  EXPECT_FALSE(over->property("selected").toBool());
  EXPECT_EQ(t0->width(), 120);
  // Icons: an unknown setting falls back to the letter, none to the endpoint's provider.
  auto* odd = static_cast<providers::ProviderIcon*>(dashboard::connection_icon(*ws, 2, 16));
  EXPECT_EQ(odd->avatar().key, "letter");
  auto* aws = static_cast<providers::ProviderIcon*>(dashboard::connection_icon(*ws, 0, 16));
  EXPECT_NE(aws->avatar().key, "letter");
  // An unchanged tab is kept; the overview click clears the key.
  EXPECT_EQ(dashboard::render_tabs(*ws, 0, t0), t0);
  dashboard::on_tab_click(*ws, std::nullopt);
  EXPECT_FALSE(ws->dashboard->key);
  // The selection changed since `over` was built, so a new widget comes back and `over` is left as
  // it was. That is why both are deleted below.
  QWidget* over2 = dashboard::render_tabs(*ws, std::nullopt, over);
  EXPECT_TRUE(over2->property("selected").toBool());
  for (QWidget* w : {t0, t1, over, over2}) delete w;
  delete odd;
  delete aws;
}

TEST_F(DashboardView, ClicksOpenSelectAndSwitch) {
  set_profiles({profile("a", "ba"), profile("b", "bb")});
  load();
  draw();
  // The open icon opens the connection and does not also pick its row.
  click("storage-open-1");
  EXPECT_EQ(connects, (std::vector<std::string>{"bb"}));
  EXPECT_FALSE(ws->dashboard->key);
  ws->selection.reset();
  // The row shows that connection's page.
  click("storage-row:0");
  // Nothing has been indexed, so the page drawn next is the never-indexed card, which has the open
  // button clicked below. Opening the connection from there leaves the selected key in place.
  EXPECT_EQ(ws->dashboard->key, key(0));
  draw();
  click("settings-button-dashboard-open-0");
  EXPECT_EQ(connects, (std::vector<std::string>{"bb", "ba"}));
  EXPECT_EQ(ws->dashboard->key, key(0));
}

TEST_F(DashboardView, AddConnectionOpensTheDialogUnlessLoading) {
  set_profiles({});
  draw();
  // Set after the draw, and the same button is clicked both times without a redraw: the handler
  // looks at `loading` when clicked, not when the button was built.
  ws->loading = true;
  click("settings-button-dashboard-add");
  EXPECT_FALSE(ws->dialog);
  ws->loading = false;
  click("settings-button-dashboard-add");
  EXPECT_TRUE(ws->dialog);
}

}  // namespace
}  // namespace orvo::dashboard
