// The dashboard in the real main window on a real X server: two saved
// connections to moto buckets, filled and indexed into the program's own
// metadata database by the core indexer, driven with real clicks and
// pointer moves. Screens in both palettes go to build/ui-screens/dashboard/
// for a person to look at.

#include <gtest/gtest.h>

#include <future>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "browser/connect.h"
#include "connection/form.h"
#include "dashboard/load.h"
#include "dashboard/painted.h"
#include "db/open.h"
#include "indexer/run.h"
#include "profiles/profiles.h"
#include "runtime/runtime.h"
#include "stats/report.h"
#include "store/rows.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "shell/render_state.h"
#include "shell/view.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {
namespace {

using namespace std::chrono_literals;

db::Database program_database() {
  std::optional<std::optional<db::Database>> got;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (got = db::process_slot().get()).has_value(); }, 20000));
  EXPECT_TRUE(got && *got);
  return **got;
}

void fill_and_index(const db::Database& db, const profiles::Profile& p, const std::vector<std::string>& keys) {
  auto client = test::client_for(test::moto(), p.bucket);
  ASSERT_EQ(test::write_keys(client, keys), "");
  const std::string key = profiles::storage_identity(p);
  auto ns = db.submit_write([key](db::Connection& c) { return store::namespace_id(c, key); }).wait();
  ASSERT_TRUE(ns) << ns.error().full();
  auto progress = std::make_shared<indexer::IndexProgress>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto run = runtime::spawn([=, n = *ns]() { return indexer::index_namespace(db, n, client, progress, cancel); });
  ASSERT_TRUE(run.wait());
}

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("dashboard") {}
  std::string key(std::size_t i) const { return profiles::storage_identity(ws->profiles[i]); }
  bool report_for(std::size_t i) const {
    return ws->dashboard->stats && ws->dashboard->stats->report && ws->dashboard->stats->report->row.key == key(i);
  }
  void back_to_dashboard() {
    ui::update(*ws, [](workspace_model::Workspace& x) {
      x.selection.reset();
      x.opening.connecting.reset();
      x.notify();
    });
    settle();
  }
  // A change to the statistics the next load would undo: shown now.
  template <class F>
  void doctor(F f) {
    ui::update(*ws, [&](workspace_model::Workspace& x) {
      f(x);
      x.notify();
    });
    settle();
  }
  // The same, kept on screen: the 5-second refresh and a load on its way
  // are stopped first, until `resume_refresh`.
  template <class F>
  void doctor_held(F f) {
    ui::update(*ws, [](workspace_model::Workspace& x) {
      x.dashboard->refresh.reset();
      x.dashboard->load = {};
    });
    doctor(f);
  }
  void resume_refresh() {
    ui::update(*ws, [](workspace_model::Workspace& x) { refresh_loop(x); });
  }
};

// The actions of each button named `name` a screen reader finds.
std::vector<QStringList> read_buttons(const QString& name) {
  const test::AtspiTree tree = test::read_atspi_tree();
  EXPECT_EQ(tree.error, "");
  std::vector<QStringList> out;
  for (const auto& n : tree.all([&](const QJsonObject& n) {
         return n["name"].toString() == name && n["role"].toString() == "push button";
       })) {
    out.push_back(test::strings(n["actions"]));
  }
  return out;
}

TEST(DashboardXvfb, OverviewPagesClicksAndScreens) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  auto list = test::save_moto_profiles(2, "dash");
  db::spawn_open();
  db::Database db = program_database();
  fill_and_index(db, list[0],
                 {"photos/2024/beach-with-a-long-name.jpg", "photos/2024/b.png", "photos/c.jpg", "docs/report.pdf",
                  "docs/notes.txt", "src/main.rs", "src/lib/util.rs", "video/clip.mp4", "archive/old-things.zip",
                  "readme", "data/measurements-of-the-year.csv", "empty/"});
  fill_and_index(db, list[1], {"a/one.txt", "a/two.txt", "b/three.json"});

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  ASSERT_EQ(w.ws->profiles.size(), 2u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->dashboard->stats && w.ws->dashboard->stats->summary.indexed == 2; },
                              20000));
  w.settle();
  ASSERT_TRUE(w.find("storage-row:1"));
  w.screens("overview");

  // Loading: the reader held, the statistics gone.
  {
    std::promise<void> release;
    auto held = db.submit_read([f = release.get_future().share()](db::Connection&) -> Result<int> {
      f.wait();
      return 0;
    });
    w.doctor([](workspace_model::Workspace& x) { x.dashboard->stats.reset(); });
    w.screens("overview-loading");
    release.set_value();
    ASSERT_TRUE(held.wait());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->dashboard->stats.has_value(); }, 20000));
  }
  w.doctor_held([](workspace_model::Workspace& x) {
    x.dashboard->stats = stats::unavailable_stats(connection_keys(x));
    x.dashboard->error = "无法读取本地索引：database reader stopped";
  });
  ASSERT_TRUE(w.find("dashboard-unavailable"));
  ASSERT_TRUE(w.find("dashboard-error"));
  w.screens("overview-unavailable");
  w.resume_refresh();

  // A storage row shows its connection's page and loads its report.
  w.click(w.find("storage-row:0"), Qt::LeftButton, QPoint(6, 6));
  EXPECT_EQ(w.ws->dashboard->key, w.key(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.report_for(0) && !w.ws->dashboard->error; }, 20000));
  w.settle();
  ASSERT_TRUE(w.find("stats-strip"));
  w.screens("connection-full");
  // Further down: the charts, then the lists.
  auto* scroll = qobject_cast<QScrollArea*>(w.find("dashboard-body"));
  ASSERT_TRUE(scroll);
  scroll->verticalScrollBar()->setValue(w.find("monthly-panel")->mapTo(scroll->widget(), QPoint()).y() - 40);
  w.settle();
  w.screens("connection-charts");
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  w.settle();
  w.screens("connection-lists");
  scroll->verticalScrollBar()->setValue(0);
  w.settle();

  // The measure switch redraws without a load.
  const auto loads = w.ws->dashboard->gate->started();
  w.click(w.find("measure-count"));
  EXPECT_TRUE(w.ws->dashboard->counts);
  EXPECT_EQ(w.ws->dashboard->gate->started(), loads);
  w.screens("connection-counts");
  w.click(w.find("measure-size"));
  EXPECT_FALSE(w.ws->dashboard->counts);

  // Hovering a month shows its total.
  auto* month = qobject_cast<ChartColumn*>(w.find("month-bar:0"));
  ASSERT_TRUE(month);
  EXPECT_FALSE(month->value_shown());
  QTest::mouseMove(month, month->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return month->value_shown(); }, 3000));
  EXPECT_FALSE(month->value().empty());
  QTest::mouseMove(w.find("connection-title"));
  QTest::qWait(50);

  // Narrow content stacks the largest lists.
  w.launched.window->resize(900, 800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->width() == 900; }, 5000));
  w.settle();
  EXPECT_TRUE(qobject_cast<QVBoxLayout*>(w.find("largest-lists")->layout()));
  w.screens("connection-narrow");
  w.launched.window->resize(1180, 800);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->width() == 1180; }, 5000));

  // Running without a report, then not indexed.
  w.doctor_held([](workspace_model::Workspace& x) {
    x.dashboard->stats->report.reset();
    x.dashboard->stats->summary.rows[0].running = true;
  });
  ASSERT_TRUE(w.find("indexing-note"));
  w.screens("connection-running");
  w.doctor_held([](workspace_model::Workspace& x) { x.dashboard->stats->summary.rows[0].running = false; });
  ASSERT_TRUE(w.find("not-indexed"));
  w.screens("connection-not-indexed");
  w.resume_refresh();

  // A tab switches the page.
  w.click(w.find("dashboard-tab-1"));
  EXPECT_EQ(w.ws->dashboard->key, w.key(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.report_for(1); }, 20000));
  w.settle();

  // A list row opens the browser at its path.
  QWidget* file_row = w.find("largest-files:0");
  ASSERT_TRUE(file_row);
  const std::string path = file_row->accessibleName().toStdString();
  w.click(file_row, Qt::LeftButton, QPoint(6, file_row->height() / 2));
  EXPECT_EQ(w.ws->selection, w.ws->state.connections[1].id);
  auto revealed = [&] {
    auto pane = std::dynamic_pointer_cast<browser::ModelPane>(shell::selected_browser(*w.ws));
    return pane && pane->browser()->folder == path.substr(0, path.rfind('/') + 1);
  };
  ASSERT_TRUE(QTest::qWaitFor(revealed, 30000)) << path;
  w.back_to_dashboard();
  EXPECT_EQ(w.ws->dashboard->key, w.key(1));

  // "打开" is a button a screen reader can press.
  const auto opens = read_buttons("打开");
  ASSERT_FALSE(opens.empty());
  for (const auto& o : opens) EXPECT_TRUE(o.contains("Press")) << o.join(",").toStdString();

  // "打开" opens the browser; the tab stays.
  w.click(w.find("settings-button-dashboard-open-1"));
  EXPECT_EQ(w.ws->selection, w.ws->state.connections[1].id);
  EXPECT_EQ(w.ws->dashboard->key, w.key(1));
  w.back_to_dashboard();

  // The overview's open icon: the browser, and no change of tab.
  w.click(w.find("dashboard-tab-overview"));
  EXPECT_FALSE(w.ws->dashboard->key);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.find("storage-open-0") != nullptr; }, 5000));
  w.click(w.find("storage-open-0"));
  EXPECT_EQ(w.ws->selection, w.ws->state.connections[0].id);
  EXPECT_FALSE(w.ws->dashboard->key);
  w.back_to_dashboard();

  // No connections: the empty state; "添加 S3" opens the dialog.
  const auto profiles = w.ws->profiles;
  const auto state = w.ws->state;
  w.doctor([](workspace_model::Workspace& x) {
    x.profiles.clear();
    x.state.connections.clear();
  });
  ASSERT_TRUE(w.find("settings-button-dashboard-add"));
  // So is "添加 S3" (the sidebar has one of its own).
  const auto adds = read_buttons("添加 S3");
  ASSERT_FALSE(adds.empty());
  for (const auto& a : adds) EXPECT_TRUE(a.contains("Press")) << a.join(",").toStdString();
  w.screens("overview-empty");
  w.click(w.find("settings-button-dashboard-add"));
  EXPECT_TRUE(w.ws->dialog);
  w.doctor([&](workspace_model::Workspace& x) {
    connection::close(x);
    x.profiles = profiles;
    x.state = state;
  });

  EXPECT_EQ(w.close_and_run(), 0);
}

}  // namespace
}  // namespace orvo::dashboard
