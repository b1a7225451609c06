// Copies from one bucket to another of the same moto server with the same
// keys, through the fault proxy: what each copy sends, what the target then
// holds (read back with rclone and s3cmd too), how every refused or broken
// answer ends, and that no failed copy leaves an upload behind.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "storage/client.h"
#include "storage/uri.h"
#include "support/fault_proxy.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

using Fault = FaultProxy::Fault;
using storage::CopyOptions;
using storage::StorageClient;

constexpr std::uint64_t kMiB = 1ull << 20;

TEST(CopyPartSize, GrowsWithTheObjectAndRefusesAbove5TiB) {
  constexpr std::uint64_t kGiB = 1ull << 30, kTiB = 1ull << 40;
  struct Case {
    std::uint64_t size, base, part, parts;
  };
  const Case cases[] = {
      {(5 * kGiB) + 1, 64 * kMiB, 64 * kMiB, 81},
      {kTiB, 64 * kMiB, 105 * kMiB, 9987},
      {5 * kTiB, 64 * kMiB, 525 * kMiB, 9987},
      {12 * kMiB, 5 * kMiB, 5 * kMiB, 3},
      {5 * kTiB, 6 * kGiB, 5 * kGiB, 1024},  // never above S3's largest part
  };
  for (const auto& c : cases) {
    auto p = storage::copy_part_size(c.size, c.base);
    ASSERT_TRUE(p) << c.size;
    EXPECT_EQ(*p, c.part) << c.size;
    EXPECT_EQ((c.size + *p - 1) / *p, c.parts) << c.size;
    EXPECT_LE((c.size + *p - 1) / *p, 10000u);
  }
  auto over = storage::copy_part_size(5 * kTiB + 1, 64 * kMiB);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "object larger than 5 TiB");
}

struct Fixture {
  const S3Server& srv = moto();
  std::string src_bucket = fresh_bucket(srv);
  std::string dst_bucket = src_bucket + "-dst";
  FaultProxy proxy{srv.host};
  bool made = (srv.create_bucket(dst_bucket), true);
  std::chrono::milliseconds timeout;
  StorageClient src = client_for(srv, src_bucket);
  StorageClient dst = client_for(srv, dst_bucket, policy(), false, proxy.endpoint());

  explicit Fixture(std::chrono::milliseconds t = std::chrono::seconds(20)) : timeout(t) {}
  storage::RequestPolicy policy() const {
    auto p = fast_policy();
    p.operation_timeout = timeout;
    return p;
  }
  Result<void> copy(const std::string& from, const std::string& to, CopyOptions opts = {}) {
    proxy.clear_seen();
    return await([&]() { return dst.copy_from(src, from, to, opts); });
  }
  std::vector<FaultProxy::Seen> seen(const std::string& method) {
    std::vector<FaultProxy::Seen> out;
    for (auto& s : proxy.seen()) {
      if (s.method == method) out.push_back(s);
    }
    return out;
  }
  // Uploads in progress in the target, as s3cmd lists them.
  std::string uploads_left() {
    auto args = s3cmd_args(srv);
    args.insert(args.end(), {"multipart", "s3://" + dst_bucket});
    for (int i = 0; i < 100; ++i) {
      auto r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
      if (r.exit_code != 0) return "s3cmd multipart failed: " + r.err;
      // A header, then one line per upload holding its s3:// address.
      const auto at = r.out.find("Initiated\tPath\tId\n");
      if (at == std::string::npos) return "s3cmd multipart: " + r.out;
      if (r.out.find("s3://", at) == std::string::npos) return {};
      if (i == 99) return r.out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a dropped copy aborts in the background
    }
    return {};
  }
  std::string rclone_cat(const std::string& key) {
    auto r = run({"rclone", "cat", "t:" + dst_bucket + "/" + key}, rclone_env(srv));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
};

storage::http::Headers full_metadata() {
  return {{"content-type", "text/x-copied"},       {"cache-control", "max-age=60"},
          {"content-disposition", "inline"},       {"content-encoding", "identity"},
          {"x-amz-meta-mtime", "1700000000"},      {"x-amz-meta-owner", "ana"}};
}

TEST(CopyFrom, CopiesKeysVerbatimWithReplacedMetadataAndThePin) {
  Fixture fx;
  const std::vector<std::string> keys = {"a b/c+d.txt", "\u00e9t\u00e9", "a//b", "a/../b", "empty"};
  for (const auto& k : keys) put_object(fx.src, k, k == "empty" ? "" : "body of " + k);
  for (const auto& k : keys) {
    SCOPED_TRACE(k);
    auto head = await([&]() { return fx.src.head(k); });
    ASSERT_TRUE(head);
    CopyOptions o;
    o.size = head->size;
    o.source_etag = head->etag;
    o.metadata = full_metadata();
    auto r = fx.copy(k, k, o);
    ASSERT_TRUE(r) << r.error().full();
    auto puts = fx.seen("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].headers["x-amz-copy-source"], fx.src_bucket + "/" + storage::uri_encode(k, true));
    EXPECT_EQ(puts[0].headers["x-amz-copy-source-if-match"], *head->etag);
    EXPECT_EQ(puts[0].headers["x-amz-metadata-directive"], "REPLACE");
    const std::string body = k == "empty" ? "" : "body of " + k;
    EXPECT_EQ(read_object(fx.dst, k), body);
    // rclone folds "//" and ".." in its paths.
    if (k.find("//") == std::string::npos && k.find("..") == std::string::npos) EXPECT_EQ(fx.rclone_cat(k), body);
    auto got = await([&]() { return fx.dst.head(k); });
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(got->size, head->size);
    EXPECT_EQ(got->content_type, "text/x-copied");
    EXPECT_EQ(got->cache_control, "max-age=60");
    EXPECT_EQ(got->content_disposition, "inline");
    EXPECT_EQ(got->content_encoding, "identity");
    EXPECT_EQ(got->user_metadata, (std::map<std::string, std::string>{{"mtime", "1700000000"}, {"owner", "ana"}}));
  }
  EXPECT_EQ(s3cmd_keys(fx.srv, fx.dst_bucket), std::set<std::string>(keys.begin(), keys.end()));
  // What other tools read of the copy.
  auto lj = run({"rclone", "lsjson", "--metadata", "t:" + fx.dst_bucket + "/a b/c+d.txt"}, rclone_env(fx.srv));
  ASSERT_EQ(lj.exit_code, 0) << lj.err;
  auto meta = nlohmann::json::parse(lj.out).at(0).at("Metadata");
  EXPECT_EQ(meta.at("mtime"), "2023-11-14T22:13:20Z");  // rclone's own reading of "mtime"
  EXPECT_EQ(meta.at("owner"), "ana");
  EXPECT_EQ(meta.at("cache-control"), "max-age=60");
  auto args = s3cmd_args(fx.srv);
  args.insert(args.end(), {"info", "s3://" + fx.dst_bucket + "/a b/c+d.txt"});
  auto info = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("x-amz-meta-mtime: 1700000000"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("text/x-copied"), std::string::npos) << info.out;
}

TEST(CopyFrom, CopiesInPartsAboveTheThreshold) {
  Fixture fx;
  const std::string big = pattern(12 * kMiB, 7);
  put_object(fx.src, "big", big);
  CopyOptions o;
  o.threshold = 5 * kMiB;
  o.part_size = 5 * kMiB;
  o.metadata = full_metadata();
  auto r = fx.copy("big", "copied/big", o);  // no size given: the source is asked
  ASSERT_TRUE(r) << r.error().full();
  std::vector<std::string> ranges;
  for (auto& s : fx.seen("PUT")) ranges.push_back(s.headers["x-amz-copy-source-range"]);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-5242879", "bytes=5242880-10485759",
                                              "bytes=10485760-12582911"}));
  EXPECT_TRUE(fx.rclone_cat("copied/big") == big);
  auto got = await([&]() { return fx.dst.head("copied/big"); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content_type, "text/x-copied");
  EXPECT_EQ(got->user_metadata.at("mtime"), "1700000000");
  EXPECT_EQ(fx.uploads_left(), "");
  // At the threshold itself: one CopyObject.
  put_object(fx.src, "edge", pattern(5 * kMiB, 8));
  ASSERT_TRUE(fx.copy("edge", "edge", o));
  ASSERT_EQ(fx.proxy.count(), 1u);
  EXPECT_EQ(fx.seen("PUT").at(0).headers.count("x-amz-copy-source-range"), 0u);
}

// Every failure ends in the copy's text, and nothing stays in the target.
TEST(CopyFrom, FailuresEndInTheirTextAndLeaveNoUpload) {
  const std::string kError = "<Error><Code>InternalError</Code><Message>late</Message></Error>";
  const std::string kOdd = "<InitiateMultipartUploadResult><UploadId>a+b/c=</UploadId></InitiateMultipartUploadResult>";
  struct Case {
    const char* name;
    bool multipart;
    std::function<void(FaultProxy&)> arm;
    std::string text;  // the start of the error's text
    std::size_t aborts;
  };
  const std::vector<Case> cases = {
      {"CopyObject 200 with an error", false, [&](FaultProxy& p) { p.push_reply(200, "OK", kError, 1, "PUT"); },
       "CopyObject 200 OK: " + kError, 0},
      {"no UploadId", true,
       [](FaultProxy& p) { p.push_reply(200, "OK", "<InitiateMultipartUploadResult/>", 1, "POST"); },
       "multipart upload id", 0},
      {"third part refused", true,
       [](FaultProxy& p) {
         p.push(Fault::None, 2, "PUT");
         p.push(Fault::Status500, 1, "PUT");
       },
       "UploadPartCopy 3 500 Internal Server Error: <?xml", 1},
      {"completion 200 with an error", true,
       [&](FaultProxy& p) {
         p.push(Fault::None, 1, "POST");
         p.push_reply(200, "OK", kError, 1, "POST");
       },
       "CompleteMultipartUpload 200 OK: " + kError, 1},
      {"upload id needing encoding", true, [&](FaultProxy& p) { p.push_reply(200, "OK", kOdd, 1, "POST"); },
       "UploadPartCopy 1 ", 1},  // the server knows no such upload
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    put_object(fx.src, "k", pattern(12 * kMiB, 1));
    CopyOptions o;
    o.size = 12 * kMiB;
    if (c.multipart) o.threshold = o.part_size = 5 * kMiB;
    fx.proxy.clear_seen();
    c.arm(fx.proxy);
    auto r = await([&]() { return fx.dst.copy_from(fx.src, "k", "k", o); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().full().starts_with(c.text)) << r.error().full();
    EXPECT_EQ(fx.seen("DELETE").size(), c.aborts);
    const std::string name = c.name;
    if (name == "no UploadId") {
      EXPECT_EQ(r.error().full(), "multipart upload id: missing UploadId");
    }
    if (name == "third part refused") {
      EXPECT_EQ(fx.seen("POST").size(), 1u);  // no completion
    }
    if (name == "upload id needing encoding") {
      for (auto& s : fx.proxy.seen()) {
        if (s.method == "POST") continue;
        EXPECT_NE(s.target.find("uploadId=a%2Bb%2Fc%3D"), std::string::npos) << s.target;
      }
    }
    EXPECT_EQ(fx.uploads_left(), "");
  }
}

// The answer of a checked copy is read element by element: an upload id
// that is opened and never closed says so, and sends no abort.
TEST(CopyFrom, AnUnclosedUploadIdIsReportedAsSuch) {
  Fixture fx;
  put_object(fx.src, "k", pattern(12 * kMiB, 1));
  CopyOptions o;
  o.size = 12 * kMiB;
  o.threshold = o.part_size = 5 * kMiB;
  fx.proxy.push_reply(200, "OK", "<InitiateMultipartUploadResult><UploadId>abc", 1, "POST");
  auto r = fx.copy("k", "k", o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "multipart upload id: unclosed UploadId");
  EXPECT_EQ(fx.seen("DELETE").size(), 0u);
}

TEST(CopyFrom, AChangedSourceFailsThePinnedCopy) {
  for (bool multipart : {false, true}) {
    SCOPED_TRACE(multipart);
    Fixture fx;
    fx.proxy.check_copy_source(true);
    put_object(fx.src, "k", pattern(12 * kMiB, 1));
    auto head = await([&]() { return fx.src.head("k"); });
    ASSERT_TRUE(head);
    put_object(fx.src, "k", pattern(13 * kMiB, 2));  // grew after the stat
    CopyOptions o;
    o.size = head->size;
    o.source_etag = head->etag;
    if (multipart) o.threshold = o.part_size = 5 * kMiB;
    auto r = fx.copy("k", "k", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::PreconditionFailed);
    EXPECT_TRUE(r.error().full().starts_with(multipart ? "UploadPartCopy 1 412 Precondition Failed: "
                                                       : "CopyObject 412 Precondition Failed: "))
        << r.error().full();
    EXPECT_EQ(fx.seen("DELETE").size(), multipart ? 1u : 0u);
    EXPECT_EQ(fx.uploads_left(), "");
    // Unpinned, the same copy goes through: the 412 was the pin's.
    o.source_etag.reset();
    EXPECT_TRUE(fx.copy("k", "k", o));
  }
}

TEST(CopyFrom, BadInputIsRefusedOrBounded) {
  Fixture fx(std::chrono::seconds(1));
  put_object(fx.src, "k", "x");
  // A header value that would add a line of its own: nothing is sent.
  for (bool multipart : {false, true}) {
    CopyOptions o;
    o.metadata = storage::http::Headers{{"x-amz-meta-note", "\r\nX-Evil: 1"}};
    o.size = multipart ? 6 * kMiB : 1;
    if (multipart) o.threshold = o.part_size = 5 * kMiB;
    auto r = fx.copy("k", "k", o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), multipart ? "building POST k" : "building PUT k");
    EXPECT_EQ(fx.proxy.count(), 0u);
  }
  // Larger than S3 keeps: refused before any request.
  CopyOptions huge;
  huge.size = (5ull << 40) + 1;
  auto r = fx.copy("k", "k", huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "object larger than 5 TiB");
  EXPECT_EQ(fx.proxy.count(), 0u);
  // A 10 MiB answer: the text is cut at 4 KiB.
  fx.proxy.push_reply(500, "Internal Server Error", "<Error>" + std::string(10 * kMiB, 'x') + "</Error>", 1, "PUT");
  auto big = fx.copy("k", "k");
  ASSERT_FALSE(big);
  EXPECT_LE(big.error().text().size(), 4096u + 3);
  EXPECT_TRUE(big.error().text().ends_with("…"));
  EXPECT_TRUE(big.error().text().starts_with("CopyObject 500 Internal Server Error: <Error>xxx"));
  // No answer within the limit.
  fx.proxy.push(Fault::Hang, 1, "PUT");
  auto hung = fx.copy("k", "k");
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "sending CopyObject");
  EXPECT_EQ(fx.proxy.count("PUT"), 1u);  // sent once
}

TEST(CopyFrom, ADroppedCopyAbortsItsUpload) {
  Fixture fx;
  put_object(fx.src, "k", pattern(12 * kMiB, 1));
  CopyOptions o;
  o.size = 12 * kMiB;
  o.threshold = o.part_size = 5 * kMiB;
  fx.proxy.push(Fault::None, 1, "PUT");
  fx.proxy.push(Fault::Held, 1, "PUT");
  {
    auto task = runtime::spawn([&]() { return fx.dst.copy_from(fx.src, "k", "k", o); });
    ASSERT_TRUE(fx.proxy.wait_seen("PUT", 2));
  }  // dropped between parts
  fx.proxy.release_held();
  EXPECT_EQ(fx.uploads_left(), "");
  // A busy server's late answer to the held part makes the client send the
  // abort once more; what counts is that it was sent and nothing is left.
  EXPECT_GE(fx.seen("DELETE").size(), 1u);
}

}  // namespace
}  // namespace orvo::test
