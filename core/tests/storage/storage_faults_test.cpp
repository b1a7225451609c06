// The request policy under injected faults: temporary failures are tried
// again (four attempts in all), not-found and access-denied answers come
// back after the first; time limits end hung requests; and no error text
// carries a secret.

#include <gtest/gtest.h>

#include "runtime/semaphore.h"
#include "storage/client.h"
#include "storage/objects.h"
#include "storage/s3_error.h"
#include "support/fault_proxy.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

using Fault = FaultProxy::Fault;
using storage::StorageClient;

// The body carries the shared pointer beside the data, so the string outlives this call and can be
// sent again on a retry.
storage::http::Body body_of(std::string s) {
  auto p = std::make_shared<const std::string>(std::move(s));
  return {p, *p};
}

// A bucket of its own, a fault proxy before the server and a client that talks through the proxy.
// Members are set up in the order they are declared, and make() uses srv, bucket and proxy, so
// client has to stay last. The clients' jitter function holds a pointer to the fixture, which
// therefore must stay in place while they are in use.
struct Fixture {
  const S3Server& srv = moto();
  std::string bucket = fresh_bucket(srv);
  FaultProxy proxy{srv.host};
  std::vector<std::chrono::milliseconds> waits;
  StorageClient client = make();

  // Builds a client with one time limit for both the operation and its steps. Clients made here on
  // the same fixture record into the same waits.
  StorageClient make(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto p = fast_policy();
    p.operation_timeout = timeout;
    p.step_timeout = timeout;
    p.first_wait = std::chrono::milliseconds(10);
    // Records the wait it is handed and answers zero, so a test can compare the planned waits
    // without measuring time.
    p.jitter = [this](std::chrono::milliseconds w) {
      waits.push_back(w);
      return std::chrono::milliseconds(0);
    };
    return client_for(srv, bucket, p, false, proxy.endpoint());
  }
  // Stores an object as preparation and then clears the proxy's record and the waits, so that
  // later counts cover just the request under test. Push faults after calling it: one queued
  // earlier for PUT would hit this write. A failure throws, which ends the test.
  void put(const std::string& path, const std::string& data) {
    auto r = await([&]() { return client.put(path, body_of(data)); });
    if (!r) throw std::runtime_error(r.error().full());
    proxy.clear_seen();
    waits.clear();
  }
};

TEST(StorageFaults, TemporaryFailuresAreRetriedWithGrowingWaits) {
  for (Fault f : {Fault::Status500, Fault::SlowDown503, Fault::DropMidBody}) {
    // A new fixture for each fault keeps counts and leftover faults from reaching the next round.
    Fixture fx;
    fx.put("k", std::string(100000, 'k'));
    fx.proxy.push(f, 3, "GET");
    auto r = await([&]() { return fx.client.get("k"); });
    ASSERT_TRUE(r) << static_cast<int>(f) << ": " << r.error().full();
    // The exact size shows that bytes from an answer that broke off are not added to those of the
    // next.
    EXPECT_EQ(r->size(), 100000u);
    EXPECT_EQ(fx.proxy.count("GET"), 4u);
    // Four attempts have three waits between them, each twice the one before, starting at
    // first_wait: 10, 20, 40 ms.
    EXPECT_EQ(fx.waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10),
                                                                 std::chrono::milliseconds(20),
                                                                 std::chrono::milliseconds(40)}))
        << static_cast<int>(f) << ": " << fx.proxy.seen().size() << " requests seen";
  }
}

TEST(StorageFaults, PersistentFailureIsReturnedAfterFourAttempts) {
  Fixture fx;
  fx.put("k", "v");
  // Ten faults are more than the four attempts can use up, so the client ends by its own limit and
  // not because the proxy ran out. The six left over are for HEAD and do not touch the PUT below.
  fx.proxy.push(Fault::SlowDown503, 10, "HEAD");
  auto r = await([&]() { return fx.client.head("k"); });
  ASSERT_FALSE(r);
  // The two answers differ in kind: a 503 SlowDown is Throttled, a 500 is Temporary.
  EXPECT_EQ(r.error().kind(), ErrorKind::Throttled);
  EXPECT_EQ(fx.proxy.count("HEAD"), 4u);

  fx.proxy.push(Fault::Status500, 10, "PUT");
  auto w = await([&]() { return fx.client.put("k2", body_of("x")); });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), ErrorKind::Temporary);
  EXPECT_EQ(fx.proxy.count("PUT"), 4u);
}

TEST(StorageFaults, NotFoundAndAccessDeniedComeBackAtOnce) {
  Fixture fx;
  auto missing = await([&]() { return storage::stat(fx.client, "none"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(fx.proxy.count("HEAD"), 1u);
  // exists() turns the not-found error into a plain false; the denied case below shows that other
  // errors are passed on.
  auto exists = await([&]() { return storage::exists("none", fx.client, false); });
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);

  // One fault is enough: a second attempt would get past the proxy and reach the server, and the
  // count of 1 shows there was none.
  fx.proxy.push(Fault::Status403, 1, "GET");
  auto denied = await([&]() { return fx.client.get("k"); });
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::AccessDenied);
  EXPECT_EQ(fx.proxy.count("GET"), 1u);
  fx.proxy.push(Fault::Status403, 1, "HEAD");
  auto denied_exists = await([&]() { return storage::exists("k", fx.client, false); });
  // A denied HEAD says nothing about whether the object is there, so it must not come back as
  // false.
  ASSERT_FALSE(denied_exists);
  EXPECT_EQ(denied_exists.error().kind(), ErrorKind::AccessDenied);
}

TEST(StorageFaults, HungRequestsTimeOutAndAreRetried) {
  Fixture fx;
  fx.put("k", "value");
  // A second client gets the short limit, so the put above still had the fixture's 20 seconds.
  auto quick = fx.make(std::chrono::milliseconds(300));
  // Two hung requests use up about 600 ms, twice the limit, and the third still succeeds: the
  // limit holds for one attempt, not for the whole get.
  fx.proxy.push(Fault::Hang, 2, "GET");
  auto r = await([&]() { return quick.get("k"); });
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, "value");
  EXPECT_EQ(fx.proxy.count("GET"), 3u);

  fx.proxy.clear_seen();
  // As many hung requests as there are attempts, so none is left to succeed.
  fx.proxy.push(Fault::Hang, 4, "GET");
  auto gone = await([&]() { return quick.get("k"); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::Temporary);
  EXPECT_NE(gone.error().text().find("timed out"), std::string::npos) << gone.error().text();
}

TEST(StorageFaults, StreamedReadResumesAfterADroppedConnection) {
  Fixture fx;
  std::string data(2 * 1024 * 1024, '\0');
  // The second term shifts the pattern every 1000 bytes, so it does not simply repeat every 256.
  // Offset 1024 holds 1 where offset 0 holds 0, and a piece that is lost, doubled or misplaced
  // shows up in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1000);
  fx.put("big", data);
  fx.proxy.push(Fault::DropMidBody, 2, "GET");
  auto got = await([&]() -> boost::asio::awaitable<Result<std::string>> {
    const std::string path = "big";
    auto rd = co_await fx.client.open_read(path);
    if (!rd) co_return std::unexpected(rd.error());
    std::string out;
    for (;;) {
      auto chunk = co_await rd->next();
      if (!chunk) co_return std::unexpected(chunk.error());
      // A chunk without a value marks the end of the object, which is different from the error
      // handled above.
      if (!*chunk) break;
      out += **chunk;
    }
    co_return out;
  });
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_TRUE(*got == data);
  auto seen = fx.proxy.seen();
  // Two broken answers and the one that finished the read.
  ASSERT_EQ(seen.size(), 3u);
  // A retry resumes at the next byte, pinned to the ETag. On a loaded
  // machine a drop can reach the client before any byte of that answer did;
  // that retry starts over, and the next drop is resumed.
  bool resumed = false;
  // Starts at the second request, since the first has nothing to resume.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].headers.count("range") == 0) continue;
    // Without the pin, an object replaced between two requests could be joined from two versions.
    EXPECT_EQ(seen[i].headers.count("if-match"), 1u);
    resumed = true;
  }
  EXPECT_TRUE(resumed);
}

TEST(StorageFaults, CompleteThatFindsTheUploadGoneIsCheckedWithHead) {
  // The first completion succeeds upstream but its answer is lost (dropped
  // mid-body); the retry answers NoSuchUpload; the object is there. A
  // NoSuchUpload on the first attempt stays a failure.
  Fixture fx;
  auto p = fast_policy();
  // With parts of 5 MiB, the 6 MiB written below become a multipart upload, which the completion
  // faults need.
  p.part_size = 5 * 1024 * 1024;
  p.first_wait = std::chrono::milliseconds(1);
  auto c = client_for(fx.srv, fx.bucket, p, false, fx.proxy.endpoint());
  std::string data(6 * 1024 * 1024, 'z');
  // Faults for a method are used up in the order they were pushed. None lets a request through and
  // serves to skip the creation, so the next two meet the completion and its retry.
  fx.proxy.push(Fault::None, 1, "POST");         // create
  fx.proxy.push(Fault::DropMidBody, 1, "POST");  // complete: done, answer lost
  fx.proxy.push(Fault::NoSuchUpload404, 1, "POST");
  auto r = await([&]() -> boost::asio::awaitable<Result<void>> {
    const std::string path = "m";
    auto w = co_await c.open_write(path);
    if (!w) co_return std::unexpected(w.error());
    auto wr = co_await w->write(data);
    if (!wr) co_return wr;
    co_return co_await w->close();
  });
  ASSERT_TRUE(r) << r.error().full();
  // The creation, the completion whose answer was lost, and the retry.
  EXPECT_EQ(fx.proxy.count("POST"), 3u);
  // The HEAD finds the object, which turns the retry's NoSuchUpload into a success.
  EXPECT_EQ(fx.proxy.count("HEAD"), 1u);

  fx.proxy.push(Fault::None, 1, "POST");
  // Here the first completion is the one refused, so no earlier attempt could have finished the
  // upload and the error stands.
  fx.proxy.push(Fault::NoSuchUpload404, 1, "POST");
  auto lost = await([&]() -> boost::asio::awaitable<Result<void>> {
    const std::string path = "m2";
    auto w = co_await c.open_write(path);
    if (!w) co_return std::unexpected(w.error());
    auto wr = co_await w->write(data);
    if (!wr) co_return wr;
    co_return co_await w->close();
  });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), ErrorKind::NotFound);
}

// A write whose answer was lost is sent again; the client says so, on the
// result and on the error, so a create-only or if-match write can tell its
// own earlier attempt from someone else's object.
TEST(StorageFaults, WritesSayWhetherTheyWereSentAgain) {
  Fixture fx;
  auto first = await([&]() { return fx.client.put("plain", body_of("x")); });
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(first->attempts, 1);
  EXPECT_FALSE(first->etag.empty());

  // The server carries out the write but the client gets no answer, so it has to send it again.
  fx.proxy.push(Fault::DropAnswer, 1, "PUT");
  auto again = await([&]() { return fx.client.put("plain", body_of("y")); });
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_TRUE(again->retried());
  EXPECT_EQ(again->attempts, 2);

  storage::WriteOptions create_only;
  create_only.if_none_match = true;
  fx.proxy.push(Fault::DropAnswer, 1, "PUT");
  auto own = await([&]() { return fx.client.put("fresh", body_of("mine"), create_only); });
  // The first attempt stored the object and the second then met it, so a write that succeeded ends
  // in a 412. The count of 2 is what tells the caller that the object may be its own.
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind(), ErrorKind::PreconditionFailed);
  EXPECT_EQ(storage::http_status(own.error()), 412);
  EXPECT_EQ(storage::attempts(own.error()), 2);
  EXPECT_EQ(*await([&]() { return fx.client.get("fresh"); }), "mine");

  // The same 412, but on the first attempt: the object was there before this write.
  auto refused = await([&]() { return fx.client.put("fresh", body_of("theirs"), create_only); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::PreconditionFailed);
  EXPECT_FALSE(storage::retried(refused.error()));
  // The count survives a context put over the error.
  EXPECT_EQ(storage::attempts(own.error().context("writing \"fresh\"")), 2);

  fx.proxy.push(Fault::Status500, 10, "PUT");
  auto failed = await([&]() { return fx.client.put("k", body_of("x")); });
  ASSERT_FALSE(failed);
  // The first attempt comes on top of the retries, hence the 1.
  EXPECT_EQ(storage::attempts(failed.error()), fast_policy().max_retries + 1);
}

// A server that takes If-Match on writes only in the bare form (RGW 16):
// the quoted form goes first; its 412 is checked with a HEAD and, the ETag
// still being that one, the write goes once more bare, and the client and
// its copies send bare at once from then on. A real change stays a 412.
TEST(StorageFaults, IfMatchWritesTakeTheBareFormWhereTheServerWantsIt) {
  Fixture fx;
  fx.put("k", "one");
  fx.proxy.refuse_quoted_if_match(true);
  // Gives the ETag as the server sends it, quotes included. It goes through the proxy and leaves a
  // HEAD in the record, so clear the record after calling it wherever HEADs are counted.
  auto etag_of = [&](const std::string& path) { return *await([&]() { return fx.client.head(path); })->etag; };
  auto put_if = [&](const StorageClient& c, const std::string& path, const std::string& data, std::string etag) {
    storage::WriteOptions o;
    o.if_match = std::move(etag);
    return await([&]() { return c.put(path, body_of(data), o); });
  };
  // Lists the If-Match values of one method's requests in the order sent. A request without the
  // header is kept as "-", so positions in the list match the requests.
  auto if_matches = [&](const std::string& method) {
    std::vector<std::string> out;
    for (const auto& s : fx.proxy.seen()) {
      if (s.method == method) out.push_back(s.headers.contains("if-match") ? s.headers.at("if-match") : "-");
    }
    return out;
  };

  // A fresh client's stale ETag: one quoted PUT, a HEAD, nothing more.
  auto stale = put_if(fx.client, "k", "two", "\"00000000000000000000000000000000\"");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), ErrorKind::PreconditionFailed);
  EXPECT_EQ(if_matches("PUT"), (std::vector<std::string>{"\"00000000000000000000000000000000\""}));
  // The HEAD shows a different ETag from the one given, so the refusal was about the object and
  // not the quotes, and no bare write follows.
  EXPECT_EQ(fx.proxy.count("HEAD"), 1u);
  fx.proxy.clear_seen();

  const std::string one = etag_of("k");
  fx.proxy.clear_seen();
  auto first = put_if(fx.client, "k", "two", one);
  ASSERT_TRUE(first) << first.error().full();
  // Two PUTs went out, yet this counts as one attempt. Changing the form is not a retry, so the
  // caller is not led to think that an earlier write of its own got through.
  EXPECT_EQ(first->attempts, 1);
  const std::string bare = storage::strip_etag_quotes(one);
  EXPECT_EQ(if_matches("PUT"), (std::vector<std::string>{one, bare}));
  EXPECT_EQ(fx.proxy.count("HEAD"), 1u);
  EXPECT_EQ(*await([&]() { return fx.client.get("k"); }), "two");

  // Remembered by the client's copies: bare at once, quoted given or not.
  const auto copy = fx.client.with_request_limit(std::make_shared<runtime::Semaphore>(2));
  for (const auto& [data, quoted] : {std::pair{"three", true}, std::pair{"four", false}}) {
    fx.proxy.clear_seen();
    const std::string now = etag_of("k");
    // The ETag goes in once with quotes and once without; on the wire both must be bare.
    auto next = put_if(copy, "k", data, quoted ? now : storage::strip_etag_quotes(now));
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(if_matches("PUT"), (std::vector<std::string>{storage::strip_etag_quotes(now)}));
    EXPECT_EQ(*await([&]() { return fx.client.get("k"); }), data);
  }
  // A real change still fails, with the one request.
  fx.proxy.clear_seen();
  // This ETag belongs to the first content, while the object now holds "four". The client already
  // knows the bare form, so the 412 needs no HEAD to explain it.
  auto changed = put_if(fx.client, "k", "five", one);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), ErrorKind::PreconditionFailed);
  EXPECT_EQ(fx.proxy.count("PUT"), 1u);
  EXPECT_EQ(fx.proxy.count("HEAD"), 0u);
  EXPECT_EQ(*await([&]() { return fx.client.get("k"); }), "four");

  // A multipart write carries its If-Match on the completion; a delete
  // with If-Match sends it in the same form.
  for (bool remembered : {false, true}) {
    SCOPED_TRACE(remembered ? "remembered" : "fresh client");
    auto p = fast_policy();
    p.part_size = 5 * 1024 * 1024;
    auto c = client_for(fx.srv, fx.bucket, p, false, fx.proxy.endpoint());
    // A copy of the client that has learned the bare form above, in contrast to the new one, which
    // must find out for itself.
    if (remembered) c = fx.client.with_upload_journal(nullptr);
    const std::string now = etag_of("k");
    fx.proxy.clear_seen();
    storage::WriteOptions o;
    o.if_match = now;
    o.part_size = 5 * 1024 * 1024;
    auto big = await([&]() -> boost::asio::awaitable<Result<void>> {
      auto w = co_await c.open_write("k", o);
      if (!w) co_return std::unexpected(w.error());
      // A different fill letter per round gives the object new content, and so a new ETag, each
      // time.
      auto wr = co_await w->write(std::string(6 * 1024 * 1024, remembered ? 'r' : 'f'));
      if (!wr) co_return wr;
      co_return co_await w->close();
    });
    ASSERT_TRUE(big) << big.error().full();
    const auto posts = if_matches("POST");
    // A new client sends the creation, a quoted completion and a bare one; one that remembers
    // leaves out the quoted completion.
    ASSERT_EQ(posts.size(), remembered ? 2u : 3u);
    EXPECT_EQ(posts[0], "-");  // the upload's creation
    if (!remembered) EXPECT_EQ(posts[1], now);
    EXPECT_EQ(posts.back(), storage::strip_etag_quotes(now));
    // The ETag of a multipart object ends in a dash and its number of parts. 6 MiB in parts of 5
    // MiB make two, and the closing quote is the third character compared.
    EXPECT_EQ(etag_of("k").substr(etag_of("k").size() - 3), "-2\"");
  }
  fx.proxy.clear_seen();
  auto removed = await([&]() { return fx.client.remove("k", false, etag_of("k")); });
  ASSERT_TRUE(removed) << removed.error().full();
  EXPECT_EQ(if_matches("DELETE").size(), 1u);
  EXPECT_EQ(if_matches("DELETE")[0].find('"'), std::string::npos);
  EXPECT_FALSE(await([&]() { return storage::exists("k", fx.client, false); }).value());
}

TEST(StorageFaults, MultiDeleteWithPerKeyErrorsIsAFailure) {
  Fixture fx;
  fx.put("d/a", "1");
  fx.put("d/b", "2");
  // The request as a whole gets a 200 and the refusal stands in the body, so the status alone
  // would pass for success.
  fx.proxy.push(Fault::DeleteRefusedIn200, 1, "POST");
  auto r = await([&]() { return fx.client.remove("d/", true); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::AccessDenied);
  EXPECT_NE(r.error().text().find("refused/key"), std::string::npos) << r.error().text();
  // A refusal for a key is final and is not sent again.
  EXPECT_EQ(fx.proxy.count("POST"), 1u);
  auto again = await([&]() { return fx.client.remove("d/", true); });
  ASSERT_TRUE(again) << again.error().full();
}

TEST(StorageFaults, ErrorInsideA200CopyAnswerIsRetried) {
  Fixture fx;
  fx.put("src", "copy me");
  // The answer has status 200 with an error as its body, so the client has to read the body to
  // know that the copy failed.
  fx.proxy.push(Fault::InternalErrorIn200, 2, "PUT");
  // 7 is the length of "copy me".
  auto r = await([&]() { return fx.client.copy("src", "dst", 7); });
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(fx.proxy.count("PUT"), 3u);
  EXPECT_EQ(*await([&]() { return fx.client.get("dst"); }), "copy me");
}

TEST(StorageFaults, ErrorTextsCarryNoSecrets) {
  const std::string text =
      "GET https://user:pw@host/b/k?X-Amz-Credential=AKID%2F20240501%2Fus-east-1&X-Amz-Signature=abcdef "
      "Authorization: AWS4-HMAC-SHA256 Credential=AKID/20240501/us-east-1/s3/aws4_request, Signature=0123 "
      "x-amz-security-token: TOKENVALUE secret=SECRETVALUE";
  // The two listed values are removed because the caller names them. The user info, key id and
  // signatures are not in the list and must be recognised by their place in the text.
  const auto clean = storage::redact(text, {"SECRETVALUE", "TOKENVALUE"});
  for (std::string bad : {"pw@", "user:", "AKID", "abcdef", "0123", "TOKENVALUE", "SECRETVALUE", "aws4_request"}) {
    EXPECT_EQ(clean.find(bad), std::string::npos) << bad << " in " << clean;
  }

  // Through the client: a wrong secret, a session token in the chain.
  Fixture fx;
  // Starting from the fixture client's settings keeps the proxy as the endpoint, so the fault
  // pushed below meets this client.
  storage::ClientConfig cfg = fx.client.config();
  cfg.secret_access_key = "VERY-SECRET-KEY-42";
  auto c = *StorageClient::create(cfg);
  fx.proxy.push(Fault::Status403, 1, "GET");
  auto r = await([&]() { return c.get("k"); });
  ASSERT_FALSE(r);
  // full() is checked rather than text(), so that added context is covered as well.
  EXPECT_EQ(r.error().full().find("VERY-SECRET"), std::string::npos);
  EXPECT_EQ(r.error().full().find("Signature"), std::string::npos);
}

TEST(StorageRequests, AddressingStylesAndVerbatimKeysOnTheWire) {
  Fixture fx;
  fx.put("a/../b//c d", "x");
  auto seen = fx.proxy.seen();
  auto r = await([&]() { return fx.client.get("a/../b//c d"); });
  ASSERT_TRUE(r) << r.error().full();
  seen = fx.proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  // In path style the bucket is the first path segment. The ".." and "//" stay as they are, since
  // folding them would name another key; the space is encoded.
  EXPECT_EQ(seen[0].target, "/" + fx.bucket + "/a/../b//c%20d");
  EXPECT_EQ(seen[0].headers["host"], fx.proxy.endpoint().substr(7));

  storage::ClientConfig cfg = fx.client.config();
  cfg.virtual_host_style = true;
  // In this style the bucket becomes part of the host name, which works in front of "localhost"
  // but not in front of a numeric address.
  cfg.endpoint = fx.proxy.localhost_endpoint();
  auto vh = *StorageClient::create(cfg);
  fx.proxy.clear_seen();
  (void)await([&]() { return vh.get("a/../b//c d"); });  // moto may not route by host name
  seen = fx.proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The bucket has moved from the path to the Host header; the key is encoded just as before.
  EXPECT_EQ(seen[0].target, "/a/../b//c%20d");
  EXPECT_EQ(seen[0].headers["host"], fx.bucket + "." + fx.proxy.localhost_endpoint().substr(7));
}

TEST(StorageRequests, ChecksumHeaderOnlyWhenAsked) {
  Fixture fx;
  auto p = fast_policy();
  p.part_size = 5 * 1024 * 1024;
  auto with = client_for(fx.srv, fx.bucket, p, /*checksums=*/true, fx.proxy.endpoint());
  ASSERT_TRUE(await([&]() { return with.put("k", body_of("123456789")); }));
  ASSERT_TRUE(await([&]() { return fx.client.put("k2", body_of("123456789")); }));
  auto seen = fx.proxy.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The header holds the checksum's four raw bytes in base64, not hex digits, hence eight
  // characters with two of padding.
  EXPECT_EQ(seen[0].headers["x-amz-checksum-crc32c"], "4waSgw==");
  EXPECT_EQ(seen[1].headers.count("x-amz-checksum-crc32c"), 0u);

  // Drops the two single PUTs from the record, as the count of parts below would include the one
  // with a checksum.
  fx.proxy.clear_seen();
  auto r = await([&]() -> boost::asio::awaitable<Result<void>> {
    const std::string path = "m";
    auto w = co_await with.open_write(path);
    if (!w) co_return std::unexpected(w.error());
    const std::string data(6 * 1024 * 1024, 'q');
    auto wr = co_await w->write(data);
    if (!wr) co_return wr;
    co_return co_await w->close();
  });
  ASSERT_TRUE(r) << r.error().full();
  int parts_with_crc = 0;
  for (auto& s : fx.proxy.seen()) {
    // Picks out the creation, whose query is "uploads". The completion carries "uploadId", which
    // does not contain that word.
    if (s.method == "POST" && s.target.find("uploads") != std::string::npos) {
      EXPECT_EQ(s.headers["x-amz-checksum-algorithm"], "CRC32C");
    }
    if (s.method == "PUT") parts_with_crc += s.headers.count("x-amz-checksum-crc32c") ? 1 : 0;
  }
  // 6 MiB in parts of 5 MiB go out as two PUTs, of 5 and 1 MiB, and both must carry a checksum.
  EXPECT_EQ(parts_with_crc, 2);
}

}  // namespace
}  // namespace orvo::test
