// The transfer jobs on loopback, in turns with rclone doing the same work on
// the same server in the same run (see peer_turns.h): one 1 GiB file up and
// down through the upload and download jobs (with the peak memory one job
// adds) against `rclone copy` with matched parts and streams, on moto, on
// s3rver (download) and on Ceph's RADOS Gateway (both ways, the upload also
// against rclone without its whole-file MD5, and each side's time at the
// gateway from its log); the download's own ranges fetched by curl
// processes, the floor of that pattern on a server; and a folder of 2,000
// files of 100 KiB up and down as 2,000 jobs on the 6-permit limit against
// `rclone copy --transfers 6`. Moto answers in Python on one core for each
// request, so for the small files it is the server that sets the pace.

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
#include "peer_turns.h"
#include "pipe/reader.h"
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

// Matched with the jobs: 8 MiB parts, 4 in flight, up; 4 streams down
// (rclone splits a download in as many equal ranges as it has streams, as
// the download job does for a large object).
const std::vector<std::string> kRcloneBig = {"--s3-chunk-size", "8M", "--s3-upload-concurrency", "4",
                                             "--multi-thread-streams", "4"};
const std::string kDownSettings = fmt::format(
    "ours: {} ranges of {} MiB, 4 in flight; rclone: --multi-thread-streams 4 (the same ranges)",
    kBig / pipe::placed_range_length(kBig, true), pipe::placed_range_length(kBig, true) >> 20);
const std::string kUpSettings =
    "ours: 8 MiB parts, 4 in flight; rclone: --s3-chunk-size 8M --s3-upload-concurrency 4";

Entry entry_of(std::string path, std::uint64_t size, bool is_dir) {
  Entry e;
  e.path = path;
  auto trimmed = is_dir ? path.substr(0, path.size() - 1) : path;
  e.name = trimmed.substr(trimmed.rfind('/') + 1);
  e.size = size;
  e.is_dir = is_dir;
  return e;
}

bool upload_all(Bucket& b, const fs::path& from, const std::string& prefix, std::size_t expect = 0) {
  auto items = test::await([&]() { return jobs::collect_upload_items({from}, prefix); });
  if (!items || (expect != 0 && items->size() != expect)) return false;
  return run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
    return transfer::upload(st, limit, b.ns, (*items)[i].local_path, (*items)[i].key);
  });
}

Bucket make_bucket(const test::S3Server& server, const std::string& name) {
  auto c = test::client_for(server, name);
  auto policy = c.config().policy;
  // moto joins a 1 GiB multipart object in Python; give it time.
  policy.operation_timeout = std::chrono::minutes(10);
  c = test::client_for(server, name, policy);
  return Bucket{name, c, test::namespace_for(c)};
}

Bucket& bucket() {
  static auto* b = new Bucket(make_bucket(test::moto(), bench::bucket("bench-transfer")));
  return *b;
}

void remove_prefix(const std::string& prefix) {
  auto r = test::await([&]() { return bucket().client.remove(prefix, true); });
  if (!r) throw std::runtime_error(r.error().full());
}

void seed_big() {
  static bool done = false;
  if (done) return;
  if (!upload_all(bucket(), local().dir / "big.bin", "src/")) throw std::runtime_error("seeding the big object failed");
  done = true;
}

// The big object on s3rver, seeded through the upload job as on moto.
Bucket& s3rver_bucket() {
  static auto* b = [] {
    test::s3rver().create_bucket("bench-transfer");
    auto* made = new Bucket(make_bucket(test::s3rver(), "bench-transfer"));
    if (!upload_all(*made, local().dir / "big.bin", "src/")) {
      throw std::runtime_error("seeding the big object on s3rver failed");
    }
    return made;
  }();
  return *b;
}

// The big object on Ceph's RADOS Gateway (one started for this run),
// seeded through the upload job.
Bucket& rgw_bucket() {
  static auto* b = [] {
    test::rgw().create_bucket("bench-transfer");
    auto* made = new Bucket(make_bucket(test::rgw(), "bench-transfer"));
    if (!upload_all(*made, local().dir / "big.bin", "src/")) {
      throw std::runtime_error("seeding the big object on RGW failed");
    }
    return made;
  }();
  return *b;
}

std::optional<bench::ServerLog> log_of(const test::S3Server& server) {
  if (!test::rgw_log().empty() && &server == &test::rgw()) return bench::ServerLog(test::rgw_log());
  return std::nullopt;
}

bench::Side rclone_side(const bench::Env& env, std::vector<std::string> args) {
  return {"rclone", [env, args]() {
            std::vector<std::string> argv{"rclone"};
            argv.insert(argv.end(), args.begin(), args.end());
            auto r = test::run(argv, env);
            if (r.exit_code != 0) std::fprintf(stderr, "rclone failed: %s\n", r.err.c_str());
            return r.exit_code == 0;
          }};
}

// Peak memory the jobs' side added, over all its turns.
struct Peak {
  std::size_t bytes = 0;
  template <class F>
  bool measure(F f) {
    const auto base = status_bytes("VmRSS:");
    reset_peak();
    const bool ok = f();
    bytes = std::max(bytes, status_bytes("VmHWM:") - std::min(status_bytes("VmHWM:"), base));
    return ok;
  }
};

void compare(benchmark::State& state, const std::string& what, const bench::Side& ours, const bench::Side& peer,
             const bench::Env& env, const std::function<void()>& prepare, int pairs, const test::S3Server& server) {
  const auto log = log_of(server);
  bench::TurnFigures f;
  for (auto _ : state) {
    if (!bench::run_turns(state, ours, peer, env, prepare, pairs, log ? &*log : nullptr, &f)) return;
  }
  bench::report_turns(state, what, ours, peer, f);
}

// The 1 GiB download through the download job against `rclone copy` of the
// same object.
void download_turns(benchmark::State& state, const test::S3Server& server, Bucket& b, int pairs) {
  const auto ours_into = local().dir / "turns-ours";
  const auto rclone_into = local().dir / "turns-rclone";
  Peak peak;
  bench::Side ours{"ours", [&] {
                     fs::create_directories(ours_into);
                     return peak.measure([&] {
                       auto items = test::await(
                           [&]() { return jobs::plan_download(b.ns, {entry_of("src/big.bin", kBig, false)}, ours_into); });
                       const bool ok = items && run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
                         return transfer::download(st, limit, b.ns, std::move((*items)[i]));
                       });
                       return ok && fs::file_size(ours_into / "big.bin") == kBig;
                     });
                   }};
  auto args = std::vector<std::string>{"copy"};
  args.insert(args.end(), kRcloneBig.begin(), kRcloneBig.end());
  args.insert(args.end(), {"t:" + b.name + "/src/big.bin", rclone_into.string()});
  const auto env = test::rclone_env(server);
  compare(state, "1 GiB download; " + kDownSettings, ours, rclone_side(env, args), env,
          [&] {
            fs::remove_all(ours_into);
            fs::remove_all(rclone_into);
          },
          pairs, server);
  fs::remove_all(ours_into);
  fs::remove_all(rclone_into);
  state.counters["peak_added_MiB"] = static_cast<double>(peak.bytes) / (1 << 20);
}

// The 1 GiB upload through the upload job against `rclone copy` of the same
// file (with `rclone_extra`), each into a prefix emptied first.
void upload_turns(benchmark::State& state, const test::S3Server& server, Bucket& b, int pairs,
                  std::vector<std::string> rclone_extra = {}) {
  auto clear = [&](const std::string& prefix) {
    auto r = test::await([&]() { return b.client.remove(prefix, true); });
    if (!r) throw std::runtime_error(r.error().full());
  };
  Peak peak;
  bench::Side ours{"ours", [&] {
                     return peak.measure([&] { return upload_all(b, local().dir / "big.bin", "turns-ours/"); });
                   }};
  auto args = std::vector<std::string>{"copy"};
  args.insert(args.end(), kRcloneBig.begin(), kRcloneBig.end());
  args.insert(args.end(), rclone_extra.begin(), rclone_extra.end());
  args.insert(args.end(), {(local().dir / "big.bin").string(), "t:" + b.name + "/turns-rclone"});
  std::string extra;
  for (const auto& a : rclone_extra) extra += " " + a;
  const auto env = test::rclone_env(server);
  compare(state, "1 GiB upload; " + kUpSettings + extra, ours, rclone_side(env, args), env,
          [&] {
            clear("turns-ours/");
            clear("turns-rclone/");
          },
          pairs, server);
  state.counters["peak_added_MiB"] = static_cast<double>(peak.bytes) / (1 << 20);
}

void BM_Upload1GiB_Turns(benchmark::State& state) { upload_turns(state, test::moto(), bucket(), 3); }
void BM_Download1GiB_Turns(benchmark::State& state) {
  seed_big();
  download_turns(state, test::moto(), bucket(), 3);
}
void BM_Download1GiB_Turns_S3rver(benchmark::State& state) {
  download_turns(state, test::s3rver(), s3rver_bucket(), 4);
}
void BM_Download1GiB_Turns_RGW(benchmark::State& state) { download_turns(state, test::rgw(), rgw_bucket(), 6); }
void BM_Upload1GiB_Turns_RGW(benchmark::State& state) { upload_turns(state, test::rgw(), rgw_bucket(), 4); }
// rclone hashes the whole file with MD5 before its first part by default;
// the upload job computes nothing of the kind.
void BM_Upload1GiB_Turns_RGW_NoChecksum(benchmark::State& state) {
  upload_turns(state, test::rgw(), rgw_bucket(), 4, {"--s3-disable-checksum"});
}

// The download job's own ranges (as placed_range_length plans them, 4 in
// flight) as curl processes: the floor any client keeping that pattern
// meets on this server. `extra`: more curl options (RGW wants the payload
// hash sent and signed).
void curl_ranges(benchmark::State& state, const test::S3Server& m, const std::string& bucket_name,
                 const std::string& extra = {}) {
  const auto into = local().dir / "down-curl";
  const auto url = fmt::format("{}/{}/src/big.bin", m.endpoint, bucket_name);
  const std::uint64_t range = pipe::placed_range_length(kBig, true);
  const auto script = fmt::format(
      "seq 0 {} | xargs -P 4 -I@ sh -c 'curl -sSf {} --aws-sigv4 aws:amz:{}:s3 --user \"$1:$2\" "
      "-r $((@ * {}))-$((@ * {} + {})) -o \"$3/part.@\" \"$4\"' sh '{}' '{}' '{}' '{}'",
      (kBig + range - 1) / range - 1, extra, m.region, range, range, range - 1, m.access_key, m.secret_key,
      into.string(), url);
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

void BM_Download1GiB_CurlRanges_RGW(benchmark::State& state) {
  curl_ranges(state, test::rgw(), rgw_bucket().name,
              "-H x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

void BM_Upload2000Files_Turns(benchmark::State& state) {
  auto& b = bucket();
  bench::Side ours{"ours", [&] { return upload_all(b, local().dir / "small", "small-ours/", kSmallFiles); }};
  const auto env = test::rclone_env(test::moto());
  compare(state, "2,000 files of 100 KiB up; ours: 6 jobs at a time; rclone: --transfers 6", ours,
          rclone_side(env, {"copy", "--transfers", "6", (local().dir / "small").string(),
                            "t:" + b.name + "/small-rclone/small"}),
          env,
          [&] {
            remove_prefix("small-ours/");
            remove_prefix("small-rclone/");
          },
          3, test::moto());
}

void seed_small() {
  static bool done = false;
  if (done) return;
  if (!upload_all(bucket(), local().dir / "small", "seed/")) throw std::runtime_error("seeding the small files failed");
  done = true;
}

void BM_Download2000Files_Turns(benchmark::State& state) {
  seed_small();
  auto& b = bucket();
  const auto ours_into = local().dir / "small-down-ours";
  const auto rclone_into = local().dir / "small-down-rclone";
  bench::Side ours{"ours", [&] {
                     fs::create_directories(ours_into);
                     auto items = test::await(
                         [&]() { return jobs::plan_download(b.ns, {entry_of("seed/small/", 0, true)}, ours_into); });
                     return items && items->size() == kSmallFiles &&
                            run_jobs(items->size(), [&](std::size_t i, auto st, auto limit) {
                              return transfer::download(st, limit, b.ns, std::move((*items)[i]));
                            });
                   }};
  const auto env = test::rclone_env(test::moto());
  compare(state, "2,000 files of 100 KiB down; ours: 6 jobs at a time; rclone: --transfers 6", ours,
          rclone_side(env, {"copy", "--transfers", "6", "t:" + b.name + "/seed/small", rclone_into.string()}), env,
          [&] {
            fs::remove_all(ours_into);
            fs::remove_all(rclone_into);
          },
          3, test::moto());
  fs::remove_all(ours_into);
  fs::remove_all(rclone_into);
}

void print_load() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  std::fprintf(stderr, "load average %s %s, %u cores\n", one.c_str(), five.c_str(), std::thread::hardware_concurrency());
}

// One turns case each: the iterations are the pairs inside.
#define ORVO_TURNS(f) BENCHMARK(f)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
ORVO_TURNS(BM_Upload1GiB_Turns);
ORVO_TURNS(BM_Download1GiB_Turns);
BENCHMARK(BM_Download1GiB_CurlRanges)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
ORVO_TURNS(BM_Download1GiB_Turns_S3rver);
ORVO_TURNS(BM_Download1GiB_Turns_RGW);
ORVO_TURNS(BM_Upload1GiB_Turns_RGW);
ORVO_TURNS(BM_Upload1GiB_Turns_RGW_NoChecksum);
BENCHMARK(BM_Download1GiB_CurlRanges_RGW)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
ORVO_TURNS(BM_Upload2000Files_Turns);
ORVO_TURNS(BM_Download2000Files_Turns);

}  // namespace

int main(int argc, char** argv) {
  // The servers' data and logs go below a temporary root, removed at the end.
  orvo::test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  print_load();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orvo::test::stop_s3_servers();
  std::error_code ec;
  fs::remove_all(orvo::test::temp_root(), ec);
  return 0;
}
