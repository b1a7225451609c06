// Thumbnails of 300 generated 12-megapixel JPEGs on moto, as the tile
// layout asks for them, with cold caches: the time until every load has
// ended and the process's peak memory, beside the two floors of the same
// run, `rclone copy` of the objects (transfer) and `vipsthumbnail --size
// 256` of the local copies on every core (decode). Then the same tiles from
// a warm local cache, through a fault proxy that counts the requests,
// beside reading the same tile files bare.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "bench_temp.h"
#include "browser/browser.h"
#include "thumbnails/cache.h"
#include "browser/thumbnails.h"
#include "thumbnails/thumbnails.h"
#include "moto_bench.h"
#include "storage/objects.h"
#include "support/fault_proxy.h"
#include "support/index_db.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 300;
constexpr int kDistinct = 6;
const std::string kBucket = "thumbnails-12mp";

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A 4000 x 3000 picture with gradients, shapes and fine noise, so its JPEG
// is photo-like in size (a few MiB) and decoding costs what a photo does.
std::string photo(unsigned seed) {
  QImage img(4000, 3000, QImage::Format_RGB32);
  QPainter p(&img);
  QLinearGradient g(0, 0, 4000, 3000);
  g.setColorAt(0, QColor::fromHsv(static_cast<int>(seed * 50 % 360), 180, 230));
  g.setColorAt(1, QColor::fromHsv(static_cast<int>((seed * 50 + 140) % 360), 200, 90));
  p.fillRect(img.rect(), g);
  std::mt19937 rng(seed);
  for (int i = 0; i < 400; ++i) {
    p.setBrush(QColor::fromHsv(static_cast<int>(rng() % 360), 160, 60 + static_cast<int>(rng() % 190), 140));
    p.setPen(Qt::NoPen);
    p.drawEllipse(static_cast<int>(rng() % 4000) - 200, static_cast<int>(rng() % 3000) - 200, 50 + static_cast<int>(rng() % 600),
                  50 + static_cast<int>(rng() % 600));
  }
  p.end();
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int n = static_cast<int>(rng() % 17) - 8;
      const QRgb c = line[x];
      line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
    }
  }
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 90);
  return out.toStdString();
}

struct Seeded {
  std::vector<Entry> entries;
  double mean_mib = 0;
};

// The photos, made and uploaded once per run.
const Seeded& seeded() {
  static const Seeded s = [] {
    test::qt_app();
    std::vector<std::string> bodies(kDistinct);
    std::vector<std::thread> makers;
    for (int i = 0; i < kDistinct; ++i) makers.emplace_back([&, i] { bodies[i] = photo(static_cast<unsigned>(i + 1)); });
    for (auto& t : makers) t.join();
    const auto client = test::client_for(test::moto(), bench::bucket(kBucket));
    Seeded out;
    std::vector<runtime::Task<Result<void>>> puts;
    for (int i = 0; i < kPhotos; ++i) {
      const std::string& body = bodies[i % kDistinct];
      if (body.size() > 8'388'608) throw std::runtime_error("a photo is over 8 MiB");
      Entry e;
      e.path = fmt::format("photos/img{:03}.jpg", i);
      e.name = e.path.substr(7);
      e.size = body.size();
      out.entries.push_back(e);
      out.mean_mib += body.size() / 1048576.0 / kPhotos;
      puts.push_back(runtime::spawn([client, path = e.path, body]() {
        return storage::write(client, path, std::vector<std::uint8_t>(body.begin(), body.end()));
      }));
      if (puts.size() == 16 || i + 1 == kPhotos) {
        for (auto& t : puts) {
          auto r = t.wait();
          if (!r || !*r) throw std::runtime_error("seeding a photo failed");
        }
        puts.clear();
      }
    }
    for (auto& e : out.entries) {
      auto meta = test::await([&] { return storage::stat(client, e.path); });
      if (!meta) throw std::runtime_error(meta.error().full());
      e.etag = meta->etag;
      e.modified = meta->modified;
    }
    return out;
  }();
  return s;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One browser in the tile layout over the photos, asking for every tile as
// a grid scrolled through would; true when every load gave a tile.
bool load_all(const storage::StorageClient& client, const std::vector<Entry>& entries, int* tiles) {
  auto b = browser::Browser::create(client, browser::shared_text("bench"), "bench\n\n" + kBucket + "\n");
  b->layout.mode = browser::ViewMode::Tiles;
  std::vector<browser::RowHandle> rows;
  for (const auto& e : entries) rows.push_back(browser::model::row_from_entry(e));
  b->folder_model.rows = std::make_shared<const browser::RowList>(browser::RowList::of(std::move(rows)));
  browser::VisibleList order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  b->folder_model.visible = std::make_shared<const browser::VisibleList>(std::move(order));
  browser::request_thumbnails(*b, 0, entries.size(), 1);
  const bool done = test::pump_until([&] { return b->thumbnails.thumbnail_pending.empty(); }, std::chrono::minutes(10));
  // Every load ends in a tile or a failure; the browser keeps only the
  // newest 128 tiles.
  *tiles = static_cast<int>(entries.size() - b->thumbnails.thumbnail_failed.size());
  return done && b->thumbnails.thumbnail_failed.empty();
}

void BM_ThumbnailsCold(benchmark::State& state) {
  const auto& s = seeded();
  const auto client = test::client_for(test::moto(), bench::bucket(kBucket));
  int tiles = 0;
  for (auto _ : state) {
    ::setenv("XDG_CACHE_HOME", bench::TempRoot::fresh("cold-cache").c_str(), 1);
    reset_peak();
    const auto t0 = Clock::now();
    const bool ok = load_all(client, s.entries, &tiles);
    state.SetIterationTime(seconds_since(t0));
    if (!ok) return state.SkipWithError("a tile failed");
  }
  state.counters["tiles"] = tiles;
  state.counters["photo_MiB"] = s.mean_mib;
  state.counters["peak_rss_MiB"] = test::peak_kb() / 1024.0;
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ThumbnailsCold)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneCopyThenVipsthumbnail(benchmark::State& state) {
  (void)seeded();
  const unsigned cores = std::thread::hardware_concurrency();
  double copy_s = 0, vips_s = 0;
  for (auto _ : state) {
    const auto dir = bench::TempRoot::fresh("rclone-copy");
    const double c = bench::rclone_seconds(state, {"copy", "--transfers", "8", "t:" + kBucket + "/photos", dir.string()});
    const auto t0 = Clock::now();
    const auto r = test::run({"sh", "-c",
                              fmt::format("cd '{}' && ls *.jpg | xargs -P {} -n 10 vipsthumbnail --size 256 -o tn_%s.jpg",
                                          dir.string(), cores)});
    const double v = seconds_since(t0);
    if (r.exit_code != 0) return state.SkipWithError(r.err.c_str());
    state.SetIterationTime(c + v);
    copy_s += c;
    vips_s += v;
    std::filesystem::remove_all(dir);
  }
  state.counters["rclone_copy_s"] = copy_s / static_cast<double>(state.iterations());
  state.counters["vipsthumbnail_s"] = vips_s / static_cast<double>(state.iterations());
  state.counters["cores"] = cores;
}
BENCHMARK(BM_PeerRcloneCopyThenVipsthumbnail)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

// Warm: the local cache of a first pass, every request counted at a proxy.
void BM_ThumbnailsWarmLocal(benchmark::State& state) {
  const auto& s = seeded();
  test::FaultProxy proxy(test::moto().host);
  const auto client = test::client_for(test::moto(), bench::bucket(kBucket), test::fast_policy(), false, proxy.endpoint());
  ::setenv("XDG_CACHE_HOME", bench::TempRoot::fresh("warm-cache").c_str(), 1);
  int tiles = 0;
  if (!load_all(client, s.entries, &tiles)) return state.SkipWithError("the first pass failed");
  proxy.clear_seen();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = load_all(client, s.entries, &tiles);
    state.SetIterationTime(seconds_since(t0) / kPhotos);
    if (!ok) return state.SkipWithError("a tile failed");
  }
  state.counters["requests"] = static_cast<double>(proxy.count());
  state.counters["tiles"] = tiles;
}
BENCHMARK(BM_ThumbnailsWarmLocal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The peer of a warm tile: the same files read whole, one after another.
void BM_PeerReadTileFiles(benchmark::State& state) {
  const auto& s = seeded();
  std::vector<std::filesystem::path> files;
  for (const auto& e : s.entries) {
    if (auto p = thumbnails::local_tile_path(thumbnails::cache_key("bench\n\n" + kBucket + "\n", e))) {
      files.push_back(*p);
    }
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::size_t bytes = 0;
    for (const auto& f : files) bytes += thumbnails::read_local_tile(f).value_or(std::vector<std::uint8_t>{}).size();
    state.SetIterationTime(seconds_since(t0) / static_cast<double>(files.size()));
    if (bytes == 0) return state.SkipWithError("no tile files");
  }
}
BENCHMARK(BM_PeerReadTileFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
