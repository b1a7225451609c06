// The thumbnail job against moto: the local cache first, the bucket's
// shared cache on shared connections, the object itself last, with the
// requests counted and failed at a fault proxy.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "thumbnails/cache.h"
#include "thumbnails/job.h"
#include "runtime/run_on_core.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "support/test_env.h"
#include "tile_fixtures.h"

namespace orvo::thumbnails {
namespace {

namespace fs = std::filesystem;
namespace th = orvo::thumbnails;
using Fault = test::FaultProxy::Fault;
using test::bytes_of;

// Jobs go through the counting proxy by default, while set-up and checks use the direct client
// where a request must not be counted. Each test gets an empty cache folder, so no tile of an
// earlier test can answer for the bucket.
class ThumbnailJob : public test::BucketFixture {
 protected:
  void SetUp() override {
    test::qt_app();
    ::setenv("XDG_CACHE_HOME", test::fresh_dir("cache").c_str(), 1);
  }

  // Puts `body` at `key` and returns its entry as a listing gives it.
  Entry object(const std::string& key, const std::string& body) {
    put(key, body);
    return test::stat_entry(direct, key);
  }

  // Runs one job on the core and blocks until it replies. Entry and client are captured by value
  // because the job runs elsewhere. The scope is the same fixed text for every call, so tests can
  // work out the local key themselves.
  Result<ThumbnailResult> make(const Entry& e, bool shared, storage::StorageClient* client = nullptr) {
    return runtime::run_on_core([e, c = client ? *client : proxied, shared] {
             return make_thumbnail(e, th::cache_key("scope", e), objects::Namespace{c}, shared);
           })
        .wait();
  }

  // Requests of `method` the proxy saw on paths containing `part`.
  std::size_t requests(const std::string& method, const std::string& part) {
    std::size_t n = 0;
    // The comparison yields 0 or 1 and is added as such. `part` is matched anywhere in the target,
    // so a short one can count more paths than meant.
    for (const auto& s : proxy.seen()) n += s.method == method && s.target.find(part) != std::string::npos;
    return n;
  }

  std::string photo = test::encoded(test::picture(300, 200), "JPEG");
};

TEST_F(ThumbnailJob, LocalTileIsTakenWhenItStartsLikeAJpeg) {
  const auto e = object("p/a.jpg", photo);
  const auto path = th::local_tile_path(th::cache_key("scope", e));
  ASSERT_TRUE(path);
  fs::create_directories(path->parent_path());
  struct Case {
    std::vector<std::uint8_t> stored;
    bool taken;
  };
  // The cases share one object and one local path, so each begins by overwriting what the case
  // before left there.
  for (const Case& c : {Case{{0xFF}, false}, Case{{0xFF, 0xD8}, true}, Case{{0x89, 0x50, 0x4E}, false}}) {
    th::store_tile(*path, c.stored);
    // Forgets the requests made so far, so that the counts below belong to this job alone.
    proxy.clear_seen();
    auto r = make(e, false);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_TRUE(r->tile);
    if (c.taken) {
      // Two bytes are no picture, yet they come back unchanged and without a request: a local tile
      // is trusted by its start and not decoded by the job.
      EXPECT_EQ(*r->tile, c.stored);
      EXPECT_EQ(proxy.count(), 0u);
    } else {
      // 300 x 200 fits as 256 x 171, since 200 * 256 / 300 is 170.67.
      EXPECT_EQ(test::tile_image(*r->tile).size(), QSize(256, 171));
      EXPECT_EQ(requests("GET", "p/a.jpg"), 1u);
      EXPECT_EQ(th::read_local_tile(*path), r->tile) << "the made tile replaces the bad one";
    }
  }
}

TEST_F(ThumbnailJob, SharedTilesAcceptedOrReplaced) {
  // The shared tile is made at another size than the photo's own 256 x 171, so it cannot be
  // mistaken for a freshly made one.
  const auto small = test::encoded(test::picture(200, 100, Qt::red), "JPEG");
  std::string exact = small, over = small;
  exact.resize(th::kMaxSharedTile, '\0');
  over.resize(th::kMaxSharedTile + 1, '\0');
  const auto tall = test::encoded(test::picture(256, 257), "JPEG");
  struct Case {
    const char* what;
    std::optional<std::string> shared;  // none: no shared tile yet
    bool accepted;
  };
  const Case cases[] = {
      {"262,144 bytes", exact, true},
      {"262,145 bytes", over, false},
      {"256 x 257", tall, false},
      {"missing", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case has an object of its own; with a common one, the local tile from the first case
    // would answer the later ones before the shared cache was asked.
    const auto e = object("s/" + std::to_string(n++) + ".jpg", photo);
    const std::string spath = *th::shared_tile_path(e, true);
    if (c.shared) put(spath, *c.shared);
    proxy.clear_seen();
    auto r = make(e, true);
    ASSERT_TRUE(r) << c.what << ": " << r.error().full();
    EXPECT_FALSE(r->warning) << c.what << ": " << r->warning.value_or("");
    ASSERT_TRUE(r->tile) << c.what;
    if (c.accepted) {
      EXPECT_EQ(*r->tile, bytes_of(*c.shared)) << c.what;
      EXPECT_EQ(requests("GET", e.path), 0u) << c.what;
      EXPECT_EQ(requests("PUT", spath), 0u) << c.what;
    } else {
      EXPECT_EQ(test::tile_image(*r->tile).size(), QSize(256, 171)) << c.what;
      // A refused or missing shared tile is overwritten with the bytes that the job returned, and
      // the type is stored along with them.
      EXPECT_EQ(body(spath), std::string(r->tile->begin(), r->tile->end())) << c.what << ": replaced";
      auto meta = test::await([&] { return storage::stat(direct, spath); });
      ASSERT_TRUE(meta);
      EXPECT_EQ(meta->content_type, "image/jpeg");
    }
    // Either way the local cache holds it now.
    EXPECT_EQ(th::read_local_tile(*th::local_tile_path(th::cache_key("scope", e))), r->tile) << c.what;
  }
}

// A refused read of the shared tile warns and uploads nothing; a refused
// upload warns too. The tile is made either way.
TEST_F(ThumbnailJob, SharedCacheRefusalsWarnAndStillGiveTheTile) {
  for (const char* method : {"GET", "PUT"}) {
    const auto e = object(std::string("f/") + method + ".jpg", photo);
    proxy.clear_seen();
    // The fault hits one request of that method. The first GET is the read of the shared tile, so
    // the object's own read still succeeds; the single PUT is the upload.
    proxy.push(Fault::Status403, 1, method);
    auto r = make(e, true);
    ASSERT_TRUE(r) << method << ": " << r.error().full();
    ASSERT_TRUE(r->warning) << method;
    EXPECT_FALSE(r->warning->empty());
    EXPECT_TRUE(r->tile) << method;
    // After a refused read no upload is tried, since the job cannot tell what is stored there. A
    // refused upload counts one PUT, so it is not repeated.
    EXPECT_EQ(proxy.count("PUT"), method == std::string("GET") ? 0u : 1u);
    EXPECT_EQ(body(*th::shared_tile_path(e, true)), "<missing>") << method;
  }
}

TEST_F(ThumbnailJob, EntryWithoutETagNeverTouchesTheSharedCache) {
  auto e = object("n/a.jpg", photo);
  // The object in the bucket does have an ETag; only the listed entry lacks it, and the job goes
  // by the entry.
  e.etag.reset();
  auto r = make(e, true);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(r->tile);
  EXPECT_EQ(requests("GET", ".tavik-cache"), 0u);
  EXPECT_EQ(requests("PUT", ".tavik-cache"), 0u);
}

TEST_F(ThumbnailJob, TwoProfilesOfOneBucketShareOneTile) {
  const auto e = object("two/a.jpg", photo);
  auto first = runtime::run_on_core([e, c = proxied] { return make_thumbnail(e, th::cache_key("https://a\nr\nb\n", e), objects::Namespace{c}, true); }).wait();
  ASSERT_TRUE(first && first->tile);
  proxy.clear_seen();
  // The other endpoint text gives another local key, so the tile from the first job is not found
  // locally and the shared cache has to answer.
  auto second = runtime::run_on_core([e, c = proxied] { return make_thumbnail(e, th::cache_key("https://A:443\nr\nb\n", e), objects::Namespace{c}, true); }).wait();
  ASSERT_TRUE(second && second->tile);
  EXPECT_EQ(*second->tile, *first->tile);
  EXPECT_EQ(requests("GET", e.path), 0u);
  EXPECT_EQ(requests("GET", ".tavik-cache"), 1u) << "only the shared tile is read";
  EXPECT_EQ(proxy.count("PUT"), 0u);
}

TEST_F(ThumbnailJob, ListedSizeLimitIsAppliedBeforeAnyRead) {
  std::string at_limit = photo;
  at_limit.resize(th::kMaxObjectBytes, '\0');  // bytes after the image's end are ignored by the reader
  const auto fits = object("big/fits.jpg", at_limit);
  ASSERT_EQ(fits.size, th::kMaxObjectBytes);
  auto r = make(fits, false);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(r->tile);

  // No object exists at this path. An attempted read would end in an error, so a result without a
  // tile and no requests at all show that the listed size alone decided.
  auto over = fits;
  over.path = "big/over.jpg";
  over.size = th::kMaxObjectBytes + 1;
  proxy.clear_seen();
  r = make(over, false);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_FALSE(r->tile);
  EXPECT_EQ(proxy.count(), 0u);
}

TEST_F(ThumbnailJob, WrongListedSizeFallsBackToTheObjectItself) {
  auto e = object("z/a.png", test::encoded(test::picture(100, 50), "PNG"));
  e.size = 0;  // one byte is read, which is no picture
  auto r = make(e, false);
  ASSERT_TRUE(r) << r.error().full();
  // A picture that cannot be decoded is a success without a tile, not an error; the missing object
  // below is an error with its own kind.
  EXPECT_FALSE(r->tile);

  Entry gone;
  gone.path = gone.name = "z/gone.png";
  gone.size = 10;
  r = make(gone, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
}

TEST_F(ThumbnailJob, TenJobsReadAtMostFourObjectsAtOnce) {
  std::vector<Entry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back(object("ten/" + std::to_string(i) + ".jpg", photo));
  proxy.clear_seen();
  // The proxy holds back the answers to all ten reads, so jobs that have started stay in flight
  // and the limit becomes visible.
  proxy.push(Fault::Held, 10, "GET");
  std::vector<runtime::JobReply<ThumbnailResult>> replies;
  for (const auto& e : entries) {
    replies.push_back(runtime::run_on_core([e, c = proxied] { return make_thumbnail(e, th::cache_key("scope", e), objects::Namespace{c}, false); }));
  }
  ASSERT_TRUE(proxy.wait_seen("GET", 4));
  // Time for a fifth read to turn up if the limit failed; counting right after the fourth could
  // pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(proxy.count("GET"), 4u);
  proxy.release_held();
  for (auto& r : replies) {
    auto v = r.wait();
    ASSERT_TRUE(v) << v.error().full();
    EXPECT_TRUE(v->tile);
  }
  // The held jobs made room for the waiting six, and each object was read exactly once.
  EXPECT_EQ(proxy.count("GET"), 10u);
}

}  // namespace
}  // namespace orvo::thumbnails
