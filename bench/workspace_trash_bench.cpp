// Against moto on loopback: the rm tool's delete-to-trash job on a folder of
// 2,000 objects (trash copies inside the service, then batch deletions and
// the index update), against `rclone move` of the same set into a trash
// prefix. Each round times both on fresh copies of the set and reports the
// ratio ours / rclone.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "db/open.h"
#include "moto_bench.h"
#include "storage/objects.h"
#include "support/workspace_fixture.h"
#include "workspace/jobs.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kObjects = 2000;

// Keys of one round's folder, in the order the rm tool hands them over.
std::vector<std::string> sorted_keys(const std::string& folder) {
  auto keys = bench::folder_keys(folder, kObjects);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::shared_ptr<const workspace::WorkspaceFs> workspace(const test::S3Server& srv, const std::string& bucket) {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-trash-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return std::filesystem::path(tmpl);
  }();
  auto database = db::open(dir / "metadata.sqlite", true);
  if (!database) throw std::runtime_error(database.error().full());
  auto fs = workspace::validate_mounts({test::mount_of(srv, bucket, "m", "")}, nullptr, *database);
  if (!fs) throw std::runtime_error(fs.error().full());
  // As the tool server sets it up with the default limit.
  if (auto r = workspace::set_backend_concurrency(*fs, 8); !r) throw std::runtime_error(r.error().full());
  return std::make_shared<const workspace::WorkspaceFs>(std::move(*fs));
}

void BM_TrashJobVsRcloneMove(benchmark::State& state) {
  const auto& srv = test::moto();
  const std::string& bucket = bench::bucket("bench-trash");
  const auto client = test::client_for(srv, bucket);
  const auto fs = workspace(srv, bucket);
  double ours_total = 0, rclone_total = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string ours_dir = fmt::format("ours{}/", round), theirs_dir = fmt::format("theirs{}/", round);
    ++round;
    const auto ours_keys = sorted_keys(ours_dir);
    bench::seed(client, ours_keys);
    bench::seed(client, sorted_keys(theirs_dir));
    std::vector<workspace::ParsedPath> paths;
    for (const auto& k : ours_keys) paths.push_back(workspace::ParsedPath{"m", k});

    const auto start = Clock::now();
    auto job = workspace::jobs::spawn_delete_job(fs, std::move(paths));
    if (!job) throw std::runtime_error(job.error().full());
    auto outcome = job->join.wait();
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    if (!outcome || !*outcome) {
      state.SkipWithError(outcome ? outcome->error().full().c_str() : "the job ended without an outcome");
      return;
    }

    const double theirs = bench::rclone_seconds(
        state, {"move", "t:" + bucket + "/" + theirs_dir, fmt::format("t:{}/.tavik-trash/{}/{}", bucket, round, theirs_dir)});
    state.SetIterationTime(ours);
    ours_total += ours;
    rclone_total += theirs;
  }
  state.counters["objects"] = kObjects;
  state.counters["ours_ms"] = ours_total * 1000 / round;
  state.counters["rclone_ms"] = rclone_total * 1000 / round;
  state.counters["ratio"] = ours_total / rclone_total;
}

BENCHMARK(BM_TrashJobVsRcloneMove)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
