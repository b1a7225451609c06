// Live listings against moto: a bucket of keys chosen to stress the shard
// splits lists exactly what rclone lists; the plain listing's batches; the
// hidden cache folder; the foreground count however a listing ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "listing/foreground.h"
#include "listing/live.h"
#include "listing/walker.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using storage::StorageClient;

// Writes every key (a marker for a key ending in "/") with many in flight.
std::vector<std::string> stress_keys() {
  std::vector<std::string> keys;
  const std::vector<std::string> tops = {"a/b", "a-b", "a.b", "a/b-c", "a", "ab", "A", "z", "\xC3\xA9t\xC3\xA9",
                                         "\xE4\xB8\xAD\xE6\x96\x87", "x//y", "0", "9", "~"};
  for (const auto& t : tops) {
    for (int i = 0; i < 150; ++i) keys.push_back(fmt::format("{}/{:03}{}", t, i * 37 % 1000, i % 5 ? ".txt" : ""));
    keys.push_back(t + "/deep/er/" + t);
  }
  // One wide shared prefix, so that shards split inside it.
  for (int i = 0; i < 600; ++i) keys.push_back(fmt::format("logs/2024-{:02}-{:02}T{:02}.log", i % 12 + 1, i % 28 + 1, i % 23));
  // Folder markers, with and without content.
  for (const char* m : {"empty/", "a/b/marked/", "logs/", "\xE4\xB8\xAD\xE6\x96\x87/m/"}) keys.push_back(m);
  keys.push_back("a/b/marked/in");
  keys.push_back("\xE4\xB8\xAD\xE6\x96\x87/m/x");
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<Entry> drain(listing::ListingReceiver rx) {
  return await([rx = std::make_shared<listing::ListingReceiver>(std::move(rx))]() -> asio::awaitable<std::vector<Entry>> {
    std::vector<Entry> all;
    while (auto b = co_await rx->next()) {
      if (!*b) throw std::runtime_error((*b).error().full());
      for (auto& e : **b) all.push_back(std::move(e));
    }
    co_return all;
  });
}

// Our entries as rclone shows them: the keys and the folders above them,
// a folder's name with "//" collapsed as rclone writes it (keys of files
// it keeps verbatim).
std::set<std::string> as_rclone_sees(const std::vector<Entry>& entries, std::string_view under = "") {
  std::set<std::string> out;
  for (const auto& e : entries) {
    std::string p = e.path.substr(under.size());
    if (!e.is_dir) out.insert(p);
    for (std::size_t i = p.find('/'); i != std::string::npos; i = p.find('/', i + 1)) {
      std::string folder = p.substr(0, i + 1);
      for (auto d = folder.find("//"); d != std::string::npos; d = folder.find("//")) folder.erase(d, 1);
      out.insert(std::move(folder));
    }
  }
  return out;
}

void wait_foreground_zero() {
  for (int i = 0; i < 400 && listing::foreground_listings().get() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(listing::foreground_listings().get(), 0u);
}

TEST(LiveListing, StressBucketListsWhatRcloneLists) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto client = client_for(srv, bucket);
  auto keys = stress_keys();
  keys.push_back(".tavik-cache/thumbnails/v1/x.jpg");
  keys.push_back("a/.tavik-cache/kept");
  ASSERT_EQ(write_keys(client, keys), "");

  auto rclone = rclone_tree(srv, bucket);
  std::erase_if(rclone, [](const std::string& p) { return p.starts_with(".tavik-cache/"); });
  ASSERT_GT(rclone.size(), 2000u);

  auto walked = drain(listing::spawn_walk(client, "/"));
  std::set<std::string> unique;
  for (const auto& e : walked) {
    EXPECT_TRUE(unique.insert(e.path).second) << "twice: " << e.path;
    EXPECT_FALSE(e.path.starts_with(".tavik-cache/")) << e.path;
    EXPECT_EQ(e.is_dir, e.path.ends_with('/')) << e.path;
  }
  EXPECT_EQ(unique.size(), keys.size() - 1);
  auto ours = as_rclone_sees(walked);
  // A marker with nothing below: rclone shows it in some runs and not in
  // others; that it is listed once is checked above.
  ours.erase("empty/");
  rclone.erase("empty/");
  for (const auto& p : ours) EXPECT_TRUE(rclone.contains(p)) << "only ours: " << p;
  for (const auto& p : rclone) EXPECT_TRUE(ours.contains(p)) << "only rclone's: " << p;

  // Every object under a folder: folders left out, nothing else.
  auto objects = await([&]() { return listing::list_dir("a/b/", client); });
  ASSERT_TRUE(objects) << objects.error().full();
  std::set<std::string> want;
  for (const auto& k : keys) {
    if (k.starts_with("a/b/") && !k.ends_with('/')) want.insert(k);
  }
  std::set<std::string> got;
  for (const auto& e : *objects) got.insert(e.path);
  EXPECT_EQ(got, want);

  // A folder's direct children, sub-folders once each.
  auto children = drain(listing::spawn_listing(client, "a/b/"));
  std::set<std::string> child_paths;
  for (const auto& e : children) EXPECT_TRUE(child_paths.insert(e.path).second) << e.path;
  std::set<std::string> want_children;
  for (const auto& p : rclone_tree(srv, bucket, "a/b")) {
    if (p.find('/') == std::string::npos || p.find('/') == p.size() - 1) want_children.insert("a/b/" + p);
  }
  EXPECT_EQ(child_paths, want_children);
  wait_foreground_zero();
}

TEST(LiveListing, ForegroundCountFallsHoweverTheListingEnds) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto client = client_for(srv, bucket);
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) keys.push_back(fmt::format("f/{:05}", i));
  ASSERT_EQ(write_keys(client, keys), "");

  // To its end.
  EXPECT_EQ(drain(listing::spawn_listing(client, "f/")).size(), keys.size());
  wait_foreground_zero();
  // Dropped after the first batch, with more to come.
  {
    auto rx = std::make_shared<listing::ListingReceiver>(listing::spawn_listing(client, "f/"));
    auto first = await([rx]() -> asio::awaitable<std::size_t> {
      auto b = co_await rx->next();
      co_return b && *b ? (*b)->size() : 0;
    });
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, keys.size());
  }
  wait_foreground_zero();
  // An error: the bucket does not exist.
  auto missing = client_for(srv, bucket + "-missing");
  auto items = await([&]() -> asio::awaitable<std::vector<bool>> {
    auto rx = listing::spawn_listing(missing, "/");
    std::vector<bool> ok;
    while (auto b = co_await rx.next()) ok.push_back(b->has_value());
    co_return ok;
  });
  EXPECT_EQ(items, std::vector<bool>{false});
  auto listed = await([&]() { return listing::list_dir("/", missing); });
  EXPECT_FALSE(listed);
  wait_foreground_zero();
  EXPECT_FALSE(await([&]() { return listing::probe_root(missing); }));
  EXPECT_TRUE(await([&]() { return listing::probe_root(client); }));
}

TEST(LiveListing, PlainListingWhenStartAfterIsNotOffered) {
  const auto& srv = moto();
  // A directory bucket name: listings take no start-after key.
  const auto bucket = fresh_bucket(srv).substr(0, 40) + "--x-s3";
  srv.create_bucket(bucket);
  auto client = client_for(srv, bucket);
  ASSERT_FALSE(client.capabilities().list_start_after);
  EXPECT_TRUE(await([&]() { return listing::probe_root(client); }));
  std::vector<std::string> keys = {"d/", "empty/", ".tavik-cache/t.jpg", "x/.tavik-cache/kept"};
  for (int i = 0; i < 1001; ++i) keys.push_back(fmt::format("d/{:04}", i));
  ASSERT_EQ(write_keys(client, keys), "");

  auto sizes = [&](std::string folder, bool walk) {
    return await([&client, folder, walk]() -> asio::awaitable<std::vector<std::size_t>> {
      auto rx = walk ? listing::spawn_walk(client, folder) : listing::spawn_listing(client, folder);
      std::vector<std::size_t> n;
      while (auto b = co_await rx.next()) n.push_back(*b ? (*b)->size() : 0);
      co_return n;
    });
  };
  EXPECT_EQ(sizes("d/", false), (std::vector<std::size_t>{1000, 1}));
  EXPECT_EQ(sizes("empty/", false), std::vector<std::size_t>{});
  auto root = drain(listing::spawn_listing(client, "/"));
  std::set<std::string> names;
  for (const auto& e : root) names.insert(e.path);
  EXPECT_EQ(names, (std::set<std::string>{"d/", "empty/", "x/"}));
  auto all = drain(listing::spawn_walk(client, "/"));
  EXPECT_EQ(all.size(), keys.size() - 1);  // the cache folder is hidden
  auto objects = await([&]() { return listing::list_dir("/", client); });
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->size(), 1002u);
  wait_foreground_zero();
}

TEST(LiveListing, EntryFromListedItem) {
  struct Case {
    storage::ListedItem item;
    std::string name;
    std::optional<std::string> etag;
  };
  const Case cases[] = {
      {{"photos/2024/", 5, 17, std::nullopt, true}, "2024", std::nullopt},
      {{"a/b.txt", 5, 17, "\"abc\"", false}, "b.txt", "abc"},
      {{"b.txt", 5, 17, "abc", false}, "b.txt", "abc"},
      {{"q", 0, std::nullopt, "\"\"", false}, "q", ""},
      {{"x//", 0, std::nullopt, "\"a", true}, "", "\"a"},
  };
  for (const auto& c : cases) {
    auto e = listing::entry_from_listing(c.item);
    EXPECT_EQ(e.name, c.name) << c.item.path;
    EXPECT_EQ(e.etag, c.etag) << c.item.path;
    EXPECT_EQ(e.path, c.item.path);
    EXPECT_EQ(e.size, c.item.is_dir ? 0u : c.item.size);
    EXPECT_EQ(e.modified, c.item.modified);
  }
}

}  // namespace
}  // namespace orvo::test
