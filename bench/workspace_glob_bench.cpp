// The glob tool's index pages over a mount of 1,000,000 indexed objects
// (a real database file): every page of 1,000 walked through its cursor,
// with the time of the first and of the last page. The last page should cost
// no more than the first.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "db/open.h"
#include "db/schema.h"
#include "store/query.h"
#include "workspace/search.h"
#include "workspace/workspace_fs.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// 1,000 folders times 1,000 files gives the million objects; the folders have rows of their own on
// top of that.
constexpr int kFolders = 1000;
constexpr int kPerFolder = 1000;
constexpr std::size_t kPage = 1000;

// 1,000 folders "src/dNNN/" of 1,000 files each, half of them ".md".
db::Connection& database() {
  // Filled on first use and shared by both benchmarks, so the cost of a million inserts is paid
  // once, outside the page timings.
  static db::Connection conn = [] {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("orvo-glob-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto c = db::open_connection(dir / "metadata.sqlite");
    if (!c || !db::create_schema(*c)) std::abort();
    // One transaction spans all the inserts up to the COMMIT; otherwise SQLite would commit each
    // row separately. Folder ids 1 and 2 are taken here by the root and "src/".
    if (!c->exec("BEGIN; INSERT INTO namespaces (id, key) VALUES (1, 'bench');"
                 "INSERT INTO dirs (id, ns, path, last_used) VALUES (1, 1, '', 0), (2, 1, 'src/', 0);"
                 "INSERT INTO objects (dir, name, is_dir, size) VALUES (1, 'src', 1, 0);"))
      std::abort();
    for (int d = 0; d < kFolders; ++d) {
      // Starts after the two fixed ids: d000 is 3 and d999 is 1002.
      const std::int64_t id = 3 + d;
      // Zero-padded so that text order is also number order; "d10" would otherwise sort before
      // "d2".
      const std::string name = fmt::format("d{:03}", d);
      auto dir_st = c->prepare("INSERT INTO dirs (id, ns, path, last_used) VALUES (?1, 1, ?2, 0)");
      if (!dir_st || !dir_st->bind_all(id, "src/" + name + "/").run()) std::abort();
      // A folder is recorded twice: in dirs with its full path, as the parent of its files, and
      // here as an entry of "src/" (dir 2).
      auto entry = c->prepare("INSERT INTO objects (dir, name, is_dir, size) VALUES (2, ?1, 1, 0)");
      if (!entry || !entry->bind_all(name).run()) std::abort();
      for (int f = 0; f < kPerFolder; ++f) {
        auto st = c->prepare("INSERT INTO objects (dir, name, is_dir, size) VALUES (?1, ?2, 0, 100)");
        // Odd numbers get "md", which makes 500 per folder and 500,000 in all.
        if (!st || !st->bind_all(id, fmt::format("f{:04}.{}", f, f % 2 ? "md" : "rs")).run()) std::abort();
      }
    }
    // ANALYZE gathers the statistics SQLite's query planner uses, and runs once the rows are all
    // in.
    if (!c->exec("COMMIT; ANALYZE;")) std::abort();
    return std::move(*c);
  }();
  return conn;
}

// Pages through every match of a pattern as a caller would, each page starting from the path where
// the last one ended. An error ends the whole benchmark.
void walk(benchmark::State& state, const char* pattern) {
  db::Connection& c = database();
  workspace::Mount mount;
  mount.name = "m";
  for (auto _ : state) {
    std::optional<std::string> cursor;
    std::size_t pages = 0;
    std::size_t rows = 0;
    double first_ms = 0;
    double last_ms = 0;
    for (;;) {
      const auto t0 = Clock::now();
      // The range is built anew from the cursor for each page, and that work counts towards the
      // page's time. Its contents are moved into the query, so g cannot be used for a second one.
      auto g = workspace::glob::index_glob(mount, pattern, "", cursor);
      auto page = store::db_list_range(c, "bench", std::move(g.range), g.keep, kPage);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!page) {
        state.SkipWithError(page.error().full().c_str());
        return;
      }
      if (pages == 0) first_ms = ms;
      ++pages;
      // More than kPage entries means that another page follows. The extra entry is only a signal:
      // it is left out of the row count and is not used as the cursor.
      const bool more = page->entries.size() > kPage;
      // The last full page: a short final page would flatter the figure.
      if (page->entries.size() >= kPage) last_ms = ms;
      rows += std::min(page->entries.size(), kPage);
      if (!more) break;
      // The cursor is a full path, mount name included, so "/m/" has to match mount.name. It names
      // entry 999, the last one counted, so the extra entry is left for the next page.
      cursor = "/m/" + page->entries[kPage - 1].path;
    }
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["first_page_ms"] = first_ms;
    state.counters["last_full_page_ms"] = last_ms;
  }
}

void BM_GlobEverything(benchmark::State& state) { walk(state, "/m/**"); }
void BM_GlobMarkdown(benchmark::State& state) { walk(state, "/m/src/**/*.md"); }

// One iteration already walks the entire index, and the counters hold the figures of a single
// walk.
BENCHMARK(BM_GlobEverything)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GlobMarkdown)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
