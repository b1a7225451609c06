// One save of a workspace into an agent.json of 50 workspaces, 100 times in
// a row: through the real job (read, change and write under the save lock,
// the temporary file and the folder synced, then read back), and as its
// peer a `jq … > tmp && mv tmp agent.json` loop making the same change on
// the same file. p50 and p99 of each, in milliseconds.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_must.h"
#include "bench_temp.h"
#include "jobs/agent_workspace_jobs.h"
#include "runtime/run_on_core.h"
#include "workspace/agent_config.h"

namespace {

using namespace orvo;
namespace ac = workspace::agent_config;
using Clock = std::chrono::steady_clock;

ac::Workspace workspace_n(int n, int round) {
  ac::Workspace w;
  w.name = fmt::format("工作区-{}", n);
  for (int m = 0; m < 4; ++m) {
    w.mounts.push_back({fmt::format("m{}", m), fmt::format("连接-{}", (n + m) % 7), "",
                        fmt::format("data/{}/{}/", m, round), ac::MountMode::Write});
  }
  w.limits.rm_objects = 1000 + static_cast<std::uint64_t>(round);
  return w;
}

// A fresh configuration folder holding 50 workspaces; its agent.json.
std::string fresh_config() {
  const auto dir = bench::TempRoot::fresh("config");
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  ac::Config c;
  for (int n = 0; n < 50; ++n) c.workspaces.push_back(workspace_n(n, 0));
  bench::must(ac::save(c));
  return (dir / "tavik" / "agent.json").string();
}

void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
}

void BM_SaveJob(benchmark::State& state) {
  fresh_config();
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    ac::Workspace w = workspace_n(round % 50, round + 1);
    ++round;
    const auto t0 = Clock::now();
    auto r = runtime::run_on_core([w = std::move(w)]() mutable {
               return jobs::save_agent_workspace(std::move(w), std::nullopt);
             }).wait();
    const auto t1 = Clock::now();
    if (!r || r->workspaces.size() != 50) {
      state.SkipWithError("the save failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  report(state, std::move(ms));
}
BENCHMARK(BM_SaveJob)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_JqAndMove(benchmark::State& state) {
  const std::string file = fresh_config();
  const std::string tmp = file + ".jq.tmp";
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    const ac::Workspace w = workspace_n(round % 50, round + 1);
    ++round;
    ac::Config one{{w}};
    std::string entry = ac::to_json(one);
    // The one workspace's object, for --argjson.
    const std::string argfile = file + ".entry.json";
    {
      std::FILE* f = std::fopen(argfile.c_str(), "wb");
      std::fwrite(entry.data(), 1, entry.size(), f);
      std::fclose(f);
    }
    const std::string cmd = fmt::format(
        "jq --arg n '{}' --slurpfile w '{}' '.workspaces |= (map(select(.name != $n)) + $w[0].workspaces)' '{}' > '{}' "
        "&& mv '{}' '{}'",
        w.name, argfile, file, tmp, tmp, file);
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = Clock::now();
    if (rc != 0) {
      state.SkipWithError("jq failed");
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // The peer made the same change: the file must read as the job would leave it.
  auto c = ac::read_file(file);
  if (!c || c->workspaces.size() != 50) state.SkipWithError("jq left another file");
  report(state, std::move(ms));
}
BENCHMARK(BM_JqAndMove)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
