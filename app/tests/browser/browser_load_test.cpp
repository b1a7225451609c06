// The browser's listing load, folder sizes, write-back and status against
// moto (through the fault proxy) and a real metadata database file, on Qt's
// offscreen platform. No window: the browser is a model.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "browser/browser.h"
#include "browser/data.h"
#include "db/open.h"
#include "framework/timers.h"
#include "log/log.h"
#include "store/listing.h"
#include "store/listing_jobs.h"
#include "store/rows.h"
#include "store/totals.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::set<std::string> shown_paths(const Browser& b) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < b.rows->size(); ++i) out.insert((*b.rows)[i].path());
  return out;
}

struct BrowserLoad : test::BucketFixture {
  BrowserLoad() { test::qt_app(); }

  db::Database database() {
    static db::Database db = [] {
      auto opened = db::open(test::fresh_dir("browser-db") / "metadata.sqlite", false);
      EXPECT_TRUE(opened) << opened.error().full();
      return std::move(*opened);
    }();
    return db;
  }
  std::int64_t namespace_for(const std::string& key) {
    auto id = database().submit_write([key](db::Connection& c) { return store::namespace_id(c, key); }).wait();
    EXPECT_TRUE(id) << id.error().full();
    return *id;
  }
  ui::Handle<Browser> browser(bool indexed, const storage::StorageClient& client, std::int64_t ns = 0) {
    auto b = Browser::create(client, shared_text("t"), "k");
    if (indexed) {
      b->database = database();
      b->namespace_id = ns != 0 ? ns : namespace_for(bucket);
    }
    return b;
  }
  std::optional<store::CachedListing> indexed(std::int64_t ns, const std::string& folder) {
    auto got = db_jobs::cached_listing(database(), ns, folder).wait();
    EXPECT_TRUE(got) << got.error().full();
    return got ? *got : std::nullopt;
  }
  static bool done(const Browser& b) { return !b.loading; }
};

void load(Browser& b, std::string folder) {
  ui::update(b, [&](Browser& x) {
    x.folder = std::move(folder);
    data::load_listing(x);
  });
}

std::vector<std::string> numbered(const std::string& folder, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(folder + "k" + std::to_string(10000 + i));
  return keys;
}

// The four sources in order: live batches growing an empty view, then the
// index listing while nothing is shown, then the row cache at once.
TEST_F(BrowserLoad, SourcesInOrder) {
  ASSERT_EQ(test::write_keys(direct, numbered("f/", 2100)), "");
  put("f/sub/inner");
  put("f/.orvo/state");

  // Never listed: the rows grow batch by batch and are saved back.
  auto first = browser(true, proxied);
  std::vector<std::size_t> sizes;
  auto watch = first->observe([&] { sizes.push_back(first->rows->size()); });
  load(*first, "f/");
  EXPECT_TRUE(first->loading);
  ASSERT_TRUE(wait_until([&] { return done(*first); }));
  EXPECT_EQ(*first->status_text, kReady);
  EXPECT_EQ(first->rows->size(), 2102u);
  EXPECT_EQ(first->visible->size(), 2101u);  // ".orvo/" is hidden
  EXPECT_FALSE(first->cached_at);
  EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [](std::size_t n) { return n > 0 && n < 2102; }))
      << "no batch was shown before the end";
  ASSERT_TRUE(wait_until([&] {
    auto got = indexed(*first->namespace_id, "f/");
    return got && got->entries.size() == 2102;
  }));

  // Another browser on the same index: the index rows come first, with
  // their time, while the live listing is held at the proxy.
  proxy.push(Fault::Held, 1, "GET");
  auto second = browser(true, proxied, *first->namespace_id);
  load(*second, "f/");
  ASSERT_TRUE(wait_until([&] { return second->rows->size() == 2102; }));
  EXPECT_TRUE(second->cached_at);
  EXPECT_TRUE(second->loading);
  put("f/late");
  proxy.release_held();
  ASSERT_TRUE(wait_until([&] { return done(*second); }));
  EXPECT_FALSE(second->cached_at);
  EXPECT_EQ(second->rows->size(), 2103u);

  // Back to a folder listed before: its cached rows at once, replaced once
  // the live listing is complete.
  load(*second, "f/sub/");
  ASSERT_TRUE(wait_until([&] { return done(*second); }));
  EXPECT_EQ(shown_paths(*second), (std::set<std::string>{"f/sub/inner"}));
  auto removed = test::await([&] { return direct.remove("f/late"); });
  ASSERT_TRUE(removed) << removed.error().full();
  proxy.push(Fault::Held, 1, "GET");
  load(*second, "f/");
  EXPECT_EQ(second->rows->size(), 2103u) << "the row cache is shown before any event";
  ASSERT_TRUE(proxy.wait_seen("GET"));
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(second->rows->size(), 2103u);
  proxy.release_held();
  ASSERT_TRUE(wait_until([&] { return done(*second); }));
  EXPECT_EQ(second->rows->size(), 2102u);
  EXPECT_FALSE(shown_paths(*second).contains("f/late"));
}

}  // namespace
}  // namespace orvo::browser
