// Name query over 1,000,000 and 10,000,000 synthetic names: p50/p95 of a
// substring query, resident memory of the index per name, and `grep -F -c`
// over the same (folded) names as a file for comparison.

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "search_bench_util.h"
#include "search/fold.h"
#include "search/query.h"
#include "search/registry.h"

namespace {

using namespace orvo;

const char* kQueries[] = {"report", "invoice", "2019", "final (", "img_2021", "会议", "backup.tar", "résumé", "v12."};

void BM_NameQuery(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const std::int64_t ns = 900 + state.range(0) % 97;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("orvo-names-" + std::to_string(n) + ".txt");

  const std::int64_t rss_before = bench::resident_bytes();
  std::uint64_t raw_bytes = 0;
  {
    search::NameIndex ix;
    ix.offsets.reserve(n);
    ix.ids.reserve(n);
    ix.dirs.reserve(n);
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::string name = bench::synthetic_name(i);
      raw_bytes += name.size();
      const std::string folded = search::lowercase_query(name);
      ix.push(static_cast<std::int64_t>(i + 1), static_cast<std::uint32_t>(bench::mix(i) % 200000), folded);
      out << folded << '\n';
    }
    search::begin_load(ns, nullptr, 1);
    search::install_index(ns, 1, std::move(ix));
  }
  const std::int64_t rss_index = bench::resident_bytes() - rss_before;

  std::vector<double> ours;
  std::uint64_t matched = 0;
  std::size_t q = 0;
  for (auto _ : state) {
    const char* query = kQueries[q++ % std::size(kQueries)];
    const std::uint64_t number = search::SEARCH_SEQUENCE.fetch_add(1) + 1;
    const auto start = std::chrono::steady_clock::now();
    search::QueryOutcome out = search::run_query(ns, query, nullptr, number);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    matched += out.matches.total;
    benchmark::DoNotOptimize(out);
  }

  // grep over the same bytes, once per query after a warm-up read.
  bench::time_program({"grep", "-F", "-c", "warm-up", file.string()});
  std::vector<double> grep;
  for (const char* query : kQueries)
    grep.push_back(bench::time_program({"grep", "-F", "-c", search::lowercase_query(query), file.string()}));
  // The two must count the same lines, or the comparison means nothing.
  std::uint64_t grep_count = 0;
  const std::string probe = search::lowercase_query(kQueries[0]);
  if (FILE* pipe = popen(("grep -F -c '" + probe + "' " + file.string()).c_str(), "r")) {
    if (std::fscanf(pipe, "%lu", &grep_count) != 1) grep_count = 0;
    pclose(pipe);
  }
  const std::uint64_t number = search::SEARCH_SEQUENCE.fetch_add(1) + 1;
  const std::uint64_t our_count = search::run_query(ns, kQueries[0], nullptr, number).matches.total;
  std::filesystem::remove(file);
  search::forget_index(ns);

  if (std::getenv("ORVO_BENCH_DETAIL"))
    for (std::size_t k = 0; k < std::size(kQueries); ++k) {
      std::vector<double> mine;
      for (std::size_t j = k; j < ours.size(); j += std::size(kQueries)) mine.push_back(ours[j]);
      std::fprintf(stderr, "%-12s p50 %.1f ms, grep %.1f ms\n", kQueries[k], bench::percentile(mine, 0.5) * 1e3,
                   grep[k] * 1e3);
    }
  const double p50 = bench::percentile(ours, 0.5);
  state.counters["p50_ms"] = p50 * 1e3;
  state.counters["p95_ms"] = bench::percentile(ours, 0.95) * 1e3;
  state.counters["grep_p50_ms"] = bench::percentile(grep, 0.5) * 1e3;
  state.counters["grep_over_ours"] = bench::percentile(grep, 0.5) / p50;
  state.counters["index_B_per_name"] = static_cast<double>(rss_index) / static_cast<double>(n);
  state.counters["name_bytes_avg"] = static_cast<double>(raw_bytes) / static_cast<double>(n);
  state.counters["matches_avg"] = static_cast<double>(matched) / static_cast<double>(ours.size());
  state.counters["same_count_as_grep"] = grep_count == our_count && our_count > 0 ? 1 : 0;
  state.counters["threads"] = std::thread::hardware_concurrency();
}

BENCHMARK(BM_NameQuery)->Arg(1'000'000)->Arg(10'000'000)->Iterations(90)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
