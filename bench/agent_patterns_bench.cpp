// The caps on agent patterns: compiling the longest grep pattern the tool
// accepts, made of the regex items that cost RE2 the most to parse, beside
// an ordinary pattern of the same length; and matching the longest glob
// against keys of 15, 105 and 1,029 bytes. Memory is not counted here: the
// allocator reuses what an earlier run freed, so only a fresh process shows
// a pattern's peak (the grep tests bound it from /proc).

#include <benchmark/benchmark.h>

#include <string>

#include "tools/grep.h"
#include "workspace/glob.h"

namespace {

using namespace orvo;

std::string at_cap(const std::string& unit, std::size_t cap) {
  std::string out;
  while (out.size() + unit.size() <= cap) out += unit;
  return out;
}

const char* const kUnits[] = {"a", "\\p{L}", "(?i)\\p{L}", "\\PL", "[^\\p{L}]", "[\\p{L}-\\p{N}]", "x{1000}"};

void BM_GrepPatternAtCap(benchmark::State& state) {
  const std::string pattern = at_cap(kUnits[state.range(0)], tools::grep::kMaxPatternBytes);
  bool ok = false;
  for (auto _ : state) {
    auto regex = tools::grep::compile_pattern(pattern);
    ok = regex.has_value();
    benchmark::DoNotOptimize(regex);
  }
  state.SetLabel(std::string(kUnits[state.range(0)]) + (ok ? " compiled" : " refused by RE2"));
  state.counters["bytes"] = static_cast<double>(pattern.size());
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
  for (auto _ : state) benchmark::DoNotOptimize(workspace::glob::glob_match(pattern, path));
  state.counters["pattern_bytes"] = static_cast<double>(pattern.size());
  state.counters["path_bytes"] = static_cast<double>(path.size());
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
