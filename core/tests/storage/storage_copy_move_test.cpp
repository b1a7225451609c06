// Moving objects and folders inside one bucket on moto: the plan, progress
// and cancellation, what a failed or cancelled move reports, and a move
// racing a writer that must lose nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "listing/live.h"
#include "storage/copy_move.h"
#include "storage/objects.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

namespace asio = boost::asio;
using storage::StorageClient;

// Creates the objects through 24 tasks that share one counter. A key ending in "/" gets an empty
// body, and other keys hold their own name as the body, so a later read shows which source an
// object was copied from. A task answers with an empty string for success or the error's text.
// ASSERT_EQ leaves this function alone, so the calling test goes on after a failed seed.
void seed(const StorageClient& c, const std::vector<std::string>& keys) {
  std::atomic<std::size_t> next{0};
  std::vector<runtime::Task<std::string>> workers;
  for (int w = 0; w < 24; ++w) {
    workers.push_back(runtime::spawn([&c, &keys, &next]() -> asio::awaitable<std::string> {
      for (;;) {
        // The atomic increment hands an index to one worker at most. A worker stops when the index
        // it draws is past the end.
        const std::size_t i = next++;
        if (i >= keys.size()) co_return std::string();
        auto key = keys[i];
        std::vector<std::uint8_t> body;
        // The body is filled from the key before the key is moved into the write.
        if (!key.ends_with('/')) body.assign(key.begin(), key.end());
        auto r = co_await storage::write(c, std::move(key), std::move(body));
        if (!r) co_return r.error().full();
      }
    }));
  }
  // A task that ends without a value gives "no result" here, which keeps it apart from the empty
  // string of success.
  for (auto& w : workers) ASSERT_EQ(w.wait().value_or("no result"), "");
}

// Lists the bucket from its root. A failed listing is recorded as a test failure and gives an
// empty set, so a caller's checks that a key is absent then pass without proving anything.
std::set<std::string> all_keys(const StorageClient& c) {
  auto listed = await([&]() { return listing::list_all("/", c); });
  EXPECT_TRUE(listed);
  std::set<std::string> out;
  if (listed) {
    for (const auto& e : *listed) out.insert(e.path);
  }
  return out;
}

// Adds up what a move reports and can ask it to stop. The limit counts calls of add_done, not
// bytes: with cancel_after at 10, cancelled() turns true after the tenth report. The default -1
// means no cancelling, while 0 would cancel from the start. cancel_after is a plain int, so set it
// before the move begins.
struct Progress : storage::CopyProgress {
  std::atomic<std::uint64_t> total{0}, done{0};
  std::atomic<int> adds{0};
  int cancel_after = -1;
  bool cancelled() const override { return cancel_after >= 0 && adds.load() >= cancel_after; }
  void set_total(std::uint64_t b) override { total = b; }
  void add_done(std::uint64_t b) override {
    done += b;
    ++adds;
  }
};

TEST(CopyMovePlan, RebaseAndPlan) {
  using storage::rebase_path;
  // What follows the old prefix is kept behind the new one: "a/x/y" loses "a/" and becomes "b/" +
  // "x/y".
  EXPECT_EQ(rebase_path("a/", "b/", "a/x/y"), "b/x/y");
  EXPECT_EQ(rebase_path("a/", "a/b/", "a/x"), std::nullopt);  // into itself
  // A folder path maps to a folder path and an object path to an object path. One trailing slash
  // without the other gives no result, here and for "a" to "b/" below.
  EXPECT_EQ(rebase_path("a/", "b", "a/x"), std::nullopt);
  EXPECT_EQ(rebase_path("a", "b", "a"), "b");
  EXPECT_EQ(rebase_path("a", "b/", "a"), std::nullopt);
  EXPECT_EQ(rebase_path("a", "a", "a"), std::nullopt);
  EXPECT_EQ(rebase_path("", "b", ""), std::nullopt);

  // "z/3" lies outside "a/" and gets no step, so the plan is two copies and one removal. The
  // removal comes last, after the copies it depends on, and names the marker "a/" although the
  // listing did not hold it.
  auto plan = storage::plan_copy({{"a/1", 3}, {"a/s/2", 4}, {"z/3", 5}}, "a/", "b/", true);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ(std::get<storage::CopyObjectStep>((*plan)[1]).to, "b/s/2");
  EXPECT_EQ(std::get<storage::RemoveStep>((*plan)[2]).sources, (std::vector<std::string>{"a/1", "a/s/2", "a/"}));
  // A single object is planned even when the listing is empty; its size is then taken as 0.
  auto one = storage::plan_copy({}, "x", "y", false);
  ASSERT_TRUE(one);
  EXPECT_EQ(std::get<storage::CopyObjectStep>((*one)[0]).size, 0u);
  auto bad = storage::plan_copy({}, "a/", "a/in/", true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "source and destination must differ");
}

TEST(CopyMove, FolderMovesWithProgressAndObjectMoves) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  std::vector<std::string> keys = {"src/", "src/sub/", "src/empty/", "srcx/keep", "other/o"};
  // Multiples of 3 go to "top" and the rest to "sub": 14 and 26 objects, 40 in all.
  for (int i = 0; i < 40; ++i) keys.push_back(fmt::format("src/{}/{:02}", i % 3 ? "sub" : "top", i));
  seed(c, keys);

  auto p = std::make_shared<Progress>();
  auto moved = await([&]() { return storage::copy_or_move(c, "src/", "dst/", true, p); });
  ASSERT_TRUE(moved) << moved.error().full();
  // The new marker "dst/" exists afterwards, as checked below, but is not counted among the
  // written keys.
  EXPECT_EQ(moved->written.size(), 40u);
  // "sub" sorts before "top", and 0 went to "top", so the first object copied is number 01.
  EXPECT_EQ(moved->written.front(), "dst/sub/01");  // plan (listing) order
  ASSERT_TRUE(moved->left);
  EXPECT_TRUE(moved->left->empty());
  EXPECT_EQ(p->done.load(), p->total.load());
  // Without this check, a move that reported nothing would pass the comparison above with 0 equal
  // to 0.
  EXPECT_GT(p->total.load(), 0u);
  auto after = all_keys(c);
  for (const auto& k : after) EXPECT_FALSE(k.starts_with("src/")) << k;
  EXPECT_TRUE(after.contains("dst/"));
  EXPECT_TRUE(after.contains("dst/top/00"));
  // "srcx/" starts with the same letters as "src/", so this key would go too if the prefix were
  // matched without its slash.
  EXPECT_TRUE(after.contains("srcx/keep"));
  EXPECT_FALSE(after.contains("dst/empty/"));  // empty sub-folders are not recreated
  auto body = await([&]() { return storage::read_all(c, "dst/sub/01"); });
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->begin(), body->end()), "src/sub/01");

  // Onto an existing destination, and onto itself.
  auto taken = await([&]() { return storage::copy_or_move(c, "other/", "dst/", true, nullptr); });
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "目标已存在");
  // A move onto itself is answered as a taken destination, not with plan_copy's text that the two
  // must differ.
  auto self = await([&]() { return storage::copy_or_move(c, "dst/", "dst/", true, nullptr); });
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().text(), "目标已存在");

  auto obj = await([&]() { return storage::copy_or_move(c, "other/o", "other/renamed", false, nullptr); });
  ASSERT_TRUE(obj) << obj.error().full();
  EXPECT_EQ(obj->written, std::vector<std::string>{"other/renamed"});
  after = all_keys(c);
  EXPECT_FALSE(after.contains("other/o"));
  EXPECT_TRUE(after.contains("other/renamed"));
}

TEST(CopyMove, CancelledAndFailedMovesLeaveTheOriginals) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  std::vector<std::string> keys;
  for (int i = 0; i < 60; ++i) keys.push_back(fmt::format("f/{:02}", i));
  seed(c, keys);

  auto p = std::make_shared<Progress>();
  p->cancel_after = 10;
  auto cancelled = await([&]() { return storage::copy_or_move(c, "f/", "g/", true, p); });
  ASSERT_FALSE(cancelled);
  const auto* mf = cancelled.error().find_detail<storage::MoveFailure>();
  ASSERT_NE(mf, nullptr);
  EXPECT_EQ(mf->message, "已取消");
  EXPECT_FALSE(mf->originals_touched);
  // The tenth report triggers the cancel, so at least 10 copies are done. The upper bound leaves
  // room for others that finish meanwhile, but not for the whole folder.
  EXPECT_GE(mf->copied, 10u);
  EXPECT_LT(mf->copied, 60u);
  auto after = all_keys(c);
  for (const auto& k : keys) EXPECT_TRUE(after.contains(k)) << k;

  // A copy that fails: the source object is missing.
  auto failed = await([&]() { return storage::copy_or_move(c, "f/missing", "f/zz", false, nullptr); });
  ASSERT_FALSE(failed);
  const auto* cf = failed.error().find_detail<storage::MoveFailure>();
  ASSERT_NE(cf, nullptr);
  EXPECT_TRUE(cf->message.starts_with("复制「f/missing」失败：")) << cf->message;
  EXPECT_EQ(cf->copied, 0u);
  EXPECT_FALSE(cf->originals_touched);
}

TEST(CopyMove, MoveRacingAWriterLosesNothing) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  std::vector<std::string> keys = {"busy/"};
  for (int i = 0; i < 300; ++i) keys.push_back(fmt::format("busy/{:03}", i));
  seed(c, keys);

  std::atomic<bool> stop{false};
  std::vector<std::string> written;
  // Keeps adding objects to the folder while it is being moved. Just the writes that were
  // confirmed are recorded, since a failed one promises nothing. The limit of 2000 ends the loop
  // even if the move never returns control in time.
  std::thread writer([&] {
    for (int i = 0; !stop.load() && i < 2000; ++i) {
      std::string k = fmt::format("busy/new-{:04}", i);
      auto r = await([&c, k]() { return storage::write(c, k, std::vector<std::uint8_t>{'n'}); });
      if (r) written.push_back(k);
    }
  });
  auto moved = await([&]() { return storage::copy_or_move(c, "busy/", "calm/", true, nullptr); });
  stop = true;
  // The vector has no lock, so it may be read from here on, after the writer has ended.
  writer.join();
  ASSERT_TRUE(moved) << moved.error().full();
  // With no object written during the move there would have been no race to test.
  ASSERT_FALSE(written.empty());
  auto after = all_keys(c);
  std::set<std::string> moved_to(moved->written.begin(), moved->written.end());
  // Every object is at its new key or still at its old one.
  for (const auto& k : keys) {
    if (k == "busy/") continue;
    EXPECT_TRUE(after.contains("calm/" + k.substr(5)) || after.contains(k)) << k;
  }
  for (const auto& k : written) {
    // substr(5) drops the five characters of "busy/", so "busy/new-0001" is looked up as
    // "calm/new-0001".
    const bool copied = moved_to.contains("calm/" + k.substr(5));
    // A new object may have been listed in time for the move or have come too late. It counts as
    // kept at its old key, or at the new key if the move also reports having written it there.
    EXPECT_TRUE(after.contains(k) || (copied && after.contains("calm/" + k.substr(5)))) << "lost " << k;
  }
  ASSERT_TRUE(moved->left);
  // Keys reported as left behind must really still be there.
  for (const auto& k : *moved->left) EXPECT_TRUE(after.contains(k)) << k;
}

}  // namespace
}  // namespace orvo::test
