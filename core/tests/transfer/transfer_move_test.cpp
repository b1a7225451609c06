// Folder rename and move as a transfer job on moto: its outcomes and
// messages, originals kept whenever the copy phase stopped, and an object
// written into the source during the move that must survive.

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "listing/live.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "transfer/move.h"
#include "transfer_support.h"

namespace orvo::test {
namespace {

using Fault = FaultProxy::Fault;

struct MoveJobFixture : BucketFixture {
  std::shared_ptr<runtime::Semaphore> limit = job_limit();

  std::set<std::string> keys_under(const std::string& prefix) {
    auto listed = await([&]() { return listing::list_dir(prefix, direct); });
    EXPECT_TRUE(listed) << listed.error().full();
    std::set<std::string> out;
    if (listed) {
      for (const auto& e : *listed) out.insert(e.path);
    }
    return out;
  }
  std::shared_ptr<std::atomic<bool>> start(const std::shared_ptr<TransferState>& state, std::string from,
                                           std::string to) {
    return start_job([state, l = limit, ns = namespace_for(proxied), from, to] {
      return transfer::move_between(state, l, ns, from, to);
    });
  }
  std::vector<std::string> seed(const std::string& folder, int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back(fmt::format("{}{:02}", folder, i));
    EXPECT_EQ(write_keys(direct, keys), "");
    return keys;
  }
};

TEST_F(MoveJobFixture, MovedWhenFreeRefusedWhenTaken) {
  seed("src/", 3);
  seed("taken/", 1);
  auto state = std::make_shared<TransferState>();
  EXPECT_EQ(run_job(state, [&] { return transfer::move_between(state, limit, namespace_for(proxied), "src/", "dst/"); }),
            TransferOutcome::done());
  EXPECT_EQ(keys_under("dst/"), (std::set<std::string>{"dst/00", "dst/01", "dst/02"}));
  EXPECT_TRUE(keys_under("src/").empty());
  EXPECT_EQ(state->bytes_total.load(), 18u);  // "src/00" and the rest: 6 bytes each
  EXPECT_EQ(state->bytes_done.load(), 18u);

  auto refused = std::make_shared<TransferState>();
  EXPECT_EQ(run_job(refused, [&] { return transfer::move_between(refused, limit, namespace_for(proxied), "dst/", "taken/"); }),
            TransferOutcome::failed("重命名失败：目标已存在"));
  EXPECT_EQ(keys_under("dst/").size(), 3u);
  EXPECT_EQ(keys_under("taken/"), std::set<std::string>{"taken/00"});
}

TEST_F(MoveJobFixture, StopsDuringTheCopyKeepEveryOriginal) {
  // A copy refused: Failed, with the objects copied before it counted.
  {
    const auto keys = seed("a/", 3);
    proxy.push(Fault::None, 1, "PUT");
    proxy.push(Fault::Status403, 1, "PUT");
    auto state = std::make_shared<TransferState>();
    auto ended = start(state, "a/", "b/");
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    const auto copied = keys_under("b/").size();
    EXPECT_LT(copied, 3u);
    EXPECT_EQ(state->outcome(), TransferOutcome::failed(fmt::format("重命名未完成：已复制 {} 项，原文件保留", copied)));
    EXPECT_EQ(keys_under("a/"), std::set<std::string>(keys.begin(), keys.end()));
  }
  // Cancelled while copies are held at the proxy: Cancelled, its message
  // as the current item.
  {
    const auto keys = seed("c/", 12);
    proxy.push(Fault::None, 2, "PUT");
    // Every later copy is held, so no free worker finishes the rest
    // before the cancel lands.
    proxy.push(Fault::Held, 10, "PUT");
    auto state = std::make_shared<TransferState>();
    auto ended = start(state, "c/", "d/");
    ASSERT_TRUE(proxy.wait_seen("PUT", 5));
    state->request_cancel();
    proxy.release_held();
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    const auto copied = keys_under("d/").size();
    EXPECT_GE(copied, 2u);
    EXPECT_LT(copied, 12u);
    EXPECT_EQ(state->outcome(), TransferOutcome::cancelled());
    EXPECT_EQ(state->current_item(), fmt::format("重命名未完成：已复制 {} 项，原文件保留", copied));
    EXPECT_EQ(keys_under("c/"), std::set<std::string>(keys.begin(), keys.end()));
  }
}

TEST_F(MoveJobFixture, ObjectWrittenIntoTheSourceDuringTheMoveSurvives) {
  seed("s/", 4);
  proxy.push(Fault::Held, 1, "PUT");
  auto state = std::make_shared<TransferState>();
  auto ended = start(state, "s/", "t/");
  ASSERT_TRUE(proxy.wait_seen("PUT", 1));
  put_object(direct, "s/new", "written meanwhile");
  proxy.release_held();
  ASSERT_TRUE(wait_for([&] { return ended->load(); }));
  EXPECT_EQ(state->outcome(),
            TransferOutcome::failed("重命名未完成：原文件夹中还有 1 项在移动时写入，未删除"));
  EXPECT_EQ(keys_under("s/"), std::set<std::string>{"s/new"});
  EXPECT_EQ(body("s/new"), "written meanwhile");
  EXPECT_EQ(keys_under("t/").size(), 4u);
}

}  // namespace
}  // namespace orvo::test
