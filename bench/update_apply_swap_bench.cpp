// The swap by "apply.sh" of an install folder of 2,000 files and 300 MiB,
// the old program already gone, from the script's start to "替换完成";
// beside `cp -a` of the same tree. The script's fixed waits (400 ms after
// the old program, then the new program's first check at 200 ms) are part
// of its time.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "bench_temp.h"
#include "update/apply_sh.h"

namespace {

using namespace orvo;
namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr std::size_t kBytes = 300u << 20;

// 2,000 files in 40 folders; a few large ones carry most of the bytes.
const fs::path& source_tree() {
  static const fs::path root = [] {
    const fs::path src = bench::TempRoot::fresh("release") / "orvo-0.2.0";
    std::mt19937_64 rng(7);
    std::string chunk(1 << 20, '\0');
    for (auto& c : chunk) c = static_cast<char>(rng());
    std::size_t left = kBytes;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path dir = src / ("d" + std::to_string(i % 40));
      fs::create_directories(dir);
      const std::size_t size = i < 20 ? 14u << 20 : (kBytes - (20u * (14u << 20))) / (kFiles - 20);
      const std::size_t n = std::min(size, left);
      left -= n;
      std::ofstream out(dir / ("f" + std::to_string(i)), std::ios::binary);
      for (std::size_t done = 0; done < n; done += chunk.size()) out.write(chunk.data(), std::min(chunk.size(), n - done));
    }
    std::ofstream(src / ".orvo-install") << "";
    std::ofstream(src / "orvo") << "#!/bin/sh\nexit 0\n";
    fs::permissions(src / "orvo", fs::perms::owner_all);
    return src;
  }();
  return root;
}

int run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void BM_ApplyScriptSwap(benchmark::State& state) {
  const fs::path& src = source_tree();
  const fs::path script = bench::TempRoot::fresh("script") / "apply.sh";
  std::ofstream(script) << orvo::update::kApplyScript;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = bench::TempRoot::fresh("swap");
    const fs::path dest = root / "Orvo";
    fs::create_directories(dest);
    std::ofstream(dest / ".orvo-install") << "";
    std::ofstream(dest / "orvo") << "old";
    // The staged copy is the cleanup folder: a fresh one every round.
    const fs::path staging = root / "staging";
    run({"/bin/cp", "-a", src.string(), staging.string()}, {});
    state.ResumeTiming();
    const int code = run({"/bin/sh", script.string()},
                         {"PATH=/usr/bin:/bin", "TK_UPDATE_PID=999999999", "TK_UPDATE_DEST=" + dest.string(),
                          "TK_UPDATE_SRC=" + staging.string(), "TK_UPDATE_CLEANUP=" + staging.string(),
                          "TK_UPDATE_EXE=orvo", "TK_UPDATE_LOG=" + (root / "update.log").string()});
    state.PauseTiming();
    if (code != 0) state.SkipWithError("the script failed");
    fs::remove_all(root);
    state.ResumeTiming();
  }
}

void BM_CpArchive(benchmark::State& state) {
  const fs::path& src = source_tree();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = bench::TempRoot::fresh("cp");
    state.ResumeTiming();
    run({"/bin/cp", "-a", src.string(), (root / "copy").string()}, {});
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_CpArchive)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ApplyScriptSwap)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
