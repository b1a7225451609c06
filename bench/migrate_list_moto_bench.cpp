// list_source of a fresh job over a 100,000-key bucket on moto (seeded once)
// beside `rclone lsf -R` of the same bucket in the same run, in turns;
// rclone also made to use ListObjectsV2 as we do (by default it sends the
// older ListObjects to a generic server, which moto answers with less work).
// Then a re-list split in its two halves: the walk alone (the server's
// part), and our writer jobs alone over what it listed, first into a fresh
// job and again with every row unchanged, their rate over the whole and
// over the first and the last tenth of the rows (the median of three
// unchanged passes). Needs a Secret Service
// (the job's keys): run it inside dbus-run-session with gnome-keyring
// unlocked, as the tests are. Last, one page of 1000 from the middle of
// the bucket, ours beside curl sending the same request, in turns: the
// server's time for one request against ours.

// g++ 12 pairs the coroutine frame's aligned_alloc with asio's own
// operator delete across inlining and warns, though asio frees it with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "bench_temp.h"
#include "db/open.h"
#include "listing/live.h"
#include "migrate/create.h"
#include "migrate/list_source.h"
#include "moto_bench.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;
constexpr int kKeys = 100'000;
constexpr int kPairs = 2;

const std::string& seeded() {
  static const std::string name = [] {
    const std::string& b = bench::bucket("migrate-list");
    bench::seed(test::client_for(test::moto(), b), bench::folder_keys("", kKeys));
    return b;
  }();
  return name;
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The walk of the bucket root as list_source takes it, cut into its
// writer batches; nothing written.
Result<std::vector<std::vector<migrate::ListedObject>>> walk(const storage::StorageClient& client) {
  return test::await([client]() -> storage::Async<std::vector<std::vector<migrate::ListedObject>>> {
    std::vector<std::vector<migrate::ListedObject>> batches(1);
    listing::ListingReceiver w = listing::spawn_walk(client, "/");
    for (;;) {
      auto receiving = w.next();
      auto entries = co_await std::move(receiving);
      if (!entries) break;
      if (!*entries) co_return std::unexpected(entries->error());
      for (const Entry& e : **entries) {
        auto o = migrate::listed_from_entry("", e);
        if (!o) continue;
        if (batches.back().size() == migrate::kListedBatch) batches.emplace_back();
        batches.back().push_back(std::move(*o));
      }
    }
    co_return batches;
  });
}

struct Writes {
  double all_s = 0, first_tenth_s = 0, last_tenth_s = 0;
  std::size_t objects = 0, first_tenth = 0, last_tenth = 0;
  std::uint64_t marked = 0;
};

// The batches written one writer job at a time, as list_source sends them.
Writes write_all(benchmark::State& state, const db::Database& db, std::int64_t id,
                 const std::vector<std::vector<migrate::ListedObject>>& batches) {
  Writes w;
  const std::size_t tenth = std::max<std::size_t>(batches.size() / 10, 1);
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const auto b0 = Clock::now();
    auto r = db_jobs::migration_upsert_objects(db, id, batches[i]).wait();
    if (!r) {
      state.SkipWithError(r.error().full().c_str());
      return w;
    }
    w.marked += *r;
    w.objects += batches[i].size();
    if (i < tenth) {
      w.first_tenth_s += since(b0);
      w.first_tenth += batches[i].size();
    }
    if (i >= batches.size() - tenth) {
      w.last_tenth_s += since(b0);
      w.last_tenth += batches[i].size();
    }
  }
  w.all_s = since(t0);
  return w;
}

// Medians of `runs` turns of one page read by our client and by curl.
std::pair<double, double> page_seconds(benchmark::State& state, const storage::StorageClient& client,
                                       const std::string& b, int runs) {
  const auto& m = test::moto();
  const std::string url = fmt::format("{}/{}?list-type=2&encoding-type=url&max-keys=1000&start-after=10%2F0000",
                                      m.endpoint, b);
  std::vector<double> ours, curl;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto page = test::await([&]() {
      storage::ListOptions opts;
      opts.path = "/";
      opts.recursive = true;
      opts.start_after = "10/0000";
      opts.page_size = 1000;
      return client.list_page(std::move(opts));
    });
    ours.push_back(since(t0));
    if (!page || page->items.size() != 1000) state.SkipWithError("our page is not 1000 entries");
    const auto c0 = Clock::now();
    auto r = test::run({"curl", "-sf", "-o", "/dev/null", "--aws-sigv4", "aws:amz:" + m.region + ":s3", "--user",
                        m.access_key + ":" + m.secret_key, url});
    curl.push_back(since(c0));
    if (r.exit_code != 0) state.SkipWithError("curl failed");
  }
  std::sort(ours.begin(), ours.end());
  std::sort(curl.begin(), curl.end());
  return {ours[ours.size() / 2], curl[curl.size() / 2]};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ListSource100k(benchmark::State& state) {
  const std::string& b = seeded();
  auto client = test::client_for(test::moto(), b);
  auto opened = db::open(bench::TempRoot::fresh("list") / "metadata.sqlite", true);
  if (!opened) return state.SkipWithError(opened.error().full().c_str());
  db::Database db = *opened;
  profiles::Profile source;
  source.name = "src";
  source.endpoint = test::moto().endpoint;
  source.bucket = b;
  profiles::Profile target = source;
  target.bucket = "elsewhere";
  auto make_job = [&] {
    return test::await([=]() { return migrate::create_job(db, source, target, "", "", "", "t/", {}); });
  };
  // The load of a shared machine drifts over minutes: ours and rclone in
  // turns, the ratio taken pair by pair.
  std::vector<double> fresh, rclone, ratio;
  std::uint64_t marked_fresh = 0;
  double walked = 0, rclone_v2 = 0;
  Writes into_fresh;
  std::vector<Writes> unchanged;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      auto id = make_job();
      if (!id) return state.SkipWithError(id.error().full().c_str());
      const auto t0 = Clock::now();
      auto r = test::await([&]() { return migrate::list_source(db, *id, client); });
      fresh.push_back(since(t0));
      if (!r) return state.SkipWithError(r.error().full().c_str());
      marked_fresh = *r;
      rclone.push_back(bench::rclone_seconds(state, {"lsf", "-R", "t:" + b}));
      ratio.push_back(fresh.back() / rclone.back());
    }
    rclone_v2 = bench::rclone_seconds(state, {"lsf", "-R", "--s3-list-version", "2", "t:" + b});

    const auto w0 = Clock::now();
    auto batches = walk(client);
    walked = since(w0);
    if (!batches) return state.SkipWithError(batches.error().full().c_str());
    auto split_job = make_job();
    if (!split_job) return state.SkipWithError(split_job.error().full().c_str());
    into_fresh = write_all(state, db, *split_job, *batches);
    for (int i = 0; i < 3; ++i) unchanged.push_back(write_all(state, db, *split_job, *batches));
  }
  auto each = [&](auto field) {
    std::vector<double> v;
    for (const Writes& w : unchanged) v.push_back(field(w));
    return median(v);
  };
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    state.counters[fmt::format("pair{}_fresh_s", i + 1)] = fresh[i];
    state.counters[fmt::format("pair{}_rclone_lsf_s", i + 1)] = rclone[i];
    state.counters[fmt::format("pair{}_fresh_over_rclone", i + 1)] = ratio[i];
  }
  state.counters["rclone_lsf_v2_s"] = rclone_v2;
  state.counters["marked_fresh"] = static_cast<double>(marked_fresh);
  state.counters["walk_alone_s"] = walked;
  state.counters["walk_alone_objects"] = static_cast<double>(into_fresh.objects);
  state.counters["writes_fresh_objects_per_s"] = static_cast<double>(into_fresh.objects) / into_fresh.all_s;
  state.counters["writes_unchanged_objects_per_s"] =
      each([](const Writes& w) { return static_cast<double>(w.objects) / w.all_s; });
  state.counters["writes_unchanged_first_tenth_per_s"] =
      each([](const Writes& w) { return static_cast<double>(w.first_tenth) / w.first_tenth_s; });
  state.counters["writes_unchanged_last_tenth_per_s"] =
      each([](const Writes& w) { return static_cast<double>(w.last_tenth) / w.last_tenth_s; });
  state.counters["marked_unchanged"] = static_cast<double>(unchanged.back().marked);
  const auto [page, curl_page] = page_seconds(state, client, b, 7);
  state.counters["page_ms"] = page * 1000;
  state.counters["curl_page_ms"] = curl_page * 1000;
  state.counters["page_over_curl"] = page / curl_page;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

BENCHMARK(BM_ListSource100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
