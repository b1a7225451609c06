// Moves through the browser on moto, each beside rclone doing the same in
// the same run:
// - renaming a 2,000-object folder, from the confirmation to the end of the
//   finish (index rows moved, both parents listed, saved and cached), with
//   the finish's share of that time; peer `rclone move` of the folder
//   (server-side copies);
// - dropping 1,000 small files onto a folder (file moves, six at a time),
//   until each has finished; peer `rclone move --transfers 6`.
// Each iteration moves the objects back the other way, so nothing is
// seeded between iterations.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "bench_temp.h"
#include "browser/browser.h"
#include "browser/operations.h"
#include "db/open.h"
#include "framework/prompt.h"
#include "moto_bench.h"
#include "store/index_jobs.h"
#include "store/listing_jobs.h"
#include "support/qt_app.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kFolderObjects = 2'000;
constexpr int kFiles = 1'000;
const std::string kBucket = "browser-moves";

const storage::StorageClient& client() {
  static const storage::StorageClient c = [] {
    auto made = test::client_for(test::moto(), bench::bucket(kBucket));
    bench::seed(made, bench::folder_keys("ren/a/", kFolderObjects));
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) files.push_back(fmt::format("drop/a/{:04}.txt", i));
    bench::seed(made, files);
    return made;
  }();
  return c;
}

void pump_until(const std::function<bool()>& done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

browser::Entry folder_entry(const std::string& path) {
  browser::Entry e;
  e.path = path;
  e.name = path.substr(path.size() - 2, 1);
  e.is_dir = true;
  return e;
}

void BM_RenameFolder(benchmark::State& state) {
  test::qt_app();
  ui::ScopedRecordedPrompts prompts;
  auto opened = db::open(bench::TempRoot::fresh("db") / "metadata.sqlite", false);
  if (!opened) return state.SkipWithError(opened.error().full().c_str());
  const std::string ns_key = "bench-" + kBucket;
  auto id = db_jobs::namespace_id(*opened, ns_key).wait();
  if (!id) return state.SkipWithError(id.error().full().c_str());
  auto b = browser::Browser::create(client(), browser::shared_text("bench"), ns_key);
  b->database = *opened;
  b->namespace_id = *id;
  // The folder's rows are in the index, as after a visit.
  std::vector<store::WrittenFile> rows;
  for (const auto& k : bench::folder_keys("ren/a/", kFolderObjects)) rows.push_back({k, 0, 1});
  if (!db_jobs::upsert_entry(*opened, rows, *id, 1).wait()) return state.SkipWithError("index seed failed");
  bool forward = true;
  double finish_share = 0;
  for (auto _ : state) {
    const std::string from = forward ? "ren/a/" : "ren/b/";
    const std::string to = forward ? "ren/b/" : "ren/a/";
    forward = !forward;
    const auto statuses = b->status_generation;
    b->row_cache.clear();
    const auto t0 = Clock::now();
    ui::update(*b, [&](browser::Browser& x) { browser::operations::confirm_move(x, {folder_entry(from)}, to, true, nullptr); });
    prompts.answer(0);
    pump_until([&] { return b->status_generation > statuses; });
    const auto finished = Clock::now();
    pump_until([&] { return b->row_cache.contains("ren/"); });
    const auto end = Clock::now();
    const double total = std::chrono::duration<double>(end - t0).count();
    state.SetIterationTime(total);
    finish_share = std::chrono::duration<double>(end - finished).count() / total;
    if (*b->status_notice->second != browser::operations::kMoveDone) {
      return state.SkipWithError(b->status_notice->second->c_str());
    }
  }
  state.counters["finish_share"] = finish_share;
}
BENCHMARK(BM_RenameFolder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneMoveFolder(benchmark::State& state) {
  (void)client();
  bool forward = true;
  for (auto _ : state) {
    const std::string from = forward ? "ren/a" : "ren/b";
    const std::string to = forward ? "ren/b" : "ren/a";
    forward = !forward;
    state.SetIterationTime(bench::rclone_seconds(state, {"move", "t:" + kBucket + "/" + from, "t:" + kBucket + "/" + to}));
  }
}
BENCHMARK(BM_PeerRcloneMoveFolder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_DropFiles(benchmark::State& state) {
  test::qt_app();
  ui::ScopedRecordedPrompts prompts;
  auto b = browser::Browser::create(client(), browser::shared_text("bench"), "bench-drop");
  bool forward = true;
  for (auto _ : state) {
    const std::string from = forward ? "drop/a/" : "drop/b/";
    const std::string to = forward ? "drop/b/" : "drop/a/";
    forward = !forward;
    std::vector<browser::Entry> entries;
    for (int i = 0; i < kFiles; ++i) {
      browser::Entry e;
      e.name = fmt::format("{:04}.txt", i);
      e.path = from + e.name;
      entries.push_back(std::move(e));
    }
    const auto statuses = b->status_generation;
    const auto t0 = Clock::now();
    ui::update(*b, [&](browser::Browser& x) { browser::operations::drop_on_folder(x, entries, to, nullptr); });
    prompts.answer(0);
    pump_until([&] { return b->status_generation >= statuses + kFiles; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (*b->status_notice->second != browser::operations::kMoveDone) {
      return state.SkipWithError(b->status_notice->second->c_str());
    }
  }
}
BENCHMARK(BM_DropFiles)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneMoveFiles(benchmark::State& state) {
  (void)client();
  bool forward = true;
  for (auto _ : state) {
    const std::string from = forward ? "drop/a" : "drop/b";
    const std::string to = forward ? "drop/b" : "drop/a";
    forward = !forward;
    state.SetIterationTime(bench::rclone_seconds(
        state, {"move", "--transfers", "6", "t:" + kBucket + "/" + from, "t:" + kBucket + "/" + to}));
  }
}
BENCHMARK(BM_PeerRcloneMoveFiles)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
