// Moves through the browser on moto, each beside rclone doing the same in
// the same run:
// - renaming a 2,000-object folder, from the confirmation to the end of the
//   finish (index rows moved, both parents listed, saved and cached), with
//   the finish's share of that time; peer `rclone move` of the folder
//   (server-side copies);
// - dropping 1,000 small files onto a folder (file moves, six at a time),
//   until each has finished; peer `rclone move --transfers 6`.
// Each iteration moves the objects from wherever the last one left them,
// ours or the peer's, so nothing is seeded between iterations and no side
// times a move of an empty folder; every iteration checks that all of them
// arrived.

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
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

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

// Where a seeded tree lies now: "a/" or "b/" under its folder.
struct Place {
  std::string root;
  bool at_a = true;
  std::string from() const { return root + (at_a ? "a/" : "b/"); }
  std::string to() const { return root + (at_a ? "b/" : "a/"); }
};
Place renamed{"ren/"};
Place dropped{"drop/"};

// rclone's name of a folder of the bucket.
std::string remote(const std::string& folder) { return "t:" + kBucket + "/" + folder.substr(0, folder.size() - 1); }

// Stops the benchmark unless `place` moved all `n` objects to its target,
// then records the move.
bool arrived(benchmark::State& state, Place& place, std::size_t n) {
  const std::string target = place.to();
  std::size_t files = 0;
  for (const auto& line : test::rclone_tree(test::moto(), kBucket, target)) {
    files += !line.ends_with('/');
  }
  if (files != n) {
    state.SkipWithError(fmt::format("{} objects arrived in {}, not {}", files, target, n).c_str());
    return false;
  }
  place.at_a = !place.at_a;
  return true;
}

void pump_until(const std::function<bool()>& done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

Entry folder_entry(const std::string& path) {
  Entry e;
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
  double finish_share = 0;
  for (auto _ : state) {
    const std::string from = renamed.from();
    const std::string to = renamed.to();
    const auto statuses = b->status.generation;
    b->listing.cache.clear();
    const auto t0 = Clock::now();
    ui::update(*b, [&](browser::Browser& x) {
      browser::operations::confirm_move(browser::Work(x), {folder_entry(from)}, to, true, nullptr);
    });
    prompts.answer(0);
    pump_until([&] { return b->status.generation > statuses; });
    const auto finished = Clock::now();
    pump_until([&] { return b->listing.cache.contains("ren/"); });
    const auto end = Clock::now();
    const double total = std::chrono::duration<double>(end - t0).count();
    state.SetIterationTime(total);
    finish_share = std::chrono::duration<double>(end - finished).count() / total;
    if (*b->status.notice->second != browser::operations::kMoveDone) {
      return state.SkipWithError(b->status.notice->second->c_str());
    }
    if (!arrived(state, renamed, kFolderObjects)) return;
  }
  state.counters["finish_share"] = finish_share;
}
BENCHMARK(BM_RenameFolder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneMoveFolder(benchmark::State& state) {
  (void)client();
  for (auto _ : state) {
    const std::string from = renamed.from();
    const std::string to = renamed.to();
    state.SetIterationTime(bench::rclone_seconds(state, {"move", remote(from), remote(to)}));
    if (!arrived(state, renamed, kFolderObjects)) return;
  }
}
BENCHMARK(BM_PeerRcloneMoveFolder)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_DropFiles(benchmark::State& state) {
  test::qt_app();
  ui::ScopedRecordedPrompts prompts;
  auto b = browser::Browser::create(client(), browser::shared_text("bench"), "bench-drop");
  for (auto _ : state) {
    const std::string from = dropped.from();
    const std::string to = dropped.to();
    std::vector<Entry> entries;
    for (int i = 0; i < kFiles; ++i) {
      Entry e;
      e.name = fmt::format("{:04}.txt", i);
      e.path = from + e.name;
      entries.push_back(std::move(e));
    }
    const auto statuses = b->status.generation;
    const auto t0 = Clock::now();
    ui::update(
        *b, [&](browser::Browser& x) { browser::operations::drop_on_folder(browser::Work(x), entries, to, nullptr); });
    prompts.answer(0);
    pump_until([&] { return b->status.generation >= statuses + kFiles; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (*b->status.notice->second != browser::operations::kMoveDone) {
      return state.SkipWithError(b->status.notice->second->c_str());
    }
    if (!arrived(state, dropped, kFiles)) return;
  }
}
BENCHMARK(BM_DropFiles)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneMoveFiles(benchmark::State& state) {
  (void)client();
  for (auto _ : state) {
    const std::string from = dropped.from();
    const std::string to = dropped.to();
    state.SetIterationTime(bench::rclone_seconds(
        state, {"move", "--transfers", "6", remote(from), remote(to)}));
    if (!arrived(state, dropped, kFiles)) return;
  }
}
BENCHMARK(BM_PeerRcloneMoveFiles)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
