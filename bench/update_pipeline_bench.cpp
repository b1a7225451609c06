// The package pipeline from a feed on loopback: download with the running
// digest, verify, stage and unpack, for packages of 100 and 800 MiB, beside
// curl + sha256sum + bsdtar on the same file in the same run. Reports the
// peak resident memory and its growth over the start of the run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench_temp.h"
#include "support/process.h"
#include "support/test_env.h"
#include "support/update_feed.h"
#include "update/download.h"
#include "update/install.h"
#include "update/shared.h"
#include "update/signature.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvo;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Random bytes in 16 MiB parts beside the program and its marker: about
// the size of the package once unpacked, as compressed release files are.
constexpr const char* kMake = R"(
import os, sys, zipfile
out, mib = sys.argv[1], int(sys.argv[2])
part = os.urandom(16 << 20)
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    info = zipfile.ZipInfo("app/orvo")
    info.external_attr = 0o100755 << 16
    z.writestr(info, "#!/bin/sh\n")
    z.writestr("app/.orvo-install", "")
    for i in range(mib // 16 - 1):
        info = zipfile.ZipInfo("app/lib/part%03d.bin" % i)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w") as w:
            w.write(part)
    left = mib * (1 << 20) - os.path.getsize(out) - (1 << 16)
    info = zipfile.ZipInfo("app/lib/last.bin")
    info.compress_type = zipfile.ZIP_STORED
    z.writestr(info, part[:max(left, 0)])
)";

// Current resident memory in kB. The 6 skips "VmRSS:", and atol passes over the blanks and stops
// before the unit. Gives -1 if the line is not found.
long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// On Linux, writing 5 here resets the process's peak resident size to its current one, so that
// earlier packages do not count towards a later peak.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Setting {
  test::UpdateFeed* feed = nullptr;
  fs::path install;
};

// Prepares the environment, the feed and the install folder once, on first use. Both benchmarks
// come through here by way of package().
Setting& setting() {
  static Setting s = [] {
    test::init_test_environment();
    // With a proxy set, requests to the loopback feed could be sent to it instead. Child processes
    // inherit this environment, so it holds for the peer's curl too.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(v);
    }
    ::setenv("TK_UPDATE_ALLOW_HTTP", "1", 1);
    ::setenv("XDG_CACHE_HOME", bench::TempRoot::fresh("cache").c_str(), 1);
    Setting out;
    out.feed = new test::UpdateFeed();  // lives to the end of the run
    out.install = bench::TempRoot::fresh("install") / "orvo";
    fs::create_directories(out.install);
    std::ofstream(out.install / "orvo") << "old";
    std::ofstream(out.install / std::string(update::kInstallMarker));
    // The closure keeps its own copy of the path, because out is a local that is gone once the
    // lambda returns.
    update::testing::set_program_path([p = out.install / "orvo"]() -> std::optional<fs::path> { return p; });
    return out;
  }();
  return s;
}

struct Package {
  std::string url;
  fs::path path;
  update::PendingPackage pending;
};

// Builds the package for a size once and keeps it, so the pipeline and its peers work on the same
// file. An empty url marks an entry not yet made; references into the map stay valid as other
// sizes are added.
const Package& package(int mib) {
  static std::map<int, Package> made;
  auto& p = made[mib];
  if (p.url.empty()) {
    Setting& s = setting();
    const std::string name = "orvo-" + std::to_string(mib) + ".zip";
    // Written straight into the feed's root, which is what makes it available under "/" plus its
    // name.
    p.path = s.feed->root() / name;
    const auto r = test::run({"python3", "-c", kMake, p.path.string(), std::to_string(mib)});
    if (r.exit_code != 0) {
      std::fprintf(stderr, "making the package failed: %s\n", r.err.c_str());
      std::abort();
    }
    p.url = s.feed->url("/" + name);
    const auto sum = test::run({"sha256sum", p.path.string()});
    // sha256sum prints 64 hexadecimal digits and then the file name; only the digits are kept.
    // Size and digest both come from the finished file, so they agree with what the feed serves.
    p.pending = {p.url, sum.out.substr(0, 64), name, "0.2.0", fs::file_size(p.path)};
  }
  return p;
}

void BM_Pipeline(benchmark::State& state) {
  const Package& p = package(static_cast<int>(state.range(0)));
  long growth = 0, peak = 0;
  for (auto _ : state) {
    ::sync();
    // The 0 is a placeholder: the block below draws the next generation and gives the job and the
    // shared state the same number.
    update::DownloadJob job{p.pending, 0};
    // Puts the shared state where a started download would have it. This is repeated for every
    // iteration because the previous one left the state at Ready.
    update::with_shared([&](update::UpdateShared& s) {
      job.generation = ++s.generation;
      s.pending = p.pending;
      s.status.state = update::UpdateState::Downloading;
      s.status.total = p.pending.size;
    });
    update::download_cancel_flag().store(false);
    // The peak is reset before the base is read, so growth compares two figures from the same
    // iteration.
    reset_peak();
    const long base = rss_kb();
    const auto t0 = Clock::now();
    update::download_and_verify(job);
    state.SetIterationTime(seconds_since(t0));
    peak = test::peak_kb();
    // Growth is the largest of all iterations, while peak holds the value of the last one.
    growth = std::max(growth, peak - base);
    // The call above hands back no result; its outcome is in the shared status. Anything but Ready
    // ends the benchmark with the status message.
    const auto status = update::status_snapshot();
    if (status.state != update::UpdateState::Ready) return state.SkipWithError(status.message.c_str());
  }
  // Taken from the file itself rather than from the argument in MiB.
  state.counters["package_MiB"] = static_cast<double>(p.pending.size) / (1 << 20);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["growth_MiB"] = static_cast<double>(growth) / 1024;
}
BENCHMARK(BM_Pipeline)->Arg(100)->Arg(800)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerCurlSha256sumBsdtar(benchmark::State& state) {
  const Package& p = package(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const fs::path dir = bench::TempRoot::fresh("peer");
    // bsdtar -C needs an existing folder. It is made here, before the clock starts.
    fs::create_directories(dir / "out");
    ::sync();
    const auto t0 = Clock::now();
    // The steps run one after another and && stops at the first that fails, so the exit code
    // speaks for the whole chain. The digest is only computed, not compared.
    const auto r = test::run({"sh", "-c",
                              "cd '" + dir.string() + "' && curl -s -o p.zip '" + p.url +
                                  "' && sha256sum p.zip && bsdtar -xf p.zip -C out"});
    state.SetIterationTime(seconds_since(t0));
    fs::remove_all(dir);
    if (r.exit_code != 0) return state.SkipWithError(r.err.c_str());
  }
}
BENCHMARK(BM_PeerCurlSha256sumBsdtar)->Arg(100)->Arg(800)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
