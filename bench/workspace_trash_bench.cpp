// Against moto on loopback: the rm tool's delete-to-trash job on a folder of
// 2,000 objects (trash copies inside the service, then batch deletions and
// the index update), against `rclone move` of the same set into a trash
// prefix. Each round times both on fresh copies of the set and reports the
// ratio ours / rclone.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "db/open.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "workspace/jobs.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kObjects = 2000;

void seed(const storage::StorageClient& c, const std::vector<std::string>& keys) {
  std::atomic<std::size_t> next{0};
  std::vector<runtime::Task<bool>> workers;
  for (int w = 0; w < 32; ++w) {
    workers.push_back(runtime::spawn([&c, &keys, &next]() -> asio::awaitable<bool> {
      for (;;) {
        const std::size_t i = next++;
        if (i >= keys.size()) co_return true;
        auto key = keys[i];
        std::vector<std::uint8_t> body(64, 'x');
        auto r = co_await storage::write(c, std::move(key), std::move(body));
        if (!r) co_return false;
      }
    }));
  }
  for (auto& w : workers) w.wait();
}

// Keys of one round's folder, in the order the rm tool hands them over.
std::vector<std::string> folder_keys(const std::string& folder) {
  std::vector<std::string> keys;
  for (int i = 0; i < kObjects; ++i) keys.push_back(fmt::format("{}{:02}/{:04}", folder, i % 20, i));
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
  workspace::Mount m;
  m.name = "m";
  m.profile.endpoint = srv.endpoint;
  m.profile.region = srv.region;
  m.profile.bucket = bucket;
  m.profile.access_key_id = srv.access_key;
  m.profile.secret_access_key = srv.secret_key;
  m.mode = workspace::MountMode::Full;
  auto fs = workspace::validate_mounts({m}, nullptr, *database);
  if (!fs) throw std::runtime_error(fs.error().full());
  // As the tool server sets it up with the default limit.
  if (auto r = workspace::set_backend_concurrency(*fs, 8); !r) throw std::runtime_error(r.error().full());
  return std::make_shared<const workspace::WorkspaceFs>(std::move(*fs));
}

void BM_TrashJobVsRcloneMove(benchmark::State& state) {
  const auto& srv = test::moto();
  static const std::string bucket = [&] {
    srv.create_bucket("bench-trash");
    return std::string("bench-trash");
  }();
  const auto client = test::client_for(srv, bucket);
  const auto env = test::rclone_env(srv);
  const auto fs = workspace(srv, bucket);
  double ours_total = 0, rclone_total = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string ours_dir = fmt::format("ours{}/", round), theirs_dir = fmt::format("theirs{}/", round);
    ++round;
    const auto ours_keys = folder_keys(ours_dir);
    seed(client, ours_keys);
    seed(client, folder_keys(theirs_dir));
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

    const auto rclone_start = Clock::now();
    auto r = test::run({"rclone", "move", "t:" + bucket + "/" + theirs_dir,
                        fmt::format("t:{}/.tavik-trash/{}/{}", bucket, round, theirs_dir)},
                       env);
    const double theirs = std::chrono::duration<double>(Clock::now() - rclone_start).count();
    if (r.exit_code != 0) {
      state.SkipWithError(r.err.c_str());
      return;
    }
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
