// The whole preview: a job made by job creation, its index counted, its
// source probed on moto through the fault proxy (whose log shows each
// probe's Range), the estimate stored in the row.

#include <gtest/gtest.h>

#include "migrate/create.h"
#include "migrate/preview.h"
#include "migrate_fixture.h"
#include "store/rows.h"
#include "store/write.h"
#include "support/bucket_fixture.h"
#include "support/storage_client.h"

namespace orvo::migrate {
namespace {

using orvo::test::scalar;
using orvo::test::text;
using test::ok;

struct Previews : orvo::test::BucketFixture {
  test::Store s = test::open_store();
  profiles::Profile source = test::profile("src", bucket.c_str());
  profiles::Profile target = test::profile("dst", "elsewhere");

  std::int64_t job(const std::string& prefix, std::vector<std::string> items = {}) {
    return ok(test::on_core([=, this]() {
      if (items.empty()) return create_job(s.db, source, target, prefix, "", "", "t/", Options{});
      return create_job_from_selection(s.db, source, target, prefix, items, "t/", Options{});
    }));
  }
  Result<Preview> run(std::int64_t id, std::optional<db::Database> writes = std::nullopt) {
    return test::on_core([=, this]() {
      return writes ? preview(s.db, proxied, id, *writes) : preview(s.db, proxied, id);
    });
  }
  void index(const std::vector<std::string>& keys, std::uint64_t size) {
    const std::int64_t ns = ok(orvo::store::namespace_id(s.c, profiles::storage_identity(source)));
    std::vector<orvo::store::WrittenFile> files;
    for (const auto& k : keys) files.push_back({k, size, 1});
    ok(orvo::store::upsert_entry(s.c, ns, files, 1));
  }
  std::string column(std::int64_t id, const std::string& col) {
    return text(s.c, "SELECT " + col + " FROM migrations WHERE id = " + std::to_string(id));
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : proxy.seen()) {
      auto range = r.headers.find("range");
      out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')) +
                    (range == r.headers.end() ? "" : " " + range->second));
    }
    return out;
  }
};

TEST_F(Previews, TheProbeReadsAtMostItsShareOfTheFirstObjectFound) {
  put("p/small", std::string(100, 'x'));
  put("q/big", orvo::test::pattern(10 << 20));
  index({"p/small"}, 100);
  struct Case {
    std::string prefix;
    std::vector<std::string> items;
    std::string range;
  };
  for (const Case& c : {Case{"p/", {}, "bytes=0-99"}, Case{"q/", {}, "bytes=0-4194303"},
                        Case{"", {"gone.txt", "q/big"}, "bytes=0-4194303"}}) {
    const std::int64_t id = job(c.prefix, c.items);
    proxy.clear_seen();
    Preview p = ok(run(id));
    ASSERT_TRUE(p.bytes_per_sec) << c.prefix;
    EXPECT_GT(*p.bytes_per_sec, 0);
    std::vector<std::string> gets;
    for (const auto& r : requests()) {
      if (r.starts_with("GET") && r.find("bytes=") != std::string::npos) gets.push_back(r);
    }
    ASSERT_EQ(gets.size(), 1u) << c.prefix;
    EXPECT_TRUE(gets[0].ends_with(c.range)) << gets[0];
    EXPECT_EQ(column(id, "state"), "previewed");
    EXPECT_EQ(column(id, "preview"), p.to_json());
  }
  // The selection's missing first object was passed over, not reported.
  const auto all = requests();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& r) { return r.starts_with("HEAD") && r.find("gone.txt") != std::string::npos; }));
}

TEST_F(Previews, NoMeasurementStillCosts) {
  put("e/sub/");
  put("e/empty", "");
  put("e/sub/empty", "");
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back("e/f" + std::to_string(i));
  index(keys, 1'000'000);
  const std::int64_t id = job("e/");
  Preview p = ok(run(id));
  EXPECT_FALSE(p.bytes_per_sec);
  EXPECT_FALSE(p.seconds);
  EXPECT_EQ(p.objects, 1000u);
  EXPECT_EQ(p.bytes, 1'000'000'000u);
  EXPECT_DOUBLE_EQ(p.egress_usd, 0.09);
  EXPECT_DOUBLE_EQ(p.request_usd, 0.01);
}

TEST_F(Previews, TheBandwidthLimitBoundsTheTime) {
  put("p/a", orvo::test::pattern(kProbeEnough));  // enough for the probe to time bytes
  index({"p/a"}, 1'000'000);
  const std::int64_t id = job("p/");
  const Preview free = ok(run(id));
  ASSERT_TRUE(free.seconds);
  EXPECT_LT(*free.seconds, 1000.0) << "moto on loopback reads far faster than 1 kB/s";
  // 1,000 bytes a second for 1,000,000 bytes: at least 1,000 seconds.
  ASSERT_TRUE(s.c.exec("UPDATE migrations SET options = json_set(options, '$.bandwidth_bps', 1000) WHERE id = " +
                       std::to_string(id)));
  const Preview paced = ok(run(id));
  ASSERT_TRUE(paced.seconds);
  EXPECT_DOUBLE_EQ(*paced.seconds, 1000.0);
  EXPECT_TRUE(paced.bytes_per_sec) << "the probe still says what it measured";
}

TEST_F(Previews, OtherStatesStayAndAGoneWriterKeepsTheOldPreview) {
  put("p/a", "abc");
  index({"p/a"}, 3);
  const std::int64_t id = job("p/");
  ASSERT_TRUE(s.c.exec("UPDATE migrations SET state = 'copied' WHERE id = " + std::to_string(id)));
  Preview first = ok(run(id));
  EXPECT_EQ(first.objects, 1u);
  EXPECT_EQ(column(id, "state"), "copied");
  const std::string before = test::row_dump(s.c, id);

  index({"p/b"}, 5);
  auto gone = run(id, db::Database());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().full(), "database writer stopped");
  EXPECT_EQ(test::row_dump(s.c, id), before);

  // The task body hands its result to whoever waits.
  auto [tx, rx] = runtime::oneshot<Result<Preview>>();
  auto body = runtime::spawn(
      [db = s.db, client = proxied, id, tx = std::move(tx)]() mutable -> boost::asio::awaitable<bool> {
        co_await run_preview(db, client, id, std::move(tx));
        co_return true;
      });
  auto answer = rx.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(ok(std::move(*answer)).objects, 2u);
}

TEST(MigrateEstimate, TimeAndCost) {
  CostRates rates = default_cost_rates();  // 0.09 per GB, 0.005 per thousand requests
  struct Case {
    std::uint64_t objects, bytes;
    std::optional<double> bps;
    std::optional<double> seconds;
    double egress, requests;
  };
  for (const Case& c : {Case{0, 0, std::nullopt, std::nullopt, 0, 0}, Case{10, 300, 1.0, std::nullopt, 300 / 1e9 * 0.09, 1e-4},
                        Case{10, 300, 1.5, 200, 300 / 1e9 * 0.09, 1e-4}, Case{1000, 1'000'000'000, 1e6, 1000, 0.09, 0.01}}) {
    store::PreviewCounts counts;
    counts.objects = c.objects;
    counts.bytes = c.bytes;
    const std::optional<Measurement> m =
        c.bps ? std::optional<Measurement>(Measurement{0, *c.bps, kProbeBytes}) : std::nullopt;
    const Preview p = estimate(counts, m, rates, 1);
    EXPECT_EQ(p.seconds.has_value(), c.seconds.has_value()) << c.bytes;
    if (c.seconds) EXPECT_DOUBLE_EQ(*p.seconds, *c.seconds);
    EXPECT_DOUBLE_EQ(p.egress_usd, c.egress);
    EXPECT_DOUBLE_EQ(p.request_usd, c.requests);
    EXPECT_EQ(p.rates, rates);
  }
}

TEST_F(Previews, CountsLiveWhereTheIndexHasNotSeenTheFolderOrFellBehindIt) {
  put("p/a", "abc");
  index({"p/a"}, 3);
  ASSERT_TRUE(s.c.exec("UPDATE namespaces SET indexed_at = 100; UPDATE dirs SET listed_at = 100"));
  // Made after the index was built, by another program.
  for (const char* k : {"new/x1", "new/x2", "new/sub/x3"}) put(k, std::string(10, 'n'));
  const std::int64_t ns = ok(orvo::store::namespace_id(s.c, profiles::storage_identity(target)));
  ok(orvo::store::upsert_entry(s.c, ns, {{"t/x1", 1, 1}}, 1));

  const std::int64_t added = job("new/");
  Preview p = ok(run(added));
  EXPECT_EQ(p.counted_from, "live");
  EXPECT_EQ(p.objects, 3u);
  EXPECT_EQ(p.bytes, 30u);
  EXPECT_EQ(p.conflicts, 1u) << "the target is still looked up in its index";
  EXPECT_EQ(p.conflict_sample, std::vector<std::string>{"t/x1"});
  EXPECT_EQ(column(added, "preview"), p.to_json());
  EXPECT_EQ(preview_from_json(column(added, "preview")).value(), p);

  // A folder the index has seen, with nothing newer: counted from it.
  put("p/b", "de");
  const std::int64_t known = job("p/");
  EXPECT_EQ(ok(run(known)).counted_from, "index");
  EXPECT_EQ(ok(run(known)).objects, 1u);
  // A selection of a folder it has not seen is listed.
  EXPECT_EQ(ok(run(job("", {"p/a", "new/sub/"}))).objects, 2u);

  // The browser showed a folder after the index was built: the index is
  // behind the connection, so even a known folder is listed.
  ASSERT_TRUE(s.c.exec("UPDATE dirs SET listed_at = 200 WHERE path = ''"));
  p = ok(run(known));
  EXPECT_EQ(p.counted_from, "live");
  EXPECT_EQ(p.objects, 2u);
  EXPECT_EQ(p.bytes, 5u);
  ASSERT_TRUE(s.c.exec("UPDATE dirs SET listed_at = 100"));
  ASSERT_TRUE(s.c.exec("INSERT INTO changes (ns, path, kind, at) SELECT id, 'p/b', 'put', 150 FROM namespaces"));
  EXPECT_EQ(ok(run(known)).counted_from, "live");
  ASSERT_TRUE(s.c.exec("DELETE FROM changes"));
  EXPECT_EQ(ok(run(known)).counted_from, "index");
  // An index run under way has not reached every folder yet.
  ASSERT_TRUE(s.c.exec("INSERT INTO index_runs (ns, gen, started_at, objects) SELECT id, 1, 300, 0 FROM namespaces"));
  EXPECT_EQ(ok(run(known)).counted_from, "live");
}

// Keys ending in "/" that hold bytes are objects with their sizes; an empty
// marker is a folder and counts for nothing.
TEST_F(Previews, KeysEndingInASlashCountWithTheirBytes) {
  put("s/a", std::string(20, 'a'));
  put("s/b", std::string(23, 'b'));
  for (const char* k : {"s/c/", "s/d/", "s/e/"}) orvo::test::put_object(direct, k, std::string(52, 'c'));
  ASSERT_EQ(orvo::test::write_keys(direct, {"s/empty/"}), "");
  const Preview p = ok(run(job("s/")));
  EXPECT_EQ(p.counted_from, "live");
  EXPECT_EQ(p.objects, 5u);
  EXPECT_EQ(p.bytes, 199u);
}

TEST_F(Previews, ManyTinyObjectsCostTheirRoundTripsAndLargeOnesTheirBytes) {
  for (int i = 0; i < 120; ++i) put("m/" + std::to_string(i), std::string(10, 'm'));
  const Preview tiny = ok(run(job("m/")));
  ASSERT_TRUE(tiny.request_seconds);
  ASSERT_TRUE(tiny.seconds);
  EXPECT_GT(*tiny.request_seconds, 0);
  // 120 GETs and 120 PUTs, six at a time: a 10-byte read times the round
  // trip, not the bytes, so the round trips are the whole estimate.
  EXPECT_DOUBLE_EQ(*tiny.seconds, 240 * *tiny.request_seconds / 6);

  // A 100-byte first file does not stand for the 5 MiB one beside it.
  put("b/a-small", std::string(100, 's'));
  put("b/big", orvo::test::pattern(5 << 20));
  proxy.clear_seen();
  const Preview mixed = ok(run(job("b/")));
  ASSERT_TRUE(mixed.seconds && mixed.bytes_per_sec && mixed.request_seconds);
  const auto all = requests();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& r) {
    return r.starts_with("GET") && r.find("/b/big bytes=0-4194303") != std::string::npos;
  }));
  EXPECT_NEAR(*mixed.seconds, 4 * *mixed.request_seconds / 6 + mixed.bytes / *mixed.bytes_per_sec, 1e-9);
  EXPECT_LT(*mixed.seconds, 60.0) << "loopback reads megabytes a second, not a hundred bytes a millisecond";
}

// Small files listed first do not leave larger ones untimed: the probe
// looks on, past the first files and to later roots, for one large enough.
TEST_F(Previews, LargeObjectsBehindSmallOnesAreStillTimed) {
  for (int i = 0; i < 9; ++i) put("s/a" + std::to_string(i), std::string(1000, 'a'));
  for (int i = 0; i < 4; ++i) put("s/z" + std::to_string(i), orvo::test::pattern(1 << 20, i));
  struct Case {
    std::string prefix;
    std::vector<std::string> items;
    std::string read;
  };
  for (const Case& c : {Case{"s/", {}, "/s/z0 bytes=0-1048575"},
                        Case{"s/", {"s/a0", "s/a1/", "s/z3", "s/z2"}, "/s/z3 bytes=0-1048575"}}) {
    SCOPED_TRACE(c.items.size());
    const std::int64_t id = job(c.prefix, c.items);
    proxy.clear_seen();
    const Preview p = ok(run(id));
    ASSERT_TRUE(p.seconds && p.bytes_per_sec);
    EXPECT_NEAR(*p.seconds, p.objects * 2 * *p.request_seconds / 6 + p.bytes / *p.bytes_per_sec, 1e-9);
    std::vector<std::string> reads;
    for (const auto& r : requests()) {
      if (r.starts_with("GET") && r.find("bytes=") != std::string::npos) reads.push_back(r);
    }
    ASSERT_FALSE(reads.empty());
    EXPECT_TRUE(reads.back().ends_with(c.read)) << reads.back();
  }
}

TEST(MigrateEstimate, RoundTripsAtTheJobsConcurrency) {
  const CostRates rates = default_cost_rates();
  struct Case {
    std::uint64_t objects, bytes;
    Measurement m;
    std::uint64_t concurrency;
    std::optional<double> seconds;
  };
  for (const Case& c : {
           // A short read: small objects cost their round trips alone.
           Case{1000, 10'000, {0.01, 1e6, 100}, 4, 5.0},
           // ... larger ones on average cannot be told from it.
           Case{10, 1'000'000'000, {0.01, 1e6, 100}, 4, std::nullopt},
           Case{10, 1'000'000, {0.01, 1e6, kProbeBytes}, 2, 0.1 + 1.0},
           Case{10, 1'000'000, {0.01, 1e6, kProbeEnough}, 0, 0.2 + 1.0},
       }) {
    store::PreviewCounts counts;
    counts.objects = c.objects;
    counts.bytes = c.bytes;
    const Preview p = estimate(counts, c.m, rates, c.concurrency);
    EXPECT_EQ(p.request_seconds, c.m.request_seconds);
    EXPECT_EQ(p.bytes_per_sec, c.m.bytes_per_sec);
    ASSERT_EQ(p.seconds.has_value(), c.seconds.has_value()) << c.bytes;
    if (c.seconds) EXPECT_DOUBLE_EQ(*p.seconds, *c.seconds) << c.bytes;
  }
}

}  // namespace
}  // namespace orvo::migrate
