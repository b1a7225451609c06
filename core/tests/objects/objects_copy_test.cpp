// The object copy on moto, watched through the fault proxy: a
// server-side copy inside one storage (multipart above a lowered threshold),
// a stream between two buckets in 4 MiB ranges pinned with If-Match, and a
// source replaced in the middle of a stream.

#include <gtest/gtest.h>

#include <thread>

#include "storage/objects.h"
#include "support/fault_proxy.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "objects/copy.h"
#include "objects/error.h"

namespace orvo::test {
namespace {

constexpr std::size_t kMiB = 1u << 20;

Result<void> copy(const std::string& from, const std::string& to, const storage::StorageClient& src,
                  const storage::StorageClient& dst, bool server_side,
                  std::optional<std::uint64_t> size = std::nullopt) {
  return await([&]() { return objects::copy_object(from, to, src, dst, server_side, size); });
}

struct CopyFixture : ::testing::Test {
  const S3Server& srv = moto();
  std::string bucket = fresh_bucket(srv);
  FaultProxy proxy{srv.host};
  storage::StorageClient direct = client_for(srv, bucket);

  storage::StorageClient via_proxy(storage::RequestPolicy policy = fast_policy()) {
    return client_for(srv, bucket, std::move(policy), false, proxy.endpoint());
  }
  std::vector<FaultProxy::Seen> seen(const std::string& method) {
    std::vector<FaultProxy::Seen> out;
    for (auto& s : proxy.seen()) {
      if (s.method == method) out.push_back(std::move(s));
    }
    return out;
  }
};

TEST_F(CopyFixture, SameStorageCopiesInsideTheService) {
  const auto data = pattern(3 * kMiB + 5, 1);
  put_object(direct, "a/src", data);
  put_object(direct, "a/taken", "old");
  auto c = via_proxy();
  ASSERT_TRUE(copy("a/src", "b/dst", c, c, true));
  ASSERT_TRUE(copy("a/src", "a/taken", c, c, true));  // an existing object is replaced
  EXPECT_TRUE(read_object(direct, "b/dst") == data);
  EXPECT_TRUE(read_object(direct, "a/taken") == data);
  EXPECT_TRUE(seen("GET").empty());
  auto puts = seen("PUT");
  ASSERT_EQ(puts.size(), 2u);
  for (const auto& p : puts) EXPECT_TRUE(p.headers.contains("x-amz-copy-source")) << p.target;
  // A size the caller knows (from a listing) saves asking for it.
  EXPECT_EQ(seen("HEAD").size(), 2u);
  ASSERT_TRUE(copy("a/src", "c/dst", c, c, true, data.size()));
  EXPECT_EQ(seen("HEAD").size(), 2u);
  EXPECT_TRUE(read_object(direct, "c/dst") == data);

  auto missing = copy("a/none", "b/none", c, c, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(CopyFixture, BigObjectUsesMultipartCopyAboveTheThreshold) {
  auto policy = fast_policy();
  policy.multipart_copy_threshold = 5 * kMiB;
  policy.copy_part_size = 5 * kMiB;
  const auto data = pattern(12 * kMiB + 1, 2);
  put_object(direct, "big", data);
  auto c = via_proxy(policy);
  auto r = copy("big", "copy/big", c, c, true);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(read_object(direct, "copy/big") == data);
  std::vector<std::string> ranges;
  for (const auto& p : seen("PUT")) {
    if (p.headers.contains("x-amz-copy-source-range")) ranges.push_back(p.headers.at("x-amz-copy-source-range"));
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-5242879", "bytes=5242880-10485759", "bytes=10485760-12582912"}));
  EXPECT_TRUE(seen("GET").empty());
}

TEST_F(CopyFixture, StreamsBetweenStoragesInPinnedRanges) {
  const auto other_bucket = bucket + "-b";
  srv.create_bucket(other_bucket);
  auto other = client_for(srv, other_bucket);
  const auto data = pattern(10 * kMiB, 3);
  put_object(direct, "src", data);
  put_object(direct, "empty", "");
  const auto etag = await([&]() { return direct.head("src"); })->etag;
  auto c = via_proxy();

  // Different storages, and the same client with the server-side copy refused.
  for (const auto* dst : {&other, &c}) {
    proxy.clear_seen();
    auto r = copy("src", "dst", c, *dst, false);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(read_object(dst == &other ? other : direct, "dst") == data);
    std::vector<std::string> ranges;
    for (const auto& g : seen("GET")) {
      ranges.push_back(g.headers.contains("range") ? g.headers.at("range") : "");
      EXPECT_EQ(g.headers.contains("if-match") ? g.headers.at("if-match") : "", etag);
    }
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-4194303", "bytes=4194304-8388607", "bytes=8388608-10485759"}));
    for (const auto& p : seen("PUT")) EXPECT_FALSE(p.headers.contains("x-amz-copy-source"));
  }

  proxy.clear_seen();
  ASSERT_TRUE(copy("empty", "empty-copy", c, other, false));
  EXPECT_EQ(read_object(other, "empty-copy"), "");
  EXPECT_TRUE(seen("GET").empty());

  auto missing = copy("none", "x", c, other, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(CopyFixture, SourceReplacedMidStreamIsAConflictAndTheUploadIsAborted) {
  const auto other_bucket = bucket + "-b";
  srv.create_bucket(other_bucket);
  auto other = client_for(srv, other_bucket);
  // The new version is small, so it is in place long before the hung read times out.
  const auto v1 = pattern(12 * kMiB, 4), v2 = std::string("replaced");
  put_object(direct, "src", v1);
  put_object(other, "dst", "kept");
  auto policy = fast_policy();
  policy.operation_timeout = std::chrono::milliseconds(5000);
  policy.step_timeout = std::chrono::milliseconds(5000);
  auto c = via_proxy(policy);
  // Only the source reads time out quickly; part uploads keep their time.
  auto o = client_for(srv, other_bucket, fast_policy(), false, proxy.endpoint());
  // The third range hangs; the source is replaced while it does; the retry
  // of that range must not read the new version.
  proxy.push(FaultProxy::Fault::None, 2, "GET");
  proxy.push(FaultProxy::Fault::Hang, 1, "GET");
  auto task = runtime::spawn([&]() { return objects::copy_object("src", "dst", c, o, false); });
  for (int i = 0; i < 6000 && seen("GET").size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(seen("GET").size(), 3u);
  put_object(direct, "src", v2);
  auto r = task.wait();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  const auto* v = r->error().find_detail<objects::Conflict>();
  ASSERT_NE(v, nullptr) << r->error().full();
  EXPECT_TRUE(v->changed);
  EXPECT_EQ(r->error().kind(), ErrorKind::PreconditionFailed);
  EXPECT_EQ(read_object(other, "dst"), "kept");
  // The dropped writer aborts its upload in the background, once its parts
  // in flight have ended.
  bool aborted = false;
  for (int i = 0; i < 3000 && !aborted; ++i) {
    for (const auto& d : seen("DELETE")) aborted = aborted || d.target.find("uploadId=") != std::string::npos;
    if (!aborted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(aborted);
}

}  // namespace
}  // namespace orvo::test
