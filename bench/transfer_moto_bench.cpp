// The transfer jobs against moto on loopback, side by side with rclone on
// the same server in the same run: one 1 GiB file up and down through the
// upload and download jobs (with the peak memory one job adds) against
// `rclone copy` with 8 MiB chunks and 4 streams (and the download against
// curl fetching the same 8 MiB ranges 4 at a time), and a folder of 2,000
// files of 100 KiB up and down as 2,000 jobs on the 6-permit limit against
// `rclone copy --transfers 6`. Moto answers in Python on one core for each
// request, so for the small files it is the server that sets the pace. The
// 1 GiB download also runs against s3rver beside rclone there, to part what
// the server costs from what the client does; and in turns with rclone
// (the ratio pair by pair) on s3rver and on Ceph's RADOS Gateway, with the
// 1 GiB upload on the gateway too (a gateway started for the run).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "moto_bench.h"
#include "support/objects_namespace.h"
#include "support/rgw.h"
#include "support/test_env.h"
#include "transfer/download.h"
#include "transfer/jobs.h"
#include "transfer/upload.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;

constexpr std::size_t kBig = 1ull << 30;
constexpr int kSmallFiles = 2000;
constexpr std::size_t kSmallSize = 100 << 10;

// The local files, written once per run, never whole in memory, and
// removed at exit.
struct Local {
  fs::path dir = fs::temp_directory_path() / fmt::format("orvo-transfer-bench-{}", ::getpid());
  ~Local() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Local() {
    fs::create_directories(dir);
    std::ofstream out(dir / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < kBig / block.size(); ++i) {
      for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i * 31 + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string small = test::pattern(kSmallSize, 9);
    for (int i = 0; i < kSmallFiles; ++i) {
      const auto f = dir / "small" / fmt::format("{:02}", i % 20) / fmt::format("{:04}", i);
      fs::create_directories(f.parent_path());
      std::ofstream(f, std::ios::binary) << small;
    }
  }
};

Local& local() {
  static Local l;
  return l;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}

// Runs every job as the transfer list does (one detached task each, all on
// one 6-permit limit) and waits for the last; false when any did not end Done.
template <class Make>
bool run_jobs(std::size_t n, Make make) {
  auto limit = std::make_shared<runtime::Semaphore>(transfer::kRunningJobs);
  auto left = std::make_shared<std::atomic<std::size_t>>(n);
  std::vector<std::shared_ptr<transfer::TransferState>> states;
  for (std::size_t i = 0; i < n; ++i) {
    auto state = std::make_shared<transfer::TransferState>();
    states.push_back(state);
    runtime::spawn([job = make(i, state, limit), left]() mutable -> boost::asio::awaitable<bool> {
      co_await std::move(job);
      --*left;
      co_return true;
    }).detach();
  }
  while (left->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (const auto& s : states) {
    if (s->outcome().code != transfer::TransferOutcome::Code::Done) {
      std::fprintf(stderr, "job ended %d: %s\n", static_cast<int>(s->outcome().code), s->outcome().failure.c_str());
      return false;
    }
  }
  return true;
}

struct Bucket {
  std::string name;
  storage::StorageClient client;
  objects::Namespace ns;
};

Bucket& bucket() {
  static auto* b = [] {
    const auto& name = bench::bucket("bench-transfer");
    auto c = test::client_for(test::moto(), name);
    auto policy = c.config().policy;
    // moto joins a 1 GiB multipart object in Python; give it time.
    policy.operation_timeout = std::chrono::minutes(10);
    c = test::client_for(test::moto(), name, policy);
    return new Bucket{name, c, test::namespace_for(c)};
  }();
  return *b;
}

void remove_prefix(const std::string& prefix) {
  auto r = test::await([&]() { return bucket().client.remove(prefix, true); });
  if (!r) throw std::runtime_error(r.error().full());
}

const std::vector<std::string> kRcloneBig = {"--s3-chunk-size", "8M", "--s3-upload-concurrency", "4",
                                             "--multi-thread-streams", "4"};

void BM_Upload1GiB_Jobs(benchmark::State& state) {
  auto& l = local();
  auto& b = bucket();
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_prefix("up-ours/");
    const auto base = status_bytes("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    auto items = test::await([&]() { return jobs::collect_upload_items({l.dir / "big.bin"}, "up-ours/"); });
    const bool ok = items && run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
      return transfer::upload(st, limit, b.ns, (*items)[i].local_path, (*items)[i].key);
    });
    if (!ok) state.SkipWithError("upload failed");
    peak = std::max(peak, status_bytes("VmHWM:") - std::min(status_bytes("VmHWM:"), base));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
  state.counters["peak_added_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_Upload1GiB_Rclone(benchmark::State& state) {
  auto& l = local();
  for (auto _ : state) {
    state.PauseTiming();
    remove_prefix("up-rclone/");
    state.ResumeTiming();
    auto args = std::vector<std::string>{"copy"};
    args.insert(args.end(), kRcloneBig.begin(), kRcloneBig.end());
    args.insert(args.end(), {(l.dir / "big.bin").string(), "t:" + bucket().name + "/up-rclone"});
    bench::rclone_seconds(state, args);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void seed_big() {
  static bool done = false;
  if (done) return;
  auto& b = bucket();
  auto items = test::await([&]() { return jobs::collect_upload_items({local().dir / "big.bin"}, "src/"); });
  if (!items || !run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
        return transfer::upload(st, limit, b.ns, (*items)[i].local_path, (*items)[i].key);
      })) {
    throw std::runtime_error("seeding the big object failed");
  }
  done = true;
}

Entry entry_of(std::string path, std::uint64_t size, bool is_dir) {
  Entry e;
  e.path = path;
  auto trimmed = is_dir ? path.substr(0, path.size() - 1) : path;
  e.name = trimmed.substr(trimmed.rfind('/') + 1);
  e.size = size;
  e.is_dir = is_dir;
  return e;
}

// The big object on s3rver, seeded through the upload job as on moto.
Bucket& s3rver_bucket() {
  static auto* b = [] {
    const std::string name = "bench-transfer";
    test::s3rver().create_bucket(name);
    auto c = test::client_for(test::s3rver(), name);
    auto policy = c.config().policy;
    policy.operation_timeout = std::chrono::minutes(10);
    c = test::client_for(test::s3rver(), name, policy);
    auto* made = new Bucket{name, c, test::namespace_for(c)};
    auto items = test::await([&]() { return jobs::collect_upload_items({local().dir / "big.bin"}, "src/"); });
    if (!items || !run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
          return transfer::upload(st, limit, made->ns, (*items)[i].local_path, (*items)[i].key);
        })) {
      throw std::runtime_error("seeding the big object on s3rver failed");
    }
    return made;
  }();
  return *b;
}

void download_jobs(benchmark::State& state, Bucket& b, const char* folder) {
  const auto into = local().dir / folder;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    fs::create_directories(into);
    const auto base = status_bytes("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    auto items = test::await([&]() { return jobs::plan_download(b.ns, {entry_of("src/big.bin", kBig, false)}, into); });
    const bool ok = items && run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
      return transfer::download(st, limit, b.ns, std::move((*items)[i]));
    });
    if (!ok || fs::file_size(into / "big.bin") != kBig) state.SkipWithError("download failed");
    peak = std::max(peak, status_bytes("VmHWM:") - std::min(status_bytes("VmHWM:"), base));
  }
  fs::remove_all(into);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
  state.counters["peak_added_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_Download1GiB_Jobs(benchmark::State& state) {
  seed_big();
  download_jobs(state, bucket(), "down-ours");
}

void BM_Download1GiB_Rclone(benchmark::State& state) {
  seed_big();
  const auto into = local().dir / "down-rclone";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    state.ResumeTiming();
    auto args = std::vector<std::string>{"copy"};
    args.insert(args.end(), kRcloneBig.begin(), kRcloneBig.end());
    args.insert(args.end(), {"t:" + bucket().name + "/src/big.bin", into.string()});
    bench::rclone_seconds(state, args);
  }
  fs::remove_all(into);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_Download1GiB_Jobs_S3rver(benchmark::State& state) { download_jobs(state, s3rver_bucket(), "down-ours-s3rver"); }

void BM_Download1GiB_Rclone_S3rver(benchmark::State& state) {
  auto& b = s3rver_bucket();
  static const auto env = test::rclone_env(test::s3rver());
  const auto into = local().dir / "down-rclone-s3rver";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    state.ResumeTiming();
    std::vector<std::string> argv{"rclone", "copy"};
    argv.insert(argv.end(), kRcloneBig.begin(), kRcloneBig.end());
    argv.insert(argv.end(), {"t:" + b.name + "/src/big.bin", into.string()});
    auto r = test::run(argv, env);
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
  fs::remove_all(into);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

// Ours and rclone in turns on one server, so that both meet the same load
// of a shared machine; the ratio is taken pair by pair, and the median of
// the pairs is the figure. A first pair is not counted: whoever goes first
// after the seeding pays for the page cache it left behind.
constexpr int kTurns = 3;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report_turns(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& rclone) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    state.counters[fmt::format("turn{}_ours_s", i + 1)] = ours[i];
    state.counters[fmt::format("turn{}_rclone_s", i + 1)] = rclone[i];
    ratios.push_back(ours[i] / rclone[i]);
  }
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) state.counters["median_ours_over_rclone"] = ratios[ratios.size() / 2];
}

bool rclone_turn(benchmark::State& state, const test::S3Server& server, std::vector<std::string> args,
                 double* seconds) {
  const auto env = test::rclone_env(server);
  std::vector<std::string> argv{"rclone"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = test::run(argv, env);
  *seconds = seconds_since(t0);
  if (r.exit_code != 0) {
    state.SkipWithError(r.err.c_str());
    return false;
  }
  return true;
}

// The 1 GiB download through the download job, then `rclone copy` of the
// same object, kTurns times.
void download_turns(benchmark::State& state, const test::S3Server& server, Bucket& b) {
  const auto ours_into = local().dir / "turns-ours";
  const auto rclone_into = local().dir / "turns-rclone";
  std::vector<double> ours, rclone;
  std::size_t peak = 0;
  for (auto _ : state) {
    for (int turn = -1; turn < kTurns; ++turn) {
      fs::remove_all(ours_into);
      fs::remove_all(rclone_into);
      fs::create_directories(ours_into);
      const auto base = status_bytes("VmRSS:");
      reset_peak();
      const auto t0 = std::chrono::steady_clock::now();
      auto items =
          test::await([&]() { return jobs::plan_download(b.ns, {entry_of("src/big.bin", kBig, false)}, ours_into); });
      const bool ok = items && run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
        return transfer::download(st, limit, b.ns, std::move((*items)[i]));
      });
      const double ours_s = seconds_since(t0);
      peak = std::max(peak, status_bytes("VmHWM:") - std::min(status_bytes("VmHWM:"), base));
      if (!ok || fs::file_size(ours_into / "big.bin") != kBig) return state.SkipWithError("download failed");
      auto args = std::vector<std::string>{"copy"};
      args.insert(args.end(), kRcloneBig.begin(), kRcloneBig.end());
      args.insert(args.end(), {"t:" + b.name + "/src/big.bin", rclone_into.string()});
      double s = 0;
      if (!rclone_turn(state, server, args, &s)) return;
      if (turn < 0) continue;
      ours.push_back(ours_s);
      rclone.push_back(s);
    }
  }
  fs::remove_all(ours_into);
  fs::remove_all(rclone_into);
  report_turns(state, ours, rclone);
  state.counters["peak_added_MiB"] = static_cast<double>(peak) / (1 << 20);
}

// The 1 GiB upload through the upload job, then `rclone copy` of the same
// file, kTurns times, each into a prefix emptied first.
void upload_turns(benchmark::State& state, const test::S3Server& server, Bucket& b) {
  auto clear = [&](const std::string& prefix) {
    auto r = test::await([&]() { return b.client.remove(prefix, true); });
    if (!r) throw std::runtime_error(r.error().full());
  };
  std::vector<double> ours, rclone;
  for (auto _ : state) {
    for (int turn = -1; turn < kTurns; ++turn) {
      clear("turns-ours/");
      clear("turns-rclone/");
      const auto t0 = std::chrono::steady_clock::now();
      auto items = test::await([&]() { return jobs::collect_upload_items({local().dir / "big.bin"}, "turns-ours/"); });
      const bool ok = items && run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
        return transfer::upload(st, limit, b.ns, (*items)[i].local_path, (*items)[i].key);
      });
      const double ours_s = seconds_since(t0);
      if (!ok) return state.SkipWithError("upload failed");
      auto args = std::vector<std::string>{"copy"};
      args.insert(args.end(), kRcloneBig.begin(), kRcloneBig.end());
      args.insert(args.end(), {(local().dir / "big.bin").string(), "t:" + b.name + "/turns-rclone"});
      double s = 0;
      if (!rclone_turn(state, server, args, &s)) return;
      if (turn < 0) continue;
      ours.push_back(ours_s);
      rclone.push_back(s);
    }
  }
  report_turns(state, ours, rclone);
}

void BM_Download1GiB_Turns_S3rver(benchmark::State& state) { download_turns(state, test::s3rver(), s3rver_bucket()); }

// The big object on Ceph's RADOS Gateway (one started for this run),
// seeded through the upload job.
Bucket& rgw_bucket() {
  static auto* b = [] {
    const std::string name = "bench-transfer";
    test::rgw().create_bucket(name);
    auto c = test::client_for(test::rgw(), name);
    auto policy = c.config().policy;
    policy.operation_timeout = std::chrono::minutes(10);
    c = test::client_for(test::rgw(), name, policy);
    auto* made = new Bucket{name, c, test::namespace_for(c)};
    auto items = test::await([&]() { return jobs::collect_upload_items({local().dir / "big.bin"}, "src/"); });
    if (!items || !run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
          return transfer::upload(st, limit, made->ns, (*items)[i].local_path, (*items)[i].key);
        })) {
      throw std::runtime_error("seeding the big object on RGW failed");
    }
    return made;
  }();
  return *b;
}

void BM_Download1GiB_Turns_RGW(benchmark::State& state) { download_turns(state, test::rgw(), rgw_bucket()); }
void BM_Upload1GiB_Turns_RGW(benchmark::State& state) { upload_turns(state, test::rgw(), rgw_bucket()); }

// The download's own pattern, 8 MiB ranges with 4 in flight, as curl
// processes: moto reads the whole object for every ranged GET, so this is
// the floor any client keeping that range size meets on this server.
// `extra`: more curl options (RGW wants the payload hash sent and signed).
void curl_ranges(benchmark::State& state, const test::S3Server& m, const std::string& bucket_name,
                 const std::string& extra = {}) {
  const auto into = local().dir / "down-curl";
  const auto url = fmt::format("{}/{}/src/big.bin", m.endpoint, bucket_name);
  const auto script = fmt::format(
      "seq 0 {} | xargs -P 4 -I@ sh -c 'curl -sSf {} --aws-sigv4 aws:amz:{}:s3 --user \"$1:$2\" "
      "-r $((@ * 8388608))-$((@ * 8388608 + 8388607)) -o \"$3/part.@\" \"$4\"' sh '{}' '{}' '{}' '{}'",
      kBig / (8 << 20) - 1, extra, m.region, m.access_key, m.secret_key, into.string(), url);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    fs::create_directories(into);
    state.ResumeTiming();
    auto r = test::run({"bash", "-c", script});
    if (r.exit_code != 0) {
      state.SkipWithError(("curl failed: " + r.err).c_str());
      break;
    }
  }
  fs::remove_all(into);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_Download1GiB_CurlRanges(benchmark::State& state) {
  seed_big();
  curl_ranges(state, test::moto(), bucket().name);
}

// The same 8 MiB ranges 4 at a time as curl processes, on the gateway.
void BM_Download1GiB_CurlRanges_RGW(benchmark::State& state) {
  curl_ranges(state, test::rgw(), rgw_bucket().name,
              "-H x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

void BM_Upload2000Files_Jobs(benchmark::State& state) {
  auto& l = local();
  auto& b = bucket();
  for (auto _ : state) {
    state.PauseTiming();
    remove_prefix("small-ours/");
    state.ResumeTiming();
    auto items = test::await([&]() { return jobs::collect_upload_items({l.dir / "small"}, "small-ours/"); });
    const bool ok = items && items->size() == kSmallFiles &&
                    run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
                      return transfer::upload(st, limit, b.ns, (*items)[i].local_path, (*items)[i].key);
                    });
    if (!ok) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void BM_Upload2000Files_Rclone(benchmark::State& state) {
  auto& l = local();
  for (auto _ : state) {
    state.PauseTiming();
    remove_prefix("small-rclone/");
    state.ResumeTiming();
    bench::rclone_seconds(state, {"copy", "--transfers", "6", (l.dir / "small").string(),
                                  "t:" + bucket().name + "/small-rclone/small"});
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void seed_small() {
  static bool done = false;
  if (done) return;
  auto& b = bucket();
  auto items = test::await([&]() { return jobs::collect_upload_items({local().dir / "small"}, "seed/"); });
  if (!items || !run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
        return transfer::upload(st, limit, b.ns, (*items)[i].local_path, (*items)[i].key);
      })) {
    throw std::runtime_error("seeding the small files failed");
  }
  done = true;
}

void BM_Download2000Files_Jobs(benchmark::State& state) {
  seed_small();
  auto& b = bucket();
  const auto into = local().dir / "small-down-ours";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    fs::create_directories(into);
    state.ResumeTiming();
    auto items = test::await([&]() { return jobs::plan_download(b.ns, {entry_of("seed/small/", 0, true)}, into); });
    const bool ok = items && items->size() == kSmallFiles &&
                    run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
                      return transfer::download(st, limit, b.ns, std::move((*items)[i]));
                    });
    if (!ok) state.SkipWithError("download failed");
  }
  fs::remove_all(into);
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

void BM_Download2000Files_Rclone(benchmark::State& state) {
  seed_small();
  const auto into = local().dir / "small-down-rclone";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into);
    state.ResumeTiming();
    bench::rclone_seconds(state, {"copy", "--transfers", "6", "t:" + bucket().name + "/seed/small", into.string()});
  }
  fs::remove_all(into);
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}

BENCHMARK(BM_Upload1GiB_Jobs)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload1GiB_Rclone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Jobs)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_CurlRanges)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Rclone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Jobs_S3rver)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Rclone_S3rver)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Turns_S3rver)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_Turns_RGW)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload1GiB_Turns_RGW)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download1GiB_CurlRanges_RGW)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload2000Files_Jobs)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload2000Files_Rclone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download2000Files_Jobs)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download2000Files_Rclone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The servers' data and logs go below a temporary root, removed at the end.
  orvo::test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orvo::test::stop_s3_servers();
  std::error_code ec;
  fs::remove_all(orvo::test::temp_root(), ec);
  return 0;
}
