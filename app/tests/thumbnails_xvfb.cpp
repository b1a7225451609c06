// Thumbnails in a real window on a virtual X server: the workspace window
// with a browser of a moto folder of generated images, a few other files
// and one image that cannot be decoded, switched to the tile layout with
// QTest and scrolled with the wheel and keys, once with the shared cache
// off and once on. Screens in both palettes under
// build/ui-screens/thumbnails/ for a person to look at.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include "browser/browser.h"
#include "browser/navigation.h"
#include "thumbnails/cache.h"
#include "browser/thumbnails.h"
#include "thumbnails/thumbnails.h"
#include "browser/view/view.h"
#include "db/open.h"
#include "framework/list_view.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace orvo::thumbnails {
namespace {

// The loads are the browser's side of the tiles.
using namespace orvo::browser;

std::string image(int i) {
  const int w = 60 + (i * 37) % 500, h = 60 + (i * 53) % 400;
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(i % 5 == 0 ? QColor(Qt::transparent) : QColor::fromHsv((i * 29) % 360, 160, 220));
  QPainter p(&img);
  p.setBrush(QColor::fromHsv((i * 29 + 180) % 360, 200, 120));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRect(w / 6, h / 6, w * 2 / 3, h * 2 / 3));
  p.end();
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, i % 3 == 0 ? "PNG" : "JPEG");
  return out.toStdString();
}

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("thumbnails") {}
  view::BrowserView* view = nullptr;
  Browser& b() const { return *view->browser(); }

  // Every image entry on screen holds its tile or failed, and no load runs.
  bool tiles_settled() const {
    const Browser& x = b();
    return x.thumbnails.thumbnail_pending.empty() && !x.thumbnails.thumbnail_tiles.empty();
  }
  void wheel(int steps) {
    QWidget* list = view->file_list();
    const QPointF at = list->rect().center();
    QWheelEvent e(at, list->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, {}, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(list, &e);
    QTest::qWait(50);
  }
};

TEST(ThumbnailsXvfb, TileGridWithThumbnailsIconsAndTheFailedTile) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ::setenv("XDG_CACHE_HOME", test::fresh_dir("thumbnail-cache").c_str(), 1);
  const auto profiles = test::save_moto_profiles(1, "pictures");
  const auto client = test::client_for(test::moto(), profiles[0].bucket);
  for (int i = 0; i < 60; ++i) {
    test::put_object(client, "pics/img" + std::to_string(100 + i) + (i % 3 == 0 ? ".png" : ".jpg"), image(i));
  }
  test::put_object(client, "pics/broken.jpg", "this is not a picture at all");
  test::put_object(client, "pics/notes.txt", "some notes");
  test::put_object(client, "pics/data.bin", std::string(5000, 'x'));
  test::put_object(client, "pics/pics.png/inside.txt", "x");
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.launched.window->resize(1280, 800);
  ui::update(*w.ws, [&](workspace_model::Workspace& x) { x.select_connection(0, w.launched.window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return (w.view = w.find<view::BrowserView>("browser")) && w.view->isVisible(); }, 20000));
  ui::update(w.b(), [](Browser& x) { navigate_to(Navigator(x), "pics/", true); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.b().folder == "pics/" && !w.b().listing.loading && !w.b().folder_model.visible->empty(); }, 20000));
  Browser& b = w.b();
  EXPECT_FALSE(b.thumbnails.shared);

  // The list layout asks for nothing.
  QTest::qWait(200);
  EXPECT_TRUE(b.thumbnails.thumbnail_tiles.empty());
  EXPECT_TRUE(b.thumbnails.thumbnail_pending.empty());

  w.click(w.find("icon-button-平铺"));
  ASSERT_EQ(b.layout.mode, ViewMode::Tiles);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.tiles_settled(); }, 30000));
  const auto entry_of = [&](const std::string& path) {
    for (std::size_t p = 0; p < b.folder_model.visible->size(); ++p) {
      if (b.visible_row(p)->path() == path) return b.visible_row(p)->entry;
    }
    ADD_FAILURE() << path;
    return Entry{};
  };
  // Folders and files of other kinds keep their icons; the broken image
  // failed without a message.
  EXPECT_TRUE(tile_for(TileShelf(b), entry_of("pics/broken.jpg")) == nullptr);
  EXPECT_TRUE(b.thumbnails.thumbnail_failed.contains(cache_key(b.namespace_key, entry_of("pics/broken.jpg"))));
  EXPECT_FALSE(b.thumbnails.thumbnail_error_shown);
  ASSERT_TRUE(tile_for(TileShelf(b), entry_of("pics/img100.png")));
  EXPECT_EQ(tile_for(TileShelf(b), entry_of("pics/img100.png"))->width(), 256);
  EXPECT_EQ(b.thumbnails.thumbnail_pending.size(), 0u);
  EXPECT_FALSE(b.thumbnails.thumbnail_failed.contains(cache_key(b.namespace_key, entry_of("pics/pics.png/"))));
  w.screens("grid");

  // Scrolled down with the wheel and to the end with the keys: the tiles
  // further down load as they come on screen. A palette change lays the
  // list out anew, so each palette scrolls for itself.
  const std::size_t before = b.thumbnails.thumbnail_tiles.size();
  const bool was_light = w.ws->state.light_theme;
  for (bool light : {false, true}) {
    w.ws->state.light_theme = light;
    w.settle();
    w.wheel(3);
    w.view->file_list()->setFocus();
    w.key(Qt::Key_End);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.tiles_settled() && tile_for(TileShelf(b), entry_of("pics/img159.jpg")); }, 30000));
    QTest::qWait(100);
    test::save_screen(w.launched.window, "thumbnails", std::string("grid-scrolled-") + (light ? "light" : "dark"));
  }
  EXPECT_GT(b.thumbnails.thumbnail_tiles.size(), before);
  w.ws->state.light_theme = was_light;
  w.settle();
  w.key(Qt::Key_Home);

  // Sharing on, with an empty local cache: the tiles are made again and
  // written into the bucket's shared cache.
  ::setenv("XDG_CACHE_HOME", test::fresh_dir("thumbnail-cache-2").c_str(), 1);
  ui::update(b, [](Browser& x) {
    set_shared_thumbnails(x, true);
    x.thumbnails.thumbnail_tiles.clear();
    x.thumbnails.thumbnail_order.clear();
    x.thumbnails.thumbnail_bytes = 0;
    x.notify();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.tiles_settled(); }, 30000));
  const Entry first = entry_of("pics/img100.png");
  ASSERT_TRUE(tile_for(TileShelf(b), first));
  const auto shared = shared_tile_path(first, true);
  ASSERT_TRUE(shared);
  const std::string stored = test::read_object(client, *shared);
  ASSERT_NE(stored, "<missing>");
  EXPECT_EQ(stored.substr(0, 2), "\xFF\xD8");
  w.wheel(2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.tiles_settled(); }, 30000));
  w.screens("grid-shared");
}

}  // namespace
}  // namespace orvo::thumbnails
