// The update page drawn from a fresh snapshot, as its 0.3-s refresh draws
// it: the snapshot, the installer-managed test (a file test of the program's
// folder) and every element set again. States Found (with notes) and
// Downloading.

#include <benchmark/benchmark.h>

#include <fstream>

#include "bench_temp.h"
#include "update/install.h"
#include "update/shared.h"
#include "update_prompt/prompt.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
namespace fs = std::filesystem;

void set_up(update::UpdateState state) {
  static const bool once = [] {
    bench::qt_app();
    const fs::path dir = bench::TempRoot::fresh("install");
    std::ofstream(dir / "orvo") << "x";
    std::ofstream(dir / ".orvo-install") << "";
    update::testing::set_program_path([p = dir / "orvo"] { return std::optional<fs::path>(p); });
    return true;
  }();
  (void)once;
  update::testing::reset_shared();
  update::with_shared([&](update::UpdateShared& s) {
    s.status.state = state;
    s.status.latest_version = "0.2.0";
    s.status.notes = "修复了一些问题\n启动更快\n预览支持更多格式";
    s.status.message = "发现新版本 0.2.0，当前是 0.1.1。下载完成后重启即可换上。";
    s.status.downloaded = 4'194'304;
    s.status.total = 10'485'760;
  });
}

void draw(benchmark::State& state, update::UpdateState s) {
  set_up(s);
  QWidget* window = update_prompt::open_prompt_window();
  auto* prompt = static_cast<update_prompt::Prompt*>(window->findChild<QWidget*>("update-prompt"));
  window->repaint();
  for (auto _ : state) {
    prompt->render();
    window->repaint();
  }
  window->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_UpdatePageFound(benchmark::State& state) { draw(state, update::UpdateState::Found); }
void BM_UpdatePageDownloading(benchmark::State& state) { draw(state, update::UpdateState::Downloading); }
BENCHMARK(BM_UpdatePageFound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdatePageDownloading)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
