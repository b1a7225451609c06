// One keystroke in the name field of a workspace with 20 mounts, among 50
// workspaces and 500 saved connections, to the repainted workspace page:
// the input handler, the form check, the signature and the page's layout.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>

#include "settings/host/pages.h"
#include "settings/view.h"
#include "workspace_window.h"

namespace {

using namespace orvo;

void BM_WorkspaceNameKeystroke(benchmark::State& state) {
  bench::qt_app();
  settings::host::install_agent_pages();
  auto handle = settings::SettingsView::create(theme::current_theme());
  settings::SettingsView& v = *handle;
  profiles::ProfileList connections;
  for (int i = 0; i < 500; ++i) {
    profiles::Profile p;
    p.name = "连接-" + std::to_string(i);
    p.endpoint = "https://s3.example.com";
    p.bucket = "bucket-" + std::to_string(i % 7);
    connections.push_back(std::move(p));
  }
  std::vector<settings::agent_config::Workspace> workspaces;
  for (int w = 0; w < 50; ++w) {
    settings::agent_config::Workspace ws;
    ws.name = "工作区-" + std::to_string(w);
    for (int m = 0; m < 20; ++m) {
      ws.mounts.push_back({"m" + std::to_string(m), "连接-" + std::to_string((w * 20 + m) % 500), "",
                           "data/" + std::to_string(m) + "/", {}});
    }
    workspaces.push_back(std::move(ws));
  }
  ui::update(v, [&](settings::SettingsView& s) {
    s.loading = false;
    settings::set_workspaces(s, workspaces, connections);
  });
  // In a scroll area as in the window's content pane, at its opening size.
  QScrollArea root;
  root.setWidgetResizable(true);
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->addWidget(settings::host::render_agent_pages(v, "工作区"));
  root.setWidget(box);
  root.resize(760, 720);
  root.show();
  QApplication::processEvents();
  auto input = settings::input_by_id(v, "workspace-name");
  bool longer = false;
  for (auto _ : state) {
    ui::update(*input, [&](text_input::TextInput& i) {
      if (longer) i.replace_range(i.text().size() - 1, i.text().size(), "", false, false);
      else i.replace_range(i.text().size(), i.text().size(), "x", false, false);
    });
    longer = !longer;
    QApplication::sendPostedEvents();
    root.repaint();
  }
  QApplication::processEvents();
}
BENCHMARK(BM_WorkspaceNameKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
