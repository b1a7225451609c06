// The desktop shell's start-up load, connection list and state writer.
//
// - Load: 500 profiles, 500 favourites, a 500-entry state file and a
//   database of 1,000,000 objects in 500 namespaces. The file part (target
//   under 50 ms) is measured with the keys written inline, so no Secret
//   Service call is made, beside its floor (the three files read and parsed
//   into plain JSON values). The Secret Service share is the same load with
//   the keys in the store, beside 500 bare lookups. The statistics share is
//   the reader job the load submits: its first, cold run, and the same
//   statements with a fresh cache. The window waits for neither.
// - visible_connections over 1,000 profiles with a filter, grouped, sorted
//   by name (every render and keystroke; target under 0.5 ms), beside the
//   floor of filtering and sorting texts lower-cased beforehand.
// - 1,000 state-only save requests in a burst, all answered in order, the
//   file holding the last; the cost a request, beside the same requests'
//   file work called in a loop on one thread (what the queue and the thread
//   hops add) and writing ready-made bytes with the platform's replace_file
//   1,000 times (the file system's floor).
//
// Run under a D-Bus session with an unlocked keyring (as the tests run).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/open.h"
#include "db/schema.h"
#include "favorites/favorites.h"
#include "persistence/writer.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "paths/paths.h"
#include "profiles/profiles.h"
#include "profiles/providers.h"
#include "runtime/run_on_core.h"
#include "state/order.h"
#include "state/state.h"
#include "stats/jobs.h"
#include "stats/report.h"
#include "jobs/load_job.h"
#include "shell_bench_data.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 500;
constexpr std::int64_t kObjects = 1'000'000;
constexpr int kFoldersPerNs = 20;

using bench::build_shell_database;
using bench::must;

profiles::Profile bench_profile(int n) { return bench::shell_profile(n); }
void build_database(db::Connection& c, const std::vector<std::string>& keys) {
  build_shell_database(c, keys, kObjects, kFoldersPerNs);
}

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path inline_config;  // keys inline in profiles.json: no store calls
  std::filesystem::path store_config;   // keys in the Secret Service
  std::filesystem::path db_file;
  profiles::ProfileList profiles;
  std::vector<std::string> keys;
  db::OpenSlot slot;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("orvo-shell-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    inline_config = dir / "inline";
    store_config = dir / "store";
    for (int n = 0; n < kConnections; ++n) {
      profiles.push_back(bench_profile(n));
      keys.push_back(profiles::storage_identity(profiles.back()));
    }
    state::State st;
    st.sort = state::SortMode::Usage;
    st.sync_connections(profiles);
    for (auto& c : st.connections) c.last_used = 1'700'000'000 + c.id;
    favorites::FavoriteList favs;
    for (int n = 0; n < kConnections; ++n) {
      favs.push_back({keys[n], fmt::format("folder-{:02}/file-{:05}.bin", n % kFoldersPerNs, n), false});
    }

    // Inline keys: the file as an old version wrote it, keys beside the rest.
    ::setenv("XDG_CONFIG_HOME", inline_config.c_str(), 1);
    nlohmann::ordered_json arr = nlohmann::ordered_json::parse(profiles::profiles_to_json(profiles));
    for (std::size_t k = 0; k < profiles.size(); ++k) {
      arr[k]["access_key_id"] = profiles[k].access_key_id;
      arr[k]["secret_access_key"] = profiles[k].secret_access_key;
    }
    write_config("profiles.json", arr.dump(2));
    write_config("favorites.json", favorites::to_json(favs));
    write_config(state::kFileName, state::to_json(st));

    ::setenv("XDG_CONFIG_HOME", store_config.c_str(), 1);
    must(profiles::save_profiles(profiles));
    write_config("favorites.json", favorites::to_json(favs));
    write_config(state::kFileName, state::to_json(st));

    db_file = dir / "db" / "metadata.sqlite";
    std::filesystem::create_directories(db_file.parent_path());
    {
      auto w = must(db::open_connection(db_file));
      must(db::create_schema(w));
      const auto t0 = Clock::now();
      build_database(w, keys);
      std::fprintf(stderr, "built %lld objects in %d namespaces in %.1f s\n", static_cast<long long>(kObjects),
                   kConnections, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    slot.set(must(db::open(db_file, false)));
  }
  ~Fixture() {
    ::setenv("XDG_CONFIG_HOME", store_config.c_str(), 1);
    (void)profiles::save_profiles({});  // the store entries go with the profiles
    std::filesystem::remove_all(dir);
  }

  static void write_config(std::string_view name, const std::string& bytes) {
    const auto path = paths::config_file(name);
    must(paths::create_config_dir_for(path));
    must(platform::replace_file(path, bytes));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void use_config(const std::filesystem::path& p) { ::setenv("XDG_CONFIG_HOME", p.c_str(), 1); }

// The file part: profiles (keys inline), favourites, the state file, sync.
void BM_LoadFilePart(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.inline_config);
  for (auto _ : s) {
    auto load = must(jobs::load_files());
    if (load.profiles.size() != kConnections || load.state.connections.size() != kConnections) std::abort();
    benchmark::DoNotOptimize(load);
  }
}
BENCHMARK(BM_LoadFilePart)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its floor: the same three files read and parsed into plain JSON values.
void BM_LoadFilePartFloor(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.inline_config);
  for (auto _ : s) {
    for (const char* name : {"profiles.json", "favorites.json", "vemo-shell.json"}) {
      auto bytes = must(platform::read_file(paths::config_file(name)));
      benchmark::DoNotOptimize(nlohmann::json::parse(bytes));
    }
  }
}
BENCHMARK(BM_LoadFilePartFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same load with the keys in the Secret Service: 500 lookups.
void BM_LoadWithSecretService(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.store_config);
  for (auto _ : s) {
    auto load = must(jobs::load_files());
    if (load.profiles.back().secret_access_key != f.profiles.back().secret_access_key) std::abort();
    benchmark::DoNotOptimize(load);
  }
}
BENCHMARK(BM_LoadWithSecretService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Its peer: 500 bare lookups of one entry each.
void BM_SecretServiceLookups(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.store_config);
  const std::string scope = paths::config_dir().string();
  for (auto _ : s) {
    for (int n = 0; n < kConnections; ++n) {
      benchmark::DoNotOptimize(platform::secrets::get(scope, fmt::format("bench-missing-{}", n)));
    }
  }
}
BENCHMARK(BM_SecretServiceLookups)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The whole job as the workspace starts it, the statistics job's first
// (cold) run included: one iteration, since the report cache is then warm.
void BM_WholeLoadFirstRun(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.store_config);
  for (auto _ : s) {
    auto load = must(runtime::run_on_core([&f] { return jobs::load_workspace(f.slot, std::chrono::seconds(5)); }).wait());
    if (load.usage.size() != kConnections) std::abort();
  }
}
BENCHMARK(BM_WholeLoadFirstRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The statistics share: the summary of 500 connections with a fresh cache
// (what the first load pays), and the job once the cache is warm.
void BM_StatisticsCold(benchmark::State& s) {
  auto& f = fixture();
  auto c = must(db::open_connection(f.db_file));
  for (auto _ : s) {
    stats::ReportCache cache;
    auto r = must(stats::connection_report(c, f.keys, std::nullopt, cache));
    if (r.summary.rows.size() != kConnections) std::abort();
  }
}
BENCHMARK(BM_StatisticsCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StatisticsJobCached(benchmark::State& s) {
  auto& f = fixture();
  auto db = *f.slot.get().value();
  must(db_jobs::dashboard_report(db, f.keys).wait());
  for (auto _ : s) benchmark::DoNotOptimize(must(db_jobs::dashboard_report(db, f.keys).wait()));
}
BENCHMARK(BM_StatisticsJobCached)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 1,000 profiles: the filter matches about a third; grouped, by name.
struct ListInputs {
  profiles::ProfileList profiles;
  state::State state;
  state::UsageMap usage;
  ListInputs() {
    for (int n = 0; n < 1000; ++n) {
      profiles::Profile p = bench_profile(n);
      if (n % 5 == 1) p.endpoint = "http://minio.lan:9000";
      if (n % 11 == 2) p.endpoint = "https://x.r2.cloudflarestorage.com";
      profiles.push_back(std::move(p));
    }
    state.grouped = true;
    state.sort = state::SortMode::Name;
    state.sync_connections(profiles);
  }
};

void BM_VisibleConnections(benchmark::State& s) {
  static ListInputs in;
  std::size_t shown = 0;
  for (auto _ : s) {
    auto rows = state::visible_connections(in.state, in.profiles, "  connection 1", in.usage);
    shown = rows.size();
    benchmark::DoNotOptimize(rows);
  }
  s.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_VisibleConnections)->Unit(benchmark::kMicrosecond);

// Its floor: the same texts lower-cased once beforehand, then a substring
// test and a sort on each run.
void BM_VisibleConnectionsFloor(benchmark::State& s) {
  static ListInputs in;
  struct Row {
    std::string name, bucket, endpoint, label;
  };
  std::vector<Row> rows;
  for (const auto& p : in.profiles) {
    rows.push_back({state::full_lower(profiles::display_name(p)), state::full_lower(p.bucket),
                    state::full_lower(p.endpoint), state::full_lower(providers::label_for_endpoint(p.endpoint))});
  }
  const std::string needle = "connection 1";
  for (auto _ : s) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const Row& r = rows[k];
      if (r.name.find(needle) != std::string::npos || r.bucket.find(needle) != std::string::npos ||
          r.endpoint.find(needle) != std::string::npos || r.label.find(needle) != std::string::npos) {
        out.push_back(k);
      }
    }
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
      if (rows[a].label != rows[b].label) return rows[a].label < rows[b].label;
      if (rows[a].name != rows[b].name) return rows[a].name < rows[b].name;
      return a < b;
    });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_VisibleConnectionsFloor)->Unit(benchmark::kMicrosecond);

// 1,000 state-only requests sent at once; the time until the last answer.
void BM_SaveBurst(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.dir / "burst");
  auto sender = persistence::start_writer();
  state::State st;
  st.sync_connections(f.profiles);
  for (auto _ : s) {
    std::vector<runtime::Receiver<Result<void>>> replies;
    replies.reserve(1000);
    for (int k = 0; k < 1000; ++k) {
      st.next_id = 1'000'000 + static_cast<std::uint64_t>(k);
      replies.push_back(persistence::save_state(sender, st));
    }
    for (auto& r : replies) {
      auto v = r.wait();
      if (!v || !*v) std::abort();
    }
  }
  if (must(platform::read_file(paths::config_file(state::kFileName))) != state::to_json(st)) std::abort();
  s.SetItemsProcessed(1000 * s.iterations());
}
BENCHMARK(BM_SaveBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Its floor: the same bytes through replace_file 1,000 times in a row.
void BM_SaveBurstFloor(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.dir / "floor");
  const auto path = paths::config_file(state::kFileName);
  must(paths::create_config_dir_for(path));
  state::State st;
  st.sync_connections(f.profiles);
  const std::string bytes = state::to_json(st);
  for (auto _ : s) {
    for (int k = 0; k < 1000; ++k) must(platform::replace_file(path, bytes));
  }
  s.SetItemsProcessed(1000 * s.iterations());
}
BENCHMARK(BM_SaveBurstFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The writer's own work for each request, without the queue and the hops.
void BM_WriteRequestLoop(benchmark::State& s) {
  auto& f = fixture();
  use_config(f.dir / "direct");
  state::State st;
  st.sync_connections(f.profiles);
  for (auto _ : s) {
    for (int k = 0; k < 1000; ++k) {
      st.next_id = k;
      must(persistence::write_request(st, std::nullopt));
    }
  }
  s.SetItemsProcessed(1000 * s.iterations());
}
BENCHMARK(BM_WriteRequestLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
