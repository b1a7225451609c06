// The browser's thumbnails on the offscreen platform against moto: which
// entries are asked for, the load task's outcome in the browser's state and
// status line, the 60-second rule on a manual clock, and the tile budget.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <numeric>

#include "browser/browser.h"
#include "thumbnails/cache.h"
#include "browser/thumbnails.h"
#include "thumbnails/thumbnails.h"
#include "framework/timers.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/test_env.h"
#include "tile_fixtures.h"

namespace orvo::thumbnails {
namespace {

// The loads are the browser's side of the tiles.
using namespace orvo::browser;

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;

struct ThumbnailLoad : test::BucketFixture {
  ui::ScopedManualTimers timers;
  ui::Handle<Browser> b;

  void SetUp() override {
    test::qt_app();
    ::setenv("XDG_CACHE_HOME", test::fresh_dir("cache").c_str(), 1);
    b = make_browser();
  }

  ui::Handle<Browser> make_browser() {
    auto x = Browser::create(proxied, shared_text("t"), "http://127.0.0.1\nr\n" + bucket + "\n");
    x->layout.mode = ViewMode::Tiles;
    return x;
  }

  Entry listed(const std::string& path, std::uint64_t size, std::optional<std::string> etag = "e") {
    Entry e;
    e.path = path;
    e.name = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
    e.name = e.name.substr(e.name.rfind('/') + 1);
    e.is_dir = path.ends_with('/');
    e.size = size;
    e.etag = std::move(etag);
    return e;
  }
  // Puts the object and lists it as the listing would.
  Entry stored(const std::string& path, const std::string& body) {
    put(path, body);
    auto meta = test::await([&] { return storage::stat(direct, path); });
    EXPECT_TRUE(meta);
    Entry e = listed(path, meta->size, meta->etag);
    e.modified = meta->modified;
    return e;
  }

  static void show(Browser& x, const std::vector<Entry>& entries) {
    std::vector<RowHandle> rows;
    for (const auto& e : entries) rows.push_back(model::row_from_entry(e));
    x.folder_model.rows = std::make_shared<const RowList>(RowList::of(std::move(rows)));
    VisibleList order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    x.folder_model.visible = std::make_shared<const VisibleList>(std::move(order));
  }

  std::string key(const Entry& e) const { return cache_key(b->namespace_key, e); }
  void request(Browser& x) { request_thumbnails(x, 0, 100, 4); }
  bool settle(Browser& x) { return test::pump_until([&] { return x.thumbnails.thumbnail_pending.empty(); }); }
};

TEST_F(ThumbnailLoad, AsksOnlyForImagesOnScreenInTheTileLayout) {
  struct Case {
    Entry entry;
    bool unshared, shared;
  };
  const std::uint64_t nine_mib = 9ull << 20;
  const Case cases[] = {
      {listed("p/photo.jpg", 10), true, true},
      {listed("p/UPPER.JPEG", 10), true, true},
      {listed("p/a.b.WebP", 10), true, true},
      {listed("p/x.gif", 10), true, true},
      {listed("p/x.bmp", 10), true, true},
      {listed("p/pics.png/", 0), false, false},
      {listed("p/notes.txt", 10), false, false},
      {listed("p/x.tiff", 10), false, false},
      {listed("p/jpg", 10), true, true},  // no dot: the whole name is the extension
      {listed("p/trailing.", 10), false, false},
      {listed("p/nine.jpg", nine_mib), false, true},
      {listed("p/nine-no-etag.jpg", nine_mib, std::nullopt), false, false},
      {listed("p/limit.jpg", 8'388'608), true, true},
  };
  for (bool shared : {false, true}) {
    auto x = make_browser();
    x->thumbnails.shared = shared;
    std::vector<Entry> entries;
    for (const auto& c : cases) entries.push_back(c.entry);
    show(*x, entries);
    request_thumbnails(*x, 0, 4, 4);  // 4 rows of 4 cover all 13
    for (const auto& c : cases) {
      EXPECT_EQ(x->thumbnails.thumbnail_pending.contains(key(c.entry)), shared ? c.shared : c.unshared)
          << c.entry.path << (shared ? " shared" : "");
    }
    // Only the rows asked for: row 1 of 4 columns is positions 4 to 7.
    auto y = make_browser();
    show(*y, entries);
    request_thumbnails(*y, 1, 2, 4);
    EXPECT_FALSE(y->thumbnails.thumbnail_pending.contains(key(cases[0].entry)));
    EXPECT_TRUE(y->thumbnails.thumbnail_pending.contains(key(cases[4].entry)));
    EXPECT_EQ(y->thumbnails.thumbnail_pending.size(), 1u);
    // Rows past the end and huge ranges stop at the end of the order.
    request_thumbnails(*y, 0, SIZE_MAX, SIZE_MAX);
  }
  auto list = make_browser();
  list->layout.mode = ViewMode::List;
  show(*list, {listed("p/photo.jpg", 10)});
  request(*list);
  EXPECT_TRUE(list->thumbnails.thumbnail_pending.empty());
}

TEST_F(ThumbnailLoad, TilesAndFailuresWithOneWarningPerBrowser) {
  const Entry image = stored("f/a.png", test::encoded(test::picture(100, 50), "PNG"));
  const Entry text = stored("f/b.png", "not an image");
  const Entry gone1 = listed("f/gone1.jpg", 100), gone2 = listed("f/gone2.jpg", 100);
  show(*b, {image, text, gone1, gone2});
  request(*b);
  ASSERT_TRUE(settle(*b));
  const auto& t = b->thumbnails;
  ASSERT_TRUE(t.thumbnail_tiles.contains(key(image)));
  EXPECT_EQ(t.thumbnail_tiles.at(key(image)).size(), QSize(256, 128));
  EXPECT_EQ(tile_for(TileShelf(*b), image), &t.thumbnail_tiles.at(key(image)));
  EXPECT_EQ(t.thumbnail_bytes, kTileCost);
  for (const Entry* e : {&text, &gone1, &gone2}) EXPECT_TRUE(t.thumbnail_failed.contains(key(*e))) << e->path;
  // The two read failures say so once; an undecodable picture says nothing.
  EXPECT_TRUE(t.thumbnail_error_shown);
  EXPECT_EQ(b->status.generation, 1u);
  ASSERT_TRUE(b->status.text);
  EXPECT_TRUE(b->status.text->starts_with("缩略图读取失败：")) << *b->status.text;
  EXPECT_EQ(b->status.notice->first, StatusKind::Warning);

  // Another browser of the connection warns once for itself.
  auto other = make_browser();
  show(*other, {gone1});
  request(*other);
  ASSERT_TRUE(settle(*other));
  EXPECT_EQ(other->status.generation, 1u);
}

TEST_F(ThumbnailLoad, FailedKeyIsAskedAgainAfterSixtySeconds) {
  const Entry text = stored("r/b.png", "not an image");
  show(*b, {text});
  request(*b);
  ASSERT_TRUE(settle(*b));
  ASSERT_TRUE(b->thumbnails.thumbnail_failed.contains(key(text)));
  EXPECT_EQ(b->status.generation, 0u);
  timers.advance(59s);
  request(*b);
  EXPECT_TRUE(b->thumbnails.thumbnail_pending.empty());
  timers.advance(1s);
  request(*b);
  EXPECT_TRUE(b->thumbnails.thumbnail_pending.contains(key(text)));
  ASSERT_TRUE(settle(*b));
  // Recorded in the future (a clock set back): still not asked.
  b->thumbnails.thumbnail_failed[key(text)] = ui::clock().now() + 1h;
  request(*b);
  EXPECT_TRUE(b->thumbnails.thumbnail_pending.empty());
}

// The filler: while the list scrolls, painted tiles are only marked; the
// pause counts from the last scroll, and at its end the marked tiles still
// on screen load and the others are forgotten.
TEST_F(ThumbnailLoad, NothingStartsWhileTheListScrolls) {
  const Entry shown = stored("w/a.png", test::encoded(test::picture(40, 40), "PNG"));
  const Entry passed = stored("w/b.png", test::encoded(test::picture(40, 40), "PNG"));
  show(*b, {shown, passed});
  b->filler.scrolled(*b, 0, 2);
  b->filler.row_painted(*b, 0, 1);
  b->filler.row_painted(*b, 1, 1);
  timers.advance(kScrollPause - 20ms);
  b->filler.scrolled(*b, 0, 1);  // row 1 scrolled off again
  timers.advance(kScrollPause - 20ms);
  test::pump_until([] { return false; }, 100ms);
  // No load ran: the marks are all there is.
  for (const Entry* e : {&shown, &passed}) EXPECT_TRUE(b->thumbnails.thumbnail_pending.contains(key(*e)));
  EXPECT_TRUE(b->thumbnails.thumbnail_tiles.empty());
  EXPECT_TRUE(b->filler.paused());
  timers.advance(20ms);
  EXPECT_FALSE(b->filler.paused());
  EXPECT_FALSE(b->thumbnails.thumbnail_pending.contains(key(passed)));
  ASSERT_TRUE(settle(*b));
  EXPECT_TRUE(b->thumbnails.thumbnail_tiles.contains(key(shown)));
  EXPECT_FALSE(b->thumbnails.thumbnail_tiles.contains(key(passed)));
  EXPECT_FALSE(b->thumbnails.thumbnail_failed.contains(key(passed)));
  // Unpaused, a painted row loads at once.
  b->filler.row_painted(*b, 1, 1);
  EXPECT_TRUE(b->thumbnails.thumbnail_pending.contains(key(passed)));
  ASSERT_TRUE(settle(*b));
  EXPECT_TRUE(b->thumbnails.thumbnail_tiles.contains(key(passed)));
}

TEST_F(ThumbnailLoad, SharedCacheWarningAgainAfterTheSettingChanges) {
  const Entry one = stored("s/1.png", test::encoded(test::picture(30, 30), "PNG"));
  const Entry two = stored("s/2.png", test::encoded(test::picture(31, 30), "PNG"));
  const Entry three = stored("s/3.png", test::encoded(test::picture(32, 30), "PNG"));
  b->thumbnails.shared = true;
  for (const Entry* e : {&one, &two}) {
    proxy.push(Fault::Status403, 1, "GET");  // the shared tile's read
    show(*b, {*e});
    request(*b);
    ASSERT_TRUE(settle(*b));
    EXPECT_TRUE(b->thumbnails.thumbnail_tiles.contains(key(*e))) << e->path;
  }
  EXPECT_EQ(b->status.generation, 1u) << "once";
  ASSERT_TRUE(b->status.text);
  EXPECT_TRUE(b->status.text->starts_with("共享缩略图缓存不可用：")) << *b->status.text;
  set_shared_thumbnails(*b, false);
  set_shared_thumbnails(*b, true);
  proxy.push(Fault::Status403, 1, "GET");
  show(*b, {three});
  request(*b);
  ASSERT_TRUE(settle(*b));
  EXPECT_EQ(b->status.generation, 2u);
}

TEST_F(ThumbnailLoad, LoadWhosePositionChangedLeavesNoTrace) {
  const Entry a = stored("m/a.png", test::encoded(test::picture(30, 30), "PNG"));
  const Entry c = stored("m/c.png", test::encoded(test::picture(30, 30), "PNG"));
  show(*b, {a});
  request(*b);
  show(*b, {c});  // another folder, before the load looked
  ASSERT_TRUE(settle(*b));
  // And one that left the tile layout.
  b->layout.mode = ViewMode::Tiles;
  request(*b);
  b->layout.mode = ViewMode::List;
  ASSERT_TRUE(settle(*b));
  const auto& t = b->thumbnails;
  EXPECT_TRUE(t.thumbnail_tiles.empty());
  EXPECT_TRUE(t.thumbnail_failed.empty());
  EXPECT_EQ(proxy.count(), 0u);
}

TEST_F(ThumbnailLoad, TheNewestTilesWithinTheBudget) {
  QImage tile(8, 8, QImage::Format_RGB32);
  for (int i = 0; i < 129; ++i) keep_tile(TileStore(*b), "k" + std::to_string(i), tile);
  const auto& t = b->thumbnails;
  EXPECT_EQ(t.thumbnail_tiles.size(), 128u);
  EXPECT_EQ(t.thumbnail_bytes, kTileBudget);
  EXPECT_FALSE(t.thumbnail_tiles.contains("k0"));
  EXPECT_TRUE(t.thumbnail_tiles.contains("k1"));
  EXPECT_TRUE(t.thumbnail_tiles.contains("k128"));
}

}  // namespace
}  // namespace orvo::thumbnails
