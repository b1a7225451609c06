// The new-migration wizard. One frame with a preview: the overlay built
// and the window painted, and the overlay brought in line and painted
// again; beside a bare Qt panel of the same widgets (13 labelled rows of
// line edits and push buttons, a check box, a wrapped label, three push
// buttons in a scroll area) built and painted the same way.
//
// 预览 over an index of 1,000,000 files (10,000 folders of 100, built by
// the sqlite3 CLI) of a moto bucket: from the press to the sentence on
// screen, with the longest stretch the UI thread spent without returning
// to its event loop meanwhile; beside the core's own preview of the same
// job, timed on the core runtime alone, in turns. Run it inside
// dbus-run-session with an unlocked keyring: a job's keys go to the
// Secret Service.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "bench_temp.h"
#include "db/open.h"
#include "migrate/preview.h"
#include "migration/creation.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/wizard.h"
#include "objects/connect.h"
#include "profiles/profile.h"
#include "runtime/runtime.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The calling thread's own CPU time: beside the wall time it tells a long
// stretch of work from a thread the loaded machine did not run.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Installed {
  Installed() {
    bench::qt_app();
    workspace_model::view_pieces().migration_wizard = migration::view::render_wizard;
  }
};

struct Window : Installed, bench::WorkspaceWindow {
  migration::MigrationPage& p() { return migration::page(*ws); }
  // A frame: the render, the layout requests it posted, the paint.
  void paint() {
    view->render();
    QApplication::sendPostedEvents();
    window.repaint();
  }
  void open() {
    ui::update(*ws, [](workspace_model::Workspace& w) { migration::view::open_wizard(w); });
  }
  void close() {
    p().wizard_open = false;
    view->render();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
};

migrate::Preview sample_preview() {
  migrate::Preview p;
  p.objects = 1'234'567;
  p.bytes = 5'368'709'120;
  p.bytes_per_sec = 10'485'760;
  p.seconds = 512;
  p.egress_usd = 0.48;
  p.request_usd = 0.006;
  p.conflicts = 4;
  p.conflict_sample = {"photos/2024/a.jpg", "photos/2024/b.jpg", "photos/2024/c.jpg", "photos/2024/d.jpg"};
  p.rejected = 1;
  p.rejected_sample = {{"bad/\x7f", "键含控制字符"}};
  return p;
}

Window& frame_window() {
  static Window* w = [] {
    auto* made = new Window;
    profiles::Profile a, b;
    a.name = "source";
    a.bucket = "a";
    b.name = "target";
    b.bucket = "b";
    made->ws->profiles = {a, b};
    made->paint();
    return made;
  }();
  return *w;
}

void BM_WizardFrame_Build(benchmark::State& state) {
  Window& w = frame_window();
  for (auto _ : state) {
    w.open();
    w.p().preview = sample_preview();
    w.paint();
    state.PauseTiming();
    w.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WizardFrame_Build)->Unit(benchmark::kMillisecond);

// The overlay kept: a changed plan drops the sentence, the next render
// brings it back.
void BM_WizardFrame_Refresh(benchmark::State& state) {
  Window& w = frame_window();
  w.open();
  w.paint();
  bool shown = false;
  for (auto _ : state) {
    shown = !shown;
    if (shown) {
      w.p().preview = sample_preview();
    } else {
      w.p().preview.reset();
    }
    w.paint();
  }
  w.close();
}
BENCHMARK(BM_WizardFrame_Refresh)->Unit(benchmark::kMillisecond);

// The overlay kept with its preview and nothing changed: what every redraw
// of the workspace costs while the wizard is open (a run's 400 ms ticker).
void BM_WizardFrame_Steady(benchmark::State& state) {
  Window& w = frame_window();
  w.open();
  w.p().preview = sample_preview();
  w.paint();
  double render = 0, layout = 0, paint = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    w.view->render();
    const auto t1 = Clock::now();
    QApplication::sendPostedEvents();
    const auto t2 = Clock::now();
    w.window.repaint();
    render += std::chrono::duration<double, std::milli>(t1 - t0).count();
    layout += std::chrono::duration<double, std::milli>(t2 - t1).count();
    paint += ms_since(t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["render_ms"] = render / n;
  // The paint of the region the render changed, as the event loop would.
  state.counters["posted_events_ms"] = layout / n;
  // The whole window painted again.
  state.counters["paint_ms"] = paint / n;
  w.close();
}
BENCHMARK(BM_WizardFrame_Steady)->Unit(benchmark::kMillisecond);

// The window's own redraw without the wizard, in the same window.
void BM_WindowFrame_NoWizard(benchmark::State& state) {
  Window& w = frame_window();
  w.paint();
  for (auto _ : state) w.paint();
}
BENCHMARK(BM_WindowFrame_NoWizard)->Unit(benchmark::kMillisecond);

void BM_BareQtPanel_SameWidgets(benchmark::State& state) {
  Window& w = frame_window();
  const char* rows[] = {"源连接", "源前缀 / 每行一个对象", "目标连接", "目标前缀", "目标上已有对象", "校验", "费用预设",
                        "并发 (1–64)", "带宽 MiB/s，0 不限", "出站 $/GB", "请求 $/千次", "自动增量（分钟，0 关闭）",
                        "退役保留（小时）"};
  const QString sentence = QString::fromStdString(migration::view::preview_sentence(sample_preview()));
  for (auto _ : state) {
    auto* overlay = new QWidget(w.view);
    overlay->setGeometry(w.view->rect());
    auto* scroll = new QScrollArea(overlay);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->addWidget(new QLabel("迁移"));
    col->addWidget(new QLabel("只复制，不删除源。出站流量由源存储计费，开始前请看估算。"));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      auto* row = new QWidget;
      auto* h = new QHBoxLayout(row);
      h->addWidget(new QLabel(QString::fromUtf8(rows[i])), 1);
      const bool picker = i == 0 || i == 2 || (i >= 4 && i <= 6);
      if (picker) {
        h->addWidget(new QPushButton("conn ⌄"));
      } else {
        h->addWidget(new QLineEdit("0"));
      }
      col->addWidget(row);
    }
    col->addWidget(new QCheckBox("允许校验后退役源（仍需输入桶名）"));
    auto* text = new QLabel(sentence);
    text->setWordWrap(true);
    col->addWidget(text);
    auto* buttons = new QWidget;
    auto* b = new QHBoxLayout(buttons);
    for (const char* t : {"取消", "预览", "开始迁移"}) b->addWidget(new QPushButton(QString::fromUtf8(t)));
    col->addWidget(buttons);
    scroll->setWidget(body);
    scroll->setGeometry((overlay->width() - 560) / 2, 38, 560, 684);
    overlay->show();
    QApplication::sendPostedEvents();
    w.window.repaint();
    state.PauseTiming();
    delete overlay;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareQtPanel_SameWidgets)->Unit(benchmark::kMillisecond);

// --- 预览 over 1,000,000 indexed files ---

constexpr int kFiles = 1'000'000;

std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

struct Indexed {
  profiles::Profile source, target;
  db::Database db;
  db::OpenSlot slot;
};

Indexed& indexed() {
  static Indexed* made = [] {
    auto* ix = new Indexed;
    const auto& s3 = test::moto();
    for (auto* p : {&ix->source, &ix->target}) {
      p->name = p == &ix->source ? "source" : "target";
      p->endpoint = s3.endpoint;
      p->region = s3.region;
      p->bucket = p == &ix->source ? "wizard-bench-source" : "wizard-bench-target";
      p->access_key_id = s3.access_key;
      p->secret_access_key = s3.secret_key;
      s3.create_bucket(p->bucket);
    }
    // The probe reads the first file; the counts come from the index.
    test::put_object(test::client_for(s3, ix->source.bucket), "d00000/f0000000", std::string(262'144, 'x'));
    const auto file = bench::TempRoot::fresh("wizard") / "metadata.sqlite";
    { auto schema = db::open(file, true); }
    const std::string build = fmt::format(R"(
INSERT INTO namespaces (id, key) VALUES (1, {});
WITH RECURSIVE g(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM g WHERE i < {})
INSERT INTO dirs (id, ns, path, last_used) SELECT i + 1, 1, printf('d%05d/', i), 0 FROM g;
WITH RECURSIVE f(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM f WHERE i < {})
INSERT INTO objects (dir, name, is_dir, size) SELECT i / 100 + 1, printf('f%07d', i), 0, 262144 FROM f;
)",
                                          sql_text(profiles::storage_identity(ix->source)), kFiles / 100 - 1,
                                          kFiles - 1);
    auto r = test::run({"sqlite3", "-batch", file.string()}, {}, build);
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    auto opened = db::open(file, false);
    if (!opened) throw std::runtime_error(opened.error().full());
    ix->db = std::move(*opened);
    ix->slot.set(ix->db);
    return ix;
  }();
  return *made;
}

void BM_WizardPreview1M(benchmark::State& state) {
  Indexed& ix = indexed();
  Window& w = frame_window();
  w.ws->profiles = {ix.source, ix.target};
  migration::seams().slot = &ix.slot;
  std::vector<double> wizard, core, stretch, stretch_cpu;
  std::uint64_t objects = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      w.open();
      w.paint();
      const auto t0 = Clock::now();
      ui::update(*w.ws, [](workspace_model::Workspace& ws) { migration::execution::create_from_wizard(ws); });
      double longest = 0, longest_cpu = 0;
      auto* sentence = w.view->findChild<QLabel*>("migration-wizard-preview");
      while (!(w.p().preview && sentence && sentence->isVisible()) && ms_since(t0) < 60'000) {
        if (!w.p().busy && !w.p().preview) break;
        const auto s0 = Clock::now();
        const double c0 = thread_cpu_ms();
        QApplication::processEvents(QEventLoop::AllEvents);
        longest = std::max(longest, ms_since(s0));
        longest_cpu = std::max(longest_cpu, thread_cpu_ms() - c0);
        sentence = w.view->findChild<QLabel*>("migration-wizard-preview");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!w.p().preview) {
        state.SkipWithError(w.p().error ? w.p().error->c_str() : "no preview within 60 s");
        return;
      }
      wizard.push_back(ms_since(t0));
      stretch.push_back(longest);
      stretch_cpu.push_back(longest_cpu);
      objects = w.p().preview->objects;
      const std::int64_t job = *w.p().created_job;
      w.close();

      // The peer: the same job's preview on the core runtime, no window.
      auto client = objects::connect(ix.source);
      const auto c0 = Clock::now();
      auto task = runtime::spawn([db = ix.db, c = *client, job]() { return migrate::preview(db, c, job); });
      auto r = task.wait();
      if (!r || !*r) {
        state.SkipWithError("the core preview failed");
        return;
      }
      core.push_back(ms_since(c0));
    }
  }
  migration::seams().slot = nullptr;
  for (std::size_t i = 0; i < wizard.size(); ++i) {
    state.counters[fmt::format("turn{}_press_to_sentence_ms", i + 1)] = wizard[i];
    state.counters[fmt::format("turn{}_core_preview_ms", i + 1)] = core[i];
    state.counters[fmt::format("turn{}_longest_ui_stretch_ms", i + 1)] = stretch[i];
    state.counters[fmt::format("turn{}_longest_ui_stretch_cpu_ms", i + 1)] = stretch_cpu[i];
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_WizardPreview1M)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
