// The caps on agent patterns: compiling the longest grep pattern the tool
// accepts, made of the regex items that cost RE2 the most to parse, beside
// an ordinary pattern of the same length; and matching the longest glob
// against keys of 15, 105 and 1,029 bytes. Each reports how far the
// process's resident memory rose above where it started (peak_kB).

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "tools/grep.h"
#include "workspace/glob.h"

namespace {

using namespace orvo;

// Peak resident memory in kB since the last reset.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
long current_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string at_cap(const std::string& unit, std::size_t cap) {
  std::string out;
  while (out.size() + unit.size() <= cap) out += unit;
  return out;
}

const char* const kUnits[] = {"a", "\\p{L}", "(?i)\\p{L}", "\\PL", "[^\\p{L}]", "[\\p{L}-\\p{N}]", "x{1000}"};

void BM_GrepPatternAtCap(benchmark::State& state) {
  const std::string pattern = at_cap(kUnits[state.range(0)], tools::grep::kMaxPatternBytes);
  reset_peak();
  const long before = current_kb();
  bool ok = false;
  for (auto _ : state) {
    auto regex = tools::grep::compile_pattern(pattern);
    ok = regex.has_value();
    benchmark::DoNotOptimize(regex);
  }
  state.SetLabel(std::string(kUnits[state.range(0)]) + (ok ? " compiled" : " refused by RE2"));
  state.counters["bytes"] = static_cast<double>(pattern.size());
  state.counters["peak_kB"] = static_cast<double>(peak_kb() - before);
}
BENCHMARK(BM_GrepPatternAtCap)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// What a pattern over the cap costs now: the length check alone.
void BM_GrepPatternOverCap(benchmark::State& state) {
  const std::string pattern = at_cap("\\p{L}", 100u << 10);
  for (auto _ : state) benchmark::DoNotOptimize(tools::grep::compile_pattern(pattern));
  state.counters["bytes"] = static_cast<double>(pattern.size());
}
BENCHMARK(BM_GrepPatternOverCap)->Unit(benchmark::kMicrosecond);

void BM_GlobMatchAtCap(benchmark::State& state) {
  const std::string pattern = at_cap("*0", workspace::glob::kMaxPatternBytes - 5).insert(0, "/m/d/");
  const std::string path = "/m/d/" + std::string(static_cast<std::size_t>(state.range(0)), '1');
  reset_peak();
  const long before = current_kb();
  for (auto _ : state) benchmark::DoNotOptimize(workspace::glob::glob_match(pattern, path));
  state.counters["pattern_bytes"] = static_cast<double>(pattern.size());
  state.counters["path_bytes"] = static_cast<double>(path.size());
  state.counters["peak_kB"] = static_cast<double>(peak_kb() - before);
}
BENCHMARK(BM_GlobMatchAtCap)->Arg(10)->Arg(100)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The peer: a short everyday glob on the same keys.
void BM_GlobMatchShort(benchmark::State& state) {
  const std::string path = "/m/d/" + std::string(static_cast<std::size_t>(state.range(0)), '1');
  for (auto _ : state) benchmark::DoNotOptimize(workspace::glob::glob_match("/m/**/*.md", path));
}
BENCHMARK(BM_GlobMatchShort)->Arg(10)->Arg(100)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
