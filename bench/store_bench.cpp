// Store costs that dashboards and the indexer depend on: index page saves
// through the writer thread beside a plain SQLite client on the same schema,
// saving a large folder listing, and rebuilding the folder totals of a big
// namespace.

#include <benchmark/benchmark.h>

#include <filesystem>

#include <fmt/format.h>

#include <sqlite3.h>

#include <chrono>
#include <unordered_map>

#include "bench_temp.h"
#include "db/open.h"
#include "db/schema.h"
#include "store/index_run.h"
#include "store/listing.h"
#include "store/query.h"
#include "store/rows.h"
#include "store/totals_rebuild.h"
#include "bench_must.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// Measures index saves, folder listings and totals rebuilds on databases created for each
// benchmark, with hand-written SQLite statements as the yardstick for most of them. Synthetic keys
// come from bucket_entry and bucket_pages, which give the same data on each run, so the writer
// jobs and the plain client store identical objects. The index benchmarks go through run_pages,
// which begins a run, saves pages one after another, marks the shard done and finishes the run.
// They report manual time, which leaves building the data and the database out of the result.
// Setup errors go through must.
std::filesystem::path fresh_path(const char* name) { return bench::TempRoot::fresh(name) / "metadata.sqlite"; }

using orvo::bench::must;

// The name field is left for the caller to fill, which listing and BM_FolderPage1000 do by cutting
// the folder off the path.
Entry entry(std::string path, std::uint64_t size) {
  Entry e;
  e.path = std::move(path);
  e.size = size;
  e.modified = 1'700'000'000;
  e.etag = "0123456789abcdef0123456789abcdef";
  return e;
}

// Scrambles a number with wrapping 64-bit arithmetic. Every step can be undone, so different
// inputs give different outputs, and the same input gives the same output on each run.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Key i of a bucket in key order (100 top folders of 100 folders of 100
// files), with sizes and dates scattered as in real buckets: both sort
// indexes take each row at a random place. `salt` changes sizes and dates.
Entry bucket_entry(std::size_t i, std::uint64_t salt = 0) {
  Entry e;
  // For i = 123456 this gives d012/s034/file-0123456.dat. The zero padding makes text order equal
  // number order, so keys rise with i.
  e.path = fmt::format("d{:03}/s{:03}/file-{:07}.dat", i / 10'000 % 1000, i / 100 % 100, i);
  e.name = e.path.substr(e.path.rfind('/') + 1);
  // Sizes stay below 64 MiB. Size and date feed mix with different inputs, so the two sort orders
  // are unrelated to each other and to the key order.
  e.size = mix(i ^ salt) % (64u << 20);
  e.modified = 1'600'000'000 + static_cast<std::int64_t>(mix(i * 3 + salt) % 60'000'000);
  // Pads the 16 hex digits of a 64-bit value to 32. For one salt, no two keys share a tag.
  e.etag = fmt::format("{:032x}", mix(i + salt));
  return e;
}

// Page p holds keys p * 1000 up to (p + 1) * 1000 - 1, and run_pages counts on exactly 1,000
// entries a page for its rates.
std::vector<store::ShardPage> bucket_pages(std::size_t pages, std::uint64_t salt = 0) {
  std::vector<store::ShardPage> out(pages);
  for (std::size_t p = 0; p < pages; ++p) {
    out[p].entries.reserve(1000);
    for (std::size_t i = p * 1000; i < (p + 1) * 1000; ++i) out[p].entries.push_back(bucket_entry(i, salt));
    // The page's last key, which is its greatest because keys rise with i.
    out[p].after = out[p].entries.back().path;
  }
  return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One index run's saves through the writer job: pages of 1,000, then the
// finish (sweep and the merge into the sort indexes), timed apart.
void run_pages(benchmark::State& state, const db::Database& db, std::int64_t ns,
               std::vector<store::ShardPage> pages) {
  // Beginning the run is outside both timers.
  const auto run = must(store::begin_index_run_job(db, ns, 1).wait());
  const std::size_t objects = pages.size() * 1000;
  const auto t0 = Clock::now();
  // Waits for each save before sending the next, so the time includes a full round trip to the
  // writer per page and no two saves overlap. The pages are moved from and cannot be used again.
  for (auto& page : pages) must(store::save_index_page_job(db, std::move(page), ns, run.gen, 2).wait());
  // Marks shard 0 as complete before the run is finished, and its cost counts towards the saves.
  must(store::save_index_page_job(db, store::ShardDone{0}, ns, run.gen, 2).wait());
  const double saves = seconds_since(t0);
  const auto t1 = Clock::now();
  must(store::finish_index_run_job(db, ns, run.gen, 3, true).wait());
  const double finish = seconds_since(t1);
  // The iteration's time is the two parts together. With 300 pages, saves of 2 s and a finish of 1
  // s show as 150,000 saves per second, or 100,000 with the finish.
  state.SetIterationTime(saves + finish);
  state.counters["saves_per_s"] = static_cast<double>(objects) / saves;
  state.counters["finish_ms"] = finish * 1e3;
  state.counters["with_finish_per_s"] = static_cast<double>(objects) / (saves + finish);
}

// A fresh namespace: state.range(0) pages of 1,000 new keys.
void BM_IndexPagesFresh(benchmark::State& state) {
  for (auto _ : state) {
    auto db = must(db::open(fresh_path("pages"), false));
    // The id is obtained on the writer, since namespace_id may have to insert a row, and before
    // any timer starts.
    const auto ns = must(db.submit_write([](db::Connection& c) { return store::namespace_id(c, "bench"); }).wait());
    run_pages(state, db, ns, bucket_pages(static_cast<std::size_t>(state.range(0))));
  }
}
BENCHMARK(BM_IndexPagesFresh)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Re-index of an indexed namespace: every key again, unchanged (0) or one
// in ten with a new size and date (1).
void BM_IndexPagesReindex(benchmark::State& state) {
  constexpr std::size_t kPages = 300;
  for (auto _ : state) {
    auto db = must(db::open(fresh_path("reindex"), false));
    const auto ns = must(db.submit_write([](db::Connection& c) { return store::namespace_id(c, "bench"); }).wait());
    {
      // An untimed first run fills the namespace, so the timed one meets every key already stored.
      const auto run = must(store::begin_index_run_job(db, ns, 1).wait());
      for (auto& page : bucket_pages(kPages)) must(store::save_index_page_job(db, std::move(page), ns, run.gen, 2).wait());
      must(store::save_index_page_job(db, store::ShardDone{0}, ns, run.gen, 2).wait());
      must(store::finish_index_run_job(db, ns, run.gen, 3, true).wait());
    }
    // Built anew because the first run moved its pages away; the same indexes give the same
    // entries.
    auto pages = bucket_pages(kPages);
    if (state.range(0) != 0) {
      for (auto& page : pages) {
        // Entries 0, 10, 20 and so on of each page, 100 in 1,000, so 30,000 of the 300,000 rows
        // change. Paths stay as they are, and the tag is left alone too.
        for (std::size_t i = 0; i < page.entries.size(); i += 10) {
          page.entries[i].size += 1;
          *page.entries[i].modified += 1;
        }
      }
    }
    run_pages(state, db, ns, std::move(pages));
  }
}
// Manual time keeps the first index run, which is as large as the timed one, out of the figure.
BENCHMARK(BM_IndexPagesReindex)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The peer: a plain SQLite client on the same schema, WAL and synchronous
// NORMAL, one transaction a page of 1,000 upserts (each new folder's rows
// upserted once, as a client with a folder cache would). state.range(0) = 1
// drops the two sort indexes first, to show what they cost.
void BM_PlainSqlitePages(benchmark::State& state) {
  for (auto _ : state) {
    const auto path = fresh_path("plain");
    {
      auto c = must(db::open_connection(path));
      must(db::create_schema(c));
      // Creates the namespace row first, because the statements below write its id as the literal
      // 1.
      must(store::namespace_id(c, "bench"));
      if (state.range(0) != 0) must(db::drop_sort_indexes(c));
    }
    sqlite3* db = nullptr;
    // Opened without the create flag, so the file and schema made in the block above have to
    // exist.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    // Stops the whole program with SQLite's message when a statement does not compile, so the
    // lambdas below can use the handles unchecked.
    auto prep = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::abort();
      }
      return st;
    };
    // The upsert returns the id for a new row and for an existing one alike, which saves a
    // separate lookup.
    sqlite3_stmt* dir_up = prep(
        "INSERT INTO dirs (ns, path, listed_at, last_used, seen_gen) VALUES (1, ?1, NULL, 2, 1) "
        "ON CONFLICT(ns, path) DO UPDATE SET last_used = excluded.last_used, seen_gen = excluded.seen_gen "
        "RETURNING id");
    sqlite3_stmt* obj_up = prep(
        "INSERT INTO objects (dir, name, is_dir, size, modified, etag, seen_gen) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1) "
        "ON CONFLICT(dir, name, is_dir) DO UPDATE SET size = excluded.size, modified = excluded.modified, "
        "etag = excluded.etag, seen_gen = excluded.seen_gen");
    auto dir_id = [&](const std::string& p) {
      // SQLITE_STATIC makes no copy: the string has to stay alive until the step is done, which
      // holds here as the caller owns it.
      sqlite3_bind_text(dir_up, 1, p.data(), static_cast<int>(p.size()), SQLITE_STATIC);
      sqlite3_step(dir_up);
      // Read before the reset, which ends access to the row.
      const std::int64_t id = sqlite3_column_int64(dir_up, 0);
      sqlite3_reset(dir_up);
      return id;
    };
    auto object = [&](std::int64_t dir, std::string_view name, bool is_dir, std::int64_t size,
                      std::optional<std::int64_t> modified, const std::optional<std::string>& etag) {
      sqlite3_bind_int64(obj_up, 1, dir);
      sqlite3_bind_text(obj_up, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_int(obj_up, 3, is_dir ? 1 : 0);
      sqlite3_bind_int64(obj_up, 4, size);
      // Both branches bind something, because a reset keeps old bindings: without the null, a
      // folder row would take the date of the file stored before it.
      if (modified) sqlite3_bind_int64(obj_up, 5, *modified); else sqlite3_bind_null(obj_up, 5);
      if (etag) sqlite3_bind_text(obj_up, 6, etag->data(), static_cast<int>(etag->size()), SQLITE_STATIC);
      else sqlite3_bind_null(obj_up, 6);
      // This statement returns no rows, so anything other than DONE is an error.
      if (sqlite3_step(obj_up) != SQLITE_DONE) std::abort();
      sqlite3_reset(obj_up);
    };
    const auto pages = bucket_pages(static_cast<std::size_t>(state.range(1)));
    const auto t0 = Clock::now();
    for (const auto& page : pages) {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      // Starts empty for each page, so a folder that spans pages is upserted once in each of them.
      // Page 0 holds d000/s000/ to d000/s009/, which makes 12 folder upserts and 11 folder entries
      // beside its 1,000 files.
      std::unordered_map<std::string, std::int64_t> dirs;
      std::string last;
      std::int64_t last_id = 0;
      for (const auto& e : page.entries) {
        const std::string folder = e.path.substr(0, e.path.rfind('/') + 1);
        // Keys arrive in order, so a folder's files are adjacent and the walk below runs once per
        // 100 files instead of for each one.
        if (folder != last) {
          // Each folder on the way down, with its entry in its parent.
          std::string acc;
          std::int64_t parent = 0;
          // For d012/s034/ the first turn takes the name d012 with the top row as parent, and the
          // second takes s034 with d012/ as parent.
          for (std::size_t pos = 0; pos < folder.size();) {
            const std::size_t slash = folder.find('/', pos);
            const std::string name = folder.substr(pos, slash - pos);
            if (acc.empty()) parent = dirs.contains("") ? dirs[""] : (dirs[""] = dir_id(""));
            acc = folder.substr(0, slash + 1);
            // The folder's own row comes first, since the entries inside it need its id; a folder
            // met earlier in this page is skipped.
            if (!dirs.contains(acc)) {
              dirs[acc] = dir_id(acc);
              object(parent, name, true, 0, std::nullopt, std::nullopt);
            }
            parent = dirs[acc];
            pos = slash + 1;
          }
          last = folder;
          last_id = dirs[folder];
        }
        object(last_id, e.name, false, static_cast<std::int64_t>(e.size), e.modified, e.etag);
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double secs = seconds_since(t0);
    state.SetIterationTime(secs);
    state.counters["saves_per_s"] = static_cast<double>(pages.size() * 1000) / secs;
    // Statements have to be finalized before the close, which otherwise refuses with a busy
    // result.
    sqlite3_finalize(dir_up);
    sqlite3_finalize(obj_up);
    sqlite3_close(db);
  }
}
// The first argument chooses whether the sort indexes are dropped, the second is the number of
// pages; 300 matches the index benchmarks above.
BENCHMARK(BM_PlainSqlitePages)
    ->Args({0, 300})
    ->Args({1, 300})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

std::vector<Entry> listing(int n, std::uint64_t size) {
  std::vector<Entry> out;
  for (int i = 0; i < n; ++i) {
    auto e = entry(fmt::format("big/file-{:06}.txt", i), size + i);
    // Cuts off the four characters of the folder prefix.
    e.name = e.path.substr(4);
    out.push_back(std::move(e));
  }
  return out;
}

// A 10,000-entry folder saved over its earlier listing, every entry changed
// (state.range(0) = 1) or none (0); 2 is the bare-statement peer of 1.
void BM_SaveListing10k(benchmark::State& state) {
  auto c = must(db::open_connection(fresh_path(state.range(0) ? "listing-changed" : "listing-same")));
  must(db::create_schema(c));
  const auto ns = must(store::namespace_id(c, "bench"));
  const auto a = listing(10'000, 100);
  // The same paths as the first listing with each size 100 greater, so switching between the two
  // changes every entry.
  const auto b = listing(10'000, 200);
  // Stores the first listing untimed. The flag starts false and flips before use, so the first
  // timed save in mode 1 writes the second listing, a real change.
  must(store::save_listing(c, ns, "big/", a, 1));
  bool flip = false;
  if (state.range(0) == 2) {
    // The peer: the same 10,000 rows updated by id in one transaction with
    // bare statements, the folder's ids read beforehand.
    std::vector<std::int64_t> ids;
    sqlite3* raw = c.raw();
    sqlite3_stmt* sel = nullptr;
    // Ordered by name, which with padded numbers is also the order of the vectors, so ids[i]
    // belongs to next[i].
    sqlite3_prepare_v2(raw, "SELECT id FROM objects WHERE dir = (SELECT id FROM dirs WHERE path = 'big/') ORDER BY name",
                       -1, &sel, nullptr);
    while (sqlite3_step(sel) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(sel, 0));
    sqlite3_finalize(sel);
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(raw, "UPDATE objects SET size = ?1, modified = ?2, etag = ?3, seen_gen = ?4 WHERE id = ?5", -1,
                       &upd, nullptr);
    for (auto _ : state) {
      flip = !flip;
      const auto& next = flip ? b : a;
      // Takes the write lock at once, and one transaction holds all 10,000 updates.
      sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        sqlite3_bind_int64(upd, 1, static_cast<std::int64_t>(next[i].size));
        sqlite3_bind_int64(upd, 2, *next[i].modified);
        sqlite3_bind_text(upd, 3, next[i].etag->data(), static_cast<int>(next[i].etag->size()), SQLITE_STATIC);
        sqlite3_bind_int64(upd, 4, 2);
        sqlite3_bind_int64(upd, 5, ids[i]);
        sqlite3_step(upd);
        sqlite3_reset(upd);
      }
      sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(upd);
    return;
  }
  for (auto _ : state) {
    flip = !flip;
    // Reads as (mode is not 0 and flip) ? b : a, so mode 0 saves the stored listing again each
    // time while mode 1 alternates.
    const auto& next = state.range(0) != 0 && flip ? b : a;
    benchmark::DoNotOptimize(must(store::save_listing(c, ns, "big/", next, 2)));
  }
}
BENCHMARK(BM_SaveListing10k)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A stored folder of 1,000 files read back as one page (0: as entries,
// 2: handed over row by row), beside the bare statement that steps the same
// rows and reads the same columns (1).
void BM_FolderPage1000(benchmark::State& state) {
  auto c = must(db::open_connection(fresh_path("folder-page")));
  must(db::create_schema(c));
  const auto ns = must(store::namespace_id(c, "bench"));
  std::vector<Entry> files;
  for (int i = 0; i < 1000; ++i) {
    // These numbers are not padded, so text order differs from creation order: file-10 sorts
    // before file-2.
    auto e = entry(fmt::format("data/f/file-{}.txt", i), 100 + i);
    e.name = e.path.substr(7);
    files.push_back(std::move(e));
  }
  must(store::save_listing(c, ns, "data/f/", files, 1));
  // Accepts every name, so the page has all 1,000 files and filtering costs no more than the call.
  const auto keep = [](std::string_view) { return true; };
  if (state.range(0) == 0) {
    for (auto _ : state) {
      auto page = must(store::db_cached_folder_page(c, "bench", "data/f/", "data/f/", 1000, ".trash", keep));
      benchmark::DoNotOptimize(page);
    }
    return;
  }
  if (state.range(0) == 2) {
    // The rows handed over as they are read, as a listing's answer takes them.
    struct Count final : store::FolderRows {
      void totals(const store::FolderTotalsReport&) override {}
      // Uses the key and size of each row, and the sum is handed to DoNotOptimize after the loop
      // so that the reads cannot be dropped.
      void row(const store::RowView& r) override { bytes += r.key.size() + r.size; }
      std::size_t bytes = 0;
    } rows;
    for (auto _ : state) {
      auto page = must(store::db_cached_folder_page(c, "bench", "data/f/", "data/f/", 1000, ".trash", keep, &rows));
      benchmark::DoNotOptimize(page);
    }
    benchmark::DoNotOptimize(rows.bytes);
    return;
  }
  sqlite3* raw = c.raw();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(raw,
                     "SELECT name, is_dir, size, modified, etag FROM objects WHERE dir = (SELECT id FROM dirs WHERE "
                     "path = 'data/f/') AND name >= '' ORDER BY name, is_dir",
                     -1, &st, nullptr);
  for (auto _ : state) {
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Touches all five selected columns, so the statement pays for reading them and not just for
      // stepping.
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(st, 0)) + static_cast<std::size_t>(sqlite3_column_int64(st, 1)) +
               static_cast<std::size_t>(sqlite3_column_int64(st, 2)) + static_cast<std::size_t>(sqlite3_column_int64(st, 3)) +
               static_cast<std::size_t>(sqlite3_column_bytes(st, 4));
    }
    // Rewinds the statement for the next iteration; it is prepared once, outside the timing.
    sqlite3_reset(st);
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(st);
}
BENCHMARK(BM_FolderPage1000)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

// 1,000,000 files in 20,000 folders (200 top folders of 99 subfolders).
void BM_TotalsRebuild1M(benchmark::State& state) {
  auto c = must(db::open_connection(fresh_path("rebuild")));
  must(db::create_schema(c));
  const auto ns = must(store::namespace_id(c, "bench"));
  // Plain SQL fills the tables without going through the store's saves. It makes one top row, 200
  // folders and 200 * 99 = 19,800 subfolders, then an entry for each folder in its parent: t5/s7/
  // is matched to t5/ and stored there as s7. Each of the 20,000 folders gets 50 files of 1,000 to
  // 1,049 bytes, 1,000,000 in all.
  must(c.exec(R"(
    BEGIN;
    INSERT INTO dirs (ns, path, last_used) VALUES (1, '', 0);
    WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 199)
      INSERT INTO dirs (ns, path, last_used) SELECT 1, 't' || i || '/', 0 FROM t;
    WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 199),
                   s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j < 98)
      INSERT INTO dirs (ns, path, last_used) SELECT 1, 't' || i || '/s' || j || '/', 0 FROM t, s;
    INSERT INTO objects (dir, name, is_dir, size)
      SELECT (SELECT id FROM dirs WHERE path = ''), substr(path, 1, length(path) - 1), 1, 0
      FROM dirs WHERE path GLOB 't*/' AND path NOT GLOB 't*/*/';
    INSERT INTO objects (dir, name, is_dir, size)
      SELECT p.id, substr(d.path, length(p.path) + 1, length(d.path) - length(p.path) - 1), 1, 0
      FROM dirs d JOIN dirs p ON p.path = substr(d.path, 1, instr(d.path, '/'))
      WHERE d.path GLOB 't*/s*/';
    WITH RECURSIVE f(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM f WHERE k < 49)
      INSERT INTO objects (dir, name, is_dir, size)
      SELECT d.id, 'file-' || k, 0, 1000 + k FROM dirs d, f WHERE d.path <> '';
    COMMIT;
  )"));
  std::int64_t steps = 0;
  for (auto _ : state) {
    // Repeats the step until it reports done. The counter includes that last call, so it is at
    // least 1.
    for (;;) {
      ++steps;
      if (must(store::rebuild_totals_step(c, ns)).done) break;
    }
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["files"] = 0;
  // Counts the files from the table after the timing, leaving folder entries out, so the report
  // shows how many there really were.
  auto st = must(c.prepare("SELECT count(*) FROM objects WHERE is_dir = 0"));
  (void)must(st.step());
  state.counters["files"] = static_cast<double>(st.int64(0));
}
BENCHMARK(BM_TotalsRebuild1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
