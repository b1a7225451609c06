// The sidebar with 1,000 saved connections (grouped by provider, sorted by
// name) and 500 favourites: one render with everything worked out again
// (order, labels, favourite matching, the entries in view updated) and its
// paint (target under 8 ms); a keystroke in the filter to the repainted list
// (target under 16 ms). Beside them, for scale: a bare QListWidget filled
// with the same 1,500 texts and painted, and a QLineEdit keystroke that
// hides the non-matching rows of that list and repaints it.
//
// Runs on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include "bench_temp.h"
#include "db/open.h"
#include "sidebar/view.h"
#include "framework/dispatch.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace {

using namespace orvo;

constexpr int kConnections = 1000;
constexpr int kFavorites = 500;
const char* const kEndpoints[] = {"https://s3.amazonaws.com", "https://acct.r2.cloudflarestorage.com",
                                  "http://minio.local:9000", "https://oss-cn-hangzhou.aliyuncs.com",
                                  "https://cos.ap-guangzhou.myqcloud.com"};

QApplication& app() {
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_CONFIG_HOME", bench::TempRoot::fresh("config").c_str(), 1);
    static int argc = 1;
    static char arg0[] = "app_sidebar_bench";
    static char* argv[] = {arg0, nullptr};
    auto* made = new QApplication(argc, argv);
    // Backspace and the other editing keys reach a text input through the keymap.
    text_input::install_default_bindings();
    ui::install_key_dispatch();
    return made;
  }();
  return *a;
}

struct Shown {
  bool ready = (app(), true);
  ui::Handle<workspace_model::Workspace> ws;
  QWidget window;
  QWidget* view = nullptr;

  Shown() {
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < kConnections; ++i) {
      profiles::Profile p;
      p.name = "project-" + std::to_string((i * 7919) % kConnections) + "-assets";
      p.endpoint = kEndpoints[i % 5];
      p.bucket = "bucket-" + std::to_string(i);
      ws->profiles.push_back(p);
    }
    ws->state.sync_connections(ws->profiles);
    ws->state.grouped = true;
    ws->state.sort = state::SortMode::Name;
    for (int i = 0; i < kFavorites; ++i) {
      ws->favorites.push_back({profiles::storage_identity(ws->profiles[(i * 13) % kConnections]),
                               "reports/2024/q" + std::to_string(i) + "/", true});
    }
    window.resize(270, 760);
    view = sidebar::render(*ws, nullptr, 270);
    view->setParent(&window);
    view->setGeometry(0, 0, 270, 760);
    window.show();
    QApplication::processEvents();
  }
};

// The whole main window's content, which draws the sidebar on every change
// of the workspace, as the program does.
struct Whole {
  bool ready = (app(), true);
  Shown data;
  QWidget window;
  shell::WorkspaceView* view = nullptr;

  Whole() {
    sidebar::install();
    data.window.hide();
    view = new shell::WorkspaceView(data.ws, &window);
    view->setGeometry(0, 0, 1180, 760);
    window.resize(1180, 760);
    window.show();
    QApplication::processEvents();
  }
};

void BM_SidebarRender(benchmark::State& state) {
  Shown s;
  for (auto _ : state) {
    sidebar::render(*s.ws, s.view, 270);
    s.view->repaint();
  }
}
BENCHMARK(BM_SidebarRender)->Unit(benchmark::kMillisecond);

void BM_BareListPeer(benchmark::State& state) {
  app();
  QListWidget list;
  list.resize(270, 760);
  list.show();
  QStringList texts;
  for (int i = 0; i < kConnections + kFavorites; ++i) texts << QString("project-%1-assets").arg(i);
  for (auto _ : state) {
    list.clear();
    list.addItems(texts);
    list.repaint();
  }
}
BENCHMARK(BM_BareListPeer)->Unit(benchmark::kMillisecond);

void key(QWidget* target, int k, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
  QCoreApplication::sendEvent(target, &release);
}

void BM_FilterKeystroke(benchmark::State& state) {
  Whole w;
  auto* filter = w.view->findChild<text_input::TextInputView*>();
  if (!filter) {
    state.SkipWithError("no filter field");
    return;
  }
  filter->setFocus();
  bool typed = false;
  const int before = w.view->renders();
  for (auto _ : state) {
    // "7" narrows the list, Backspace widens it again.
    if (typed) {
      key(filter, Qt::Key_Backspace, {});
    } else {
      key(filter, Qt::Key_7, "7");
    }
    typed = !typed;
    QCoreApplication::processEvents();
    w.view->repaint();
  }
  if (w.data.ws->sidebar.filter_text != (typed ? "7" : "")) state.SkipWithError("the keys did not reach the filter");
  state.counters["renders_per_key"] = static_cast<double>(w.view->renders() - before) / state.iterations();
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

void BM_LineEditFilterPeer(benchmark::State& state) {
  app();
  QWidget window;
  QLineEdit edit(&window);
  QListWidget list(&window);
  list.setGeometry(0, 30, 270, 730);
  window.resize(270, 760);
  for (int i = 0; i < kConnections + kFavorites; ++i) list.addItem(QString("project-%1-assets").arg(i));
  QObject::connect(&edit, &QLineEdit::textChanged, [&](const QString& text) {
    for (int i = 0; i < list.count(); ++i) list.item(i)->setHidden(!list.item(i)->text().contains(text));
  });
  window.show();
  edit.setFocus();
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      key(&edit, Qt::Key_Backspace, {});
    } else {
      key(&edit, Qt::Key_7, "7");
    }
    typed = !typed;
    QCoreApplication::processEvents();
    list.repaint();
  }
}
BENCHMARK(BM_LineEditFilterPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
