// Name query over 1,000,000 and 10,000,000 synthetic names: p50/p95 of a
// substring query, resident memory of the index per name, and `grep -F -c`
// over the same (folded) names as a file for comparison. Beside them, passes
// that only read the name buffer on the same pool: the floor under any scan of
// it on this machine at that time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "search_bench_util.h"
#include "search/fold.h"
#include "search/query.h"
#include "search/registry.h"
#include "search/substring.h"

namespace {

using namespace orvo;

using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;

// About 64 KiB each, ending at a name's NUL, as the query cuts them.
Chunks name_chunks(const std::vector<char>& names) {
  Chunks chunks;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = std::min(start + search::kChunkBytes, names.size());
    while (end < names.size() && names[end - 1] != '\0') ++end;
    chunks.emplace_back(start, end);
    start = end;
  }
  return chunks;
}

// OR of the bytes' words, four a step so that the loop is bound by memory,
// not by one chain of dependent ORs.
std::uint64_t or_words(const char* p, std::size_t n) {
  std::uint64_t words[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k + sizeof words <= n; k += sizeof words) {
    std::uint64_t step[4];
    std::memcpy(step, p + k, sizeof step);
    for (int w = 0; w < 4; ++w) words[w] |= step[w];
  }
  return words[0] | words[1] | words[2] | words[3];
}

// Seconds for one parallel pass that reads every byte of the buffer and does
// nothing else.
double read_once(const std::vector<char>& names, const Chunks& chunks) {
  const char* base = names.data();
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t seen = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, chunks.size(), 1), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          acc |= or_words(base + chunks[i].first, chunks[i].second - chunks[i].first);
        return acc;
      },
      std::bit_or<>());
  benchmark::DoNotOptimize(seen);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Share of chunks holding at least one occurrence of the folded query: no
// summary of a chunk can let the scan skip more than the rest.
double share_with_match(const std::vector<char>& names, const Chunks& chunks, std::string_view query) {
  const search::SubstringFinder finder(search::lowercase_query(query));
  std::size_t with = 0;
  for (const auto& [start, end] : chunks)
    with += finder.find(names.data() + start, names.data() + end) != nullptr ? 1 : 0;
  return chunks.empty() ? 0 : static_cast<double>(with) / static_cast<double>(chunks.size());
}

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
  const auto slot = search::index_of(ns);
  const std::vector<char>& names = slot->index.names;  // nothing writes to it meanwhile
  const Chunks chunks = name_chunks(names);

  std::vector<double> ours;
  std::vector<double> reads;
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
  // After the queries, not between them, so that it cannot change their times.
  for (int k = 0; k < 30; ++k) reads.push_back(read_once(names, chunks));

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

  if (std::getenv("ORVO_BENCH_DETAIL"))
    for (std::size_t k = 0; k < std::size(kQueries); ++k) {
      std::vector<double> mine;
      for (std::size_t j = k; j < ours.size(); j += std::size(kQueries)) mine.push_back(ours[j]);
      std::fprintf(stderr, "%-12s p50 %.1f ms, grep %.1f ms, chunks with a match %.1f%%\n", kQueries[k],
                   bench::percentile(mine, 0.5) * 1e3, grep[k] * 1e3,
                   100 * share_with_match(names, chunks, kQueries[k]));
    }
  search::forget_index(ns);
  const double p50 = bench::percentile(ours, 0.5);
  state.counters["p50_ms"] = p50 * 1e3;
  state.counters["p95_ms"] = bench::percentile(ours, 0.95) * 1e3;
  state.counters["read_floor_p50_ms"] = bench::percentile(reads, 0.5) * 1e3;
  state.counters["read_floor_GBps"] = static_cast<double>(names.size()) / bench::percentile(reads, 0.5) / 1e9;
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
