// The cache key against b3sum over the byte layout built here by hand, the
// local and shared tile paths, acceptance of cached tiles, and the local
// folder's writes and prune on real files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "thumbnails/cache.h"
#include "platform/known_folders.h"
#include "support/process.h"
#include "support/test_env.h"
#include "tile_fixtures.h"

namespace orvo::thumbnails {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;

// Gives the eight bytes of `v`, lowest first; the cast to char keeps just the low byte of each
// shift. 3'141'592 is 0x2FEFD8, so it becomes D8 EF 2F and then five zero bytes.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

// Hashes `input` with the external b3sum program, fed on its standard input, so the expected key
// does not come from the code under test. The cut at the newline leaves the bare hex digits;
// output without a newline is returned whole.
std::string b3sum(const std::string& input) {
  const auto r = test::run({"b3sum", "--no-names"}, {}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// The name is cut out before `path` is moved into the entry, and that order has to stay. A path
// without a slash is its own name: rfind gives npos, and npos + 1 wraps to 0.
Entry entry(std::string path, std::uint64_t size, std::optional<std::string> etag,
                   std::optional<std::int64_t> modified) {
  Entry e;
  e.name = path.substr(path.rfind('/') + 1);
  e.path = std::move(path);
  e.size = size;
  e.etag = std::move(etag);
  e.modified = modified;
  return e;
}

TEST(ThumbnailKey, EqualsB3sumOfTheByteLayout) {
  const std::string scope = "https://s3.example.com\neu-west-1\nphotos\nroot/";
  // The three cases cover a non-ASCII path with every field set, an entry with neither ETag nor
  // time, and a time below zero. As unsigned, -5 wraps to FB followed by seven FF bytes.
  const Entry cases[] = {
      entry("trips/2024/相机 01.jpg", 3'141'592, "9b2cf535f27731c974343645a3985328", 1'700'000'000),
      entry("a.png", 0, std::nullopt, std::nullopt),
      entry("neg.gif", 1, "x-1", -5),
  };
  for (const auto& e : cases) {
    // Starting from a std::string makes each '\0' one appended byte, which keeps neighbouring
    // fields apart. A missing ETag counts as empty text and a missing time as 0, so "a.png" hashes
    // its path, two zero bytes, sixteen more for size and time, and the closing text.
    const std::string tail = e.path + '\0' + e.etag.value_or("") + '\0' + le64(e.size) +
                             le64(static_cast<std::uint64_t>(e.modified.value_or(0))) + "tile-256-jpeg-v1";
    const std::string local = cache_key(scope, e);
    // The two keys differ just by the scope and its zero byte in front; the shared key knows
    // nothing of the connection.
    EXPECT_EQ(local, b3sum(scope + '\0' + tail)) << e.path;
    EXPECT_EQ(shared_key(e), b3sum(tail)) << e.path;
    EXPECT_EQ(local.size(), 64u);
  }
}

TEST(ThumbnailKey, EndpointTextsSplitLocalKeysButShareOne) {
  const auto e = entry("p/cat.jpg", 10, "abc", 5);
  // One endpoint spelled two ways, by the case of the host and by the default HTTPS port written
  // out. The scope is hashed as plain text, so the local keys differ, while the shared key never
  // sees it.
  const std::string a = "https://s3.example.com\nr\nb\n", b = "https://S3.example.com:443\nr\nb\n";
  EXPECT_NE(cache_key(a, e), cache_key(b, e));
  const auto path = shared_tile_path(e, true);
  ASSERT_TRUE(path);
  const std::string key = shared_key(e);
  EXPECT_EQ(*path, ".tavik-cache/thumbnails/v1/" + key.substr(0, 2) + "/" + key + ".jpg");
  // Any change of the object gives another key.
  auto changed = e;
  changed.modified = 6;
  EXPECT_NE(shared_key(changed), key);
  // No shared path exists when sharing is off, nor for an entry without an ETag, even when sharing
  // is on.
  EXPECT_FALSE(shared_tile_path(e, false));
  EXPECT_FALSE(shared_tile_path(entry("p/cat.jpg", 10, std::nullopt, 5), true));
}

TEST(ThumbnailCache, AcceptanceOfCachedTiles) {
  const auto real = bytes_of(test::encoded(test::picture(256, 256), "JPEG"));
  const auto tall = bytes_of(test::encoded(test::picture(256, 257), "JPEG"));
  // Zero bytes after the end of the JPEG change its length but not its picture, so the size limit
  // is tested apart from the dimensions.
  auto padded = real;
  padded.resize(kMaxSharedTile, 0);
  auto over = real;
  over.resize(kMaxSharedTile + 1, 0);
  const std::vector<std::uint8_t> ff_d8{0xFF, 0xD8}, one{0xFF};
  const auto png = bytes_of(test::encoded(test::picture(20, 20), "PNG"));
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    bool local, shared;
  };
  // The local check looks at no more than the two leading bytes, so FF D8 alone passes. The shared
  // check also wants a readable picture of at most 256 pixels a side within the byte limit; 257
  // rows or one byte too many fail it.
  const Case cases[] = {
      {"one byte", one, false, false},          {"FF D8 alone", ff_d8, true, false},
      {"256 x 256", real, true, true},          {"262,144 bytes", padded, true, true},
      {"262,145 bytes", over, true, false},     {"256 x 257", tall, true, false},
      {"a PNG", png, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accept_local(c.bytes), c.local) << c.what;
    EXPECT_EQ(accept_shared(c.bytes), c.shared) << c.what;
  }
}

TEST(ThumbnailCache, LocalFolderIsTheUsersCacheElseThePerUserFallback) {
  // Copied into a string because the variable is unset below, after which the pointer from getenv
  // may no longer be used.
  const auto saved_home = std::string(std::getenv("HOME"));
  const fs::path cache = test::fresh_dir("xdg-cache");
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  EXPECT_EQ(local_tile_path("k"), cache / "tavik" / "thumbnails" / "k.jpg");

  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  const auto fallback = platform::temp_fallback_dir();
  ASSERT_TRUE(fallback) << fallback.error().full();
  // Must be worked out while HOME is still unset; HOME is put back before the assertions, so a
  // failing one cannot leave later tests without it.
  const auto path = local_tile_path("k");
  ::setenv("HOME", saved_home.c_str(), 1);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, *fallback / "thumbnails" / "k.jpg");
  // The test does not make the thumbnails folder itself: the write has to, and the folder must be
  // open to its owner alone.
  store_tile(*path, {0xFF, 0xD8, 1});
  EXPECT_EQ(read_local_tile(*path), (std::vector<std::uint8_t>{0xFF, 0xD8, 1}));
  EXPECT_EQ(fs::status(path->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Growing the file by resize gives it its size without writing the data. The time is set last,
// since the write and the resize would both move it to now.
void sparse_file(const fs::path& p, std::uintmax_t size, fs::file_time_type written) {
  std::ofstream(p, std::ios::binary).put('\xFF');
  fs::resize_file(p, size);
  fs::last_write_time(p, written);
}

TEST(ThumbnailCache, PruneFollowsThe32ndWriteAndKeepsTheNewest) {
  // Earlier tests of this program wrote too: come to a multiple of 32 in a
  // folder of its own first.
  const fs::path other = test::fresh_dir("other-tiles");
  while (local_writes() % kPruneEvery != 0) store_tile(other / "fill.jpg", {0xFF, 0xD8});

  const fs::path dir = test::fresh_dir("tiles");
  constexpr std::uintmax_t kMiB = 1 << 20;
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  // 300 files of 1 MiB, each a minute younger than the one before, so old0 is the first to go and
  // old299 the last.
  for (int i = 0; i < 300; ++i) sparse_file(dir / ("old" + std::to_string(i) + ".jpg"), kMiB, long_ago + std::chrono::minutes(i));
  // Neither name ends in ".jpg" exactly, so the prune must neither count nor remove these two,
  // though they are large and old.
  sparse_file(dir / "x.tmp", 50 * kMiB, long_ago);
  sparse_file(dir / "y.JPG", 50 * kMiB, long_ago);

  // The counter stands at a multiple of 32 here, so these 31 writes prune nothing and old0
  // survives until the next one.
  for (int i = 1; i <= 31; ++i) store_tile(dir / ("new" + std::to_string(i) + ".jpg"), {0xFF, 0xD8, 9});
  EXPECT_TRUE(fs::exists(dir / "old0.jpg"));
  store_tile(dir / "new32.jpg", {0xFF, 0xD8, 9});

  std::uintmax_t jpg_total = 0;
  for (const auto& f : fs::directory_iterator(dir)) {
    if (f.path().extension() == ".jpg") jpg_total += f.file_size();
  }
  EXPECT_LE(jpg_total, kLocalCacheLimit);
  EXPECT_GT(jpg_total, kLocalCacheLimit - kMiB);  // no more than needed went
  EXPECT_FALSE(fs::exists(dir / "old0.jpg"));
  // old43 gone means that at least 44 files went, and old45 still there that at most 45 did. old44
  // is left unchecked; the 32 new tiles add only 96 bytes to the total.
  EXPECT_FALSE(fs::exists(dir / "old43.jpg"));
  EXPECT_TRUE(fs::exists(dir / "old45.jpg"));
  EXPECT_TRUE(fs::exists(dir / "old299.jpg"));
  for (int i = 1; i <= 32; ++i) EXPECT_TRUE(fs::exists(dir / ("new" + std::to_string(i) + ".jpg"))) << i;
  EXPECT_EQ(fs::file_size(dir / "x.tmp"), 50 * kMiB);
  EXPECT_EQ(fs::file_size(dir / "y.JPG"), 50 * kMiB);
}

TEST(ThumbnailCache, WritersOfOneTileLeaveOneWholeFile) {
  const fs::path path = test::fresh_dir("race") / "sub" / "k.jpg";
  // The two tiles differ in both length and fill byte, so a file mixed from two writes matches
  // neither.
  const std::vector<std::uint8_t> a(200'000, 0xAA), b(100'000, 0xBB);
  std::thread other([&] {
    for (int i = 0; i < 40; ++i) store_tile(path, b);
  });
  for (int i = 0; i < 40; ++i) store_tile(path, a);
  other.join();
  const auto got = read_local_tile(path);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == a || *got == b) << got->size();
  // A leftover temporary file of either writer would show up here under another name.
  for (const auto& f : fs::directory_iterator(path.parent_path())) EXPECT_EQ(f.path().filename(), "k.jpg");
}

}  // namespace
}  // namespace orvo::thumbnails
