// The storage client against moto: keys that need encoding, listings,
// reads, writes, multipart uploads and copies, deletes and conditional
// writes, with an independent client (botocore) looking at what arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/client.h"
#include "storage/http.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

using storage::StorageClient;

// Drives the storage client over real HTTP, with small helpers that turn its coroutines into
// blocking calls so that a test reads top to bottom. Tests that need stored data take a bucket
// from fresh_bucket and build a client for it, often with small buffers or part sizes so that
// modest data reaches the paging, pausing and multipart paths. Results are then checked through
// the client itself, or through a botocore script where the exact stored keys or leftover uploads
// matter.
storage::http::Body body_of(std::string s) {
  // The string moves into shared storage first, so that the second member is made from that copy
  // and not from the parameter, which dies on return.
  auto p = std::make_shared<const std::string>(std::move(s));
  return {p, *p};
}

// Runs botocore against `srv`; the script sees `c` (a client) and `B`.
nlohmann::json botocore(const S3Server& srv, const std::string& bucket, const std::string& body) {
  // With "python3 -c", argv[0] is "-c", so the arguments after the script start at argv[1] and the
  // bucket is argv[4]. The prefix also imports json, which the bodies rely on.
  const std::string script =
      "import botocore.session, json, sys\n"
      "c = botocore.session.get_session().create_client('s3', endpoint_url=sys.argv[1],"
      " aws_access_key_id=sys.argv[2], aws_secret_access_key=sys.argv[3], region_name='us-east-1')\n"
      "B = sys.argv[4]\n" +
      body;
  auto r = run({"python3", "-c", script, srv.endpoint, srv.access_key, srv.secret_key, bucket});
  if (r.exit_code != 0) throw std::runtime_error("botocore failed: " + r.err);
  // The body must print exactly one JSON document; a script run only for its effect prints '{}' to
  // satisfy the parser.
  return nlohmann::json::parse(r.out);
}

// Goes through the paginator because one response holds at most 1000 keys. The keys keep the
// server's order, so callers can compare against a sorted list.
std::vector<std::string> botocore_keys(const S3Server& srv, const std::string& bucket) {
  auto j = botocore(srv, bucket,
                    "keys = []\n"
                    "for p in c.get_paginator('list_objects_v2').paginate(Bucket=B):\n"
                    "    keys += [o['Key'] for o in p.get('Contents', [])]\n"
                    "print(json.dumps(keys))\n");
  return j.get<std::vector<std::string>>();
}

Result<storage::PutResult> put(const StorageClient& c, std::string path, std::string data,
                               storage::WriteOptions o = {}) {
  // Capturing by reference works because await returns the finished result while the parameters
  // are still alive.
  return await([&]() { return c.put(path, body_of(data), o); });
}

Result<std::string> get(const StorageClient& c, std::string path) {
  return await([&]() { return c.get(path); });
}

std::vector<storage::ListedItem> list_all(const StorageClient& c, storage::ListOptions opts) {
  return await([&]() -> boost::asio::awaitable<std::vector<storage::ListedItem>> {
    std::vector<storage::ListedItem> out;
    auto lister = c.list(opts);
    for (;;) {
      // There are two layers here: an empty optional means the listing has ended, while a present
      // item may still hold an error, which is thrown so that a failed page can't pass for a short
      // listing.
      auto item = co_await lister.next();
      if (!item) break;
      if (!*item) throw std::runtime_error(item->error().full());
      out.push_back(std::move(**item));
    }
    co_return out;
  });
}

std::vector<std::string> paths_of(const std::vector<storage::ListedItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

// Puts `n` small objects "<prefix><i>" with 16 requests in flight.
void put_many(const StorageClient& c, const std::string& prefix, int n) {
  std::vector<runtime::Task<Result<storage::PutResult>>> tasks;
  for (int i = 0; i < n; ++i) {
    auto path = prefix + std::to_string(i);
    // The client and path are captured by value, since the task may run after this iteration's
    // path is gone.
    tasks.push_back(runtime::spawn([c, path]() { return c.put(path, body_of("x")); }));
    // Waits for the whole batch before starting the next. The second condition flushes an
    // incomplete last batch: 1003 objects make 62 batches of 16 and one of 11.
    if (tasks.size() == 16 || i == n - 1) {
      for (auto& t : tasks) {
        auto r = t.wait();
        if (!r || !*r) throw std::runtime_error("put failed");
      }
      tasks.clear();
    }
  }
}

TEST(StorageClient, KeysNeedingEncodingArriveVerbatimAndListBackDecoded) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  // These keys break if a layer tidies or double-decodes them: "a//b", "a/../b" and "./dot" must
  // not be normalised as paths, and the "%" in "percent%20kept" must itself be encoded or the key
  // would arrive with a space.
  std::vector<std::string> keys = {"a//b",          "a/../b",       "with space",     "plus+sign",
                                   "hash#tag",      "q?x=1&y=2",    "percent%20kept", "\u65e5\u672c/\u00e9t\u00e9",
                                   "ctl\x01\x1f\x7f", "semi;colon=eq",  "./dot"};
  // All keys are written before the first is read, and each body names its key, so two keys that
  // collapsed into one would show up as a wrong body.
  for (const auto& k : keys) {
    auto r = put(c, k, "body of " + k);
    ASSERT_TRUE(r) << k << ": " << r.error().full();
  }
  for (const auto& k : keys) {
    auto body = get(c, k);
    ASSERT_TRUE(body) << k << ": " << body.error().full();
    EXPECT_EQ(*body, "body of " + k);
  }
  // std::string compares bytes as unsigned values, which matches the order S3 lists in, also for
  // the non-ASCII key.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(botocore_keys(srv, bucket), keys);
  storage::ListOptions all;
  all.recursive = true;
  EXPECT_EQ(paths_of(list_all(c, all)), keys);
}

TEST(StorageClient, DelimitedListingMergesFoldersAndPagesWithStartAfter) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  for (std::string k : {"d/a", "d/b/x", "d/c", "d/e/", "d/f/y", "d/g", "other"}) ASSERT_TRUE(put(c, k, "12345"));
  storage::ListOptions opts;
  opts.path = "d/";
  // Two entries a page spread the six results over several pages, so order and continuation are
  // tested across page borders.
  opts.page_size = 2;
  auto items = list_all(c, opts);
  // S3 returns objects and common prefixes in separate lists, and the client has to interleave
  // them by name. "d/e/" is a stored key, yet with a delimiter it comes back as a folder like
  // "d/b/".
  EXPECT_EQ(paths_of(items), (std::vector<std::string>{"d/a", "d/b/", "d/c", "d/e/", "d/f/", "d/g"}));
  EXPECT_FALSE(items[0].is_dir);
  EXPECT_EQ(items[0].size, 5u);
  EXPECT_TRUE(items[0].modified.has_value());
  ASSERT_TRUE(items[0].etag.has_value());
  // Listings keep the quotes around the ETag, unlike stat, which removes them.
  EXPECT_EQ(items[0].etag->front(), '"');
  EXPECT_TRUE(items[1].is_dir);
  EXPECT_FALSE(items[1].modified.has_value());

  opts.recursive = true;
  opts.start_after = "d/c";
  // The start key is exclusive, so "d/c" itself is absent. Without the delimiter "d/e/" appears as
  // the object it is, and "d/f/y" is no longer folded.
  EXPECT_EQ(paths_of(list_all(c, opts)), (std::vector<std::string>{"d/e/", "d/f/y", "d/g"}));
}

TEST(StorageClient, RootScopesEveryPath) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto cfg_client = client_for(srv, bucket);
  // Copying the configuration keeps the endpoint and keys of the test server; only the root
  // differs.
  storage::ClientConfig cfg = cfg_client.config();
  // The slashes at both ends must not reach the key: it is stored as "team/docs/a.txt", with no
  // leading or doubled slash.
  cfg.root = "/team/";
  auto c = *StorageClient::create(cfg);
  ASSERT_TRUE(put(c, "docs/a.txt", "A"));
  EXPECT_EQ(botocore_keys(srv, bucket), (std::vector<std::string>{"team/docs/a.txt"}));
  storage::ListOptions opts;
  opts.path = "docs/";
  // Listed paths come back relative to the root, so they can be passed straight to other calls on
  // the same client.
  EXPECT_EQ(paths_of(list_all(c, opts)), (std::vector<std::string>{"docs/a.txt"}));
  // Both ends of a copy are relative to the root: an unscoped source would not be found, and an
  // unscoped target would fail the read below.
  ASSERT_TRUE(await([&]() { return c.copy("docs/a.txt", "docs/b.txt"); }));
  EXPECT_EQ(*get(c, "docs/b.txt"), "A");
}

TEST(StorageClient, ObjectOperationsOfTheViews) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  const std::string text = "hello, object";
  ASSERT_TRUE(await([&]() {
    return storage::write(c, "f/note.txt", std::vector<std::uint8_t>(text.begin(), text.end()), "text/plain");
  }));
  auto all = await([&]() { return storage::read_all(c, "f/note.txt"); });
  ASSERT_TRUE(all);
  EXPECT_EQ(std::string(all->begin(), all->end()), text);

  auto head5 = await([&]() { return storage::read_range(c, "f/note.txt", 5); });
  ASSERT_TRUE(head5);
  EXPECT_EQ(std::string(head5->begin(), head5->end()), "hello");
  // A limit beyond the end is no error: the 13 bytes that exist are returned.
  auto whole = await([&]() { return storage::read_range(c, "f/note.txt", 1000); });
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), text.size());

  auto meta = await([&]() { return storage::stat(c, "f/note.txt"); });
  ASSERT_TRUE(meta) << meta.error().full();
  EXPECT_EQ(meta->size, text.size());
  EXPECT_EQ(meta->content_type, "text/plain");
  ASSERT_TRUE(meta->etag);
  EXPECT_EQ(meta->etag->size(), 32u);  // an MD5, quotes removed
  EXPECT_FALSE(meta->storage_class);
  EXPECT_TRUE(meta->modified);

  ASSERT_TRUE(await([&]() { return storage::write(c, "f/empty", {}, std::nullopt); }));
  auto empty = await([&]() { return storage::read_all(c, "f/empty"); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // No byte range can be satisfied in an empty object, and S3 answers such a request with an error
  // status. Callers must still see a successful empty read.
  auto empty_range = await([&]() { return storage::read_range(c, "f/empty", 10); });
  ASSERT_TRUE(empty_range) << empty_range.error().full();
  EXPECT_TRUE(empty_range->empty());

  auto missing = await([&]() { return storage::read_all(c, "f/missing"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  auto missing_stat = await([&]() { return storage::stat(c, "f/missing"); });
  ASSERT_FALSE(missing_stat);
  EXPECT_EQ(missing_stat.error().kind(), ErrorKind::NotFound);
}

TEST(StorageClient, StorageClassComesFromUserMetadataInAnyCase) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  botocore(srv, bucket,
           "c.put_object(Bucket=B, Key='k', Body=b'x', Metadata={'StOrAgE-ClAsS': 'COLD'}, StorageClass='STANDARD_IA')\n"
           "print('{}')\n");
  auto meta = await([&]() { return storage::stat(c, "k"); });
  ASSERT_TRUE(meta);
  // The value from user metadata wins over the object's actual class, STANDARD_IA, and its name
  // matches whatever the case.
  EXPECT_EQ(meta->storage_class, "COLD");
  // An empty value still counts as found, so the search does not go on to "Z".
  EXPECT_EQ(storage::meta_from_stat({{"a", "1"}, {"storage_class", ""}, {"x-amz-storage-class", "Z"}}), "");
  EXPECT_EQ(storage::meta_from_stat({{"X-Amz-Storage-Class", "Z"}}), "Z");
  EXPECT_EQ(storage::meta_from_stat({{"storageclass", "Z"}}), std::nullopt);
  EXPECT_EQ(storage::strip_etag_quotes("\"abc\""), "abc");
  EXPECT_EQ(storage::strip_etag_quotes("\"\""), "");
  // A lone quote is both first and last character; stripping needs two separate quotes, or the
  // length would underflow.
  EXPECT_EQ(storage::strip_etag_quotes("\""), "\"");
  EXPECT_EQ(storage::strip_etag_quotes("abc\""), "abc\"");
}

TEST(StorageClient, ReadRangeOfZeroSendsNothing) {
  storage::ClientConfig cfg;
  cfg.bucket = "b";
  cfg.endpoint = "http://127.0.0.1:1";  // nothing listens there
  cfg.access_key_id = "k";
  cfg.secret_access_key = "s";
  auto c = *StorageClient::create(cfg);
  // Any request to this endpoint would fail, so success shows that a zero limit is answered
  // locally.
  auto r = await([&]() { return storage::read_range(c, "x", 0); });
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(StorageClient, ExistsForObjectsAndFolders) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  ASSERT_TRUE(put(c, "implicit/child.txt", "x"));
  ASSERT_TRUE(await([&]() { return c.create_dir("marked/"); }));
  auto ex = [&](std::string p, bool dir) {
    auto r = await([&]() { return storage::exists(p, c, dir); });
    // Errors throw, so a false from this helper means that the object is absent and not that the
    // request failed.
    if (!r) throw std::runtime_error(r.error().full());
    return *r;
  };
  // No object is stored under "implicit/" itself; a key below it is enough to make the folder
  // exist, while "marked/" exists through create_dir alone.
  EXPECT_TRUE(ex("implicit/", true));
  EXPECT_TRUE(ex("marked/", true));
  EXPECT_FALSE(ex("nothing/", true));
  EXPECT_TRUE(ex("implicit/child.txt", false));
  EXPECT_FALSE(ex("implicit/other.txt", false));
  // Without the directory flag only an exact key counts, so a prefix that merely has children is
  // not an object.
  EXPECT_FALSE(ex("implicit", false));
}

TEST(StorageClient, ConditionalWrites) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  storage::WriteOptions create_only;
  create_only.if_none_match = true;
  auto first = put(c, "k", "one", create_only);
  ASSERT_TRUE(first) << first.error().full();
  auto again = put(c, "k", "two", create_only);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::PreconditionFailed);

  storage::WriteOptions match;
  match.if_match = "\"0123456789abcdef0123456789abcdef\"";
  auto stale = put(c, "k", "two", match);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind(), ErrorKind::PreconditionFailed);
  // The ETag goes back in just as the first write returned it. It still matches only because
  // neither rejected write changed the object.
  match.if_match = first->etag;
  EXPECT_TRUE(put(c, "k", "two", match));
  EXPECT_EQ(*get(c, "k"), "two");
}

TEST(StorageClient, StreamedReadHoldsBackAndDeliversEveryByte) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto policy = fast_policy();
  // The object is about 48 times this buffer, so the transfer has to pause and resume many times
  // while the reader drains it.
  policy.read_buffer = 64 * 1024;
  auto c = client_for(srv, bucket, policy);
  const std::string data = pattern(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(put(c, "big", data));
  auto got = await([&]() -> boost::asio::awaitable<Result<std::string>> {
    const std::string path = "big";
    auto rd = co_await c.open_read(path);
    if (!rd) co_return std::unexpected(rd.error());
    std::string out;
    for (;;) {
      auto chunk = co_await rd->next();
      if (!chunk) co_return std::unexpected(chunk.error());
      // An empty optional marks the end of the stream; errors arrive separately, so a broken
      // transfer can't look like a short object.
      if (!*chunk) break;
      if ((*chunk)->size() > 2 * 1024 * 1024) co_return fail("a chunk larger than the buffer");
      out += **chunk;
    }
    co_return out;
  });
  ASSERT_TRUE(got) << got.error().full();
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(*got == data);

  auto part = await([&]() -> boost::asio::awaitable<Result<std::string>> {
    const std::string path = "big";
    // The pair is an offset and a length, not a first and last position: it must equal substr(100,
    // 1000), bytes 100 to 1099.
    auto rd = co_await c.open_read(path, storage::ByteRange{100, 1000});
    if (!rd) co_return std::unexpected(rd.error());
    std::string out;
    while (true) {
      auto chunk = co_await rd->next();
      if (!chunk) co_return std::unexpected(chunk.error());
      if (!*chunk) break;
      out += **chunk;
    }
    co_return out;
  });
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == data.substr(100, 1000));
}

// A reader that gives its chunks back to a pool gets them whole (the last
// as it ends), also when the read buffer is smaller than a chunk and the
// transfer pauses before one is full.
TEST(StorageClient, PooledStreamedReadHandsOverWholeChunks) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  const std::string data = pattern(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(put(client_for(srv, bucket), "big", data));
  // 64 KiB is below the 1 MiB chunk size, so a chunk fills over several pauses; 8 MiB holds the
  // whole object.
  for (const std::size_t buffer : {std::size_t{64} << 10, std::size_t{8} << 20}) {
    SCOPED_TRACE(buffer);
    auto policy = fast_policy();
    policy.read_buffer = buffer;
    auto c = client_for(srv, bucket, policy);
    auto pool = std::make_shared<storage::http::ChunkPool>();
    std::vector<std::size_t> sizes;
    auto got = await([&]() -> boost::asio::awaitable<Result<std::string>> {
      const std::string path = "big";
      auto rd = co_await c.open_read(path, std::nullopt, std::nullopt, pool);
      if (!rd) co_return std::unexpected(rd.error());
      std::string out;
      for (;;) {
        auto chunk = co_await rd->next();
        if (!chunk) co_return std::unexpected(chunk.error());
        if (!*chunk) break;
        sizes.push_back((*chunk)->size());
        out += **chunk;
        // The chunk returns to the pool only after its size and bytes are taken, because the move
        // gives up its contents.
        pool->put(std::move(**chunk));
      }
      co_return out;
    });
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_TRUE(*got == data);
    if (buffer > (1u << 20)) {
      // 3 MiB + 17 bytes split into three full chunks and a remainder of 17, which is handed over
      // when the transfer ends.
      EXPECT_EQ(sizes, (std::vector<std::size_t>{1u << 20, 1u << 20, 1u << 20, 17}));
    }
  }
}

// Parameters are taken by value because the coroutine starts only when awaited, after the caller's
// temporaries, such as the string made from "multi", are gone. The block size must not be zero, or
// the loop would never advance.
boost::asio::awaitable<Result<void>> write_in_blocks(StorageClient c, std::string path, std::string data,
                                                     std::size_t block) {
  auto w = co_await c.open_write(path);
  if (!w) co_return std::unexpected(w.error());
  for (std::size_t off = 0; off < data.size(); off += block) {
    auto r = co_await w->write(std::string_view(data).substr(off, block));
    if (!r) co_return r;
  }
  // Closing finishes the object, so its result is the result of the whole write; empty data skips
  // the loop and comes straight here.
  co_return co_await w->close();
}

TEST(StorageClient, StreamedWriteUsesMultipartWithChecksums) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto policy = fast_policy();
  // 5 MiB is the smallest size S3 accepts for any part but the last.
  policy.part_size = 5 * 1024 * 1024;
  policy.parts_in_flight = 2;
  auto c = client_for(srv, bucket, policy, /*checksums=*/true);
  const std::string data = pattern(16 * 1024 * 1024 + 3, 7);
  // Blocks of 1,000,000 bytes don't divide a 5 MiB part evenly, so some blocks straddle two parts
  // and the writer has to split them.
  auto r = await([&]() { return write_in_blocks(c, "multi", data, 1000 * 1000); });
  ASSERT_TRUE(r) << r.error().full();
  auto back = get(c, "multi");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), data.size());
  EXPECT_TRUE(*back == data);
  auto meta = await([&]() { return storage::stat(c, "multi"); });
  ASSERT_TRUE(meta);
  // A multipart ETag ends in the part count: 16 MiB + 3 bytes are three parts of 5 MiB and one of
  // 1 MiB + 3.
  EXPECT_NE(meta->etag->find("-4"), std::string::npos) << *meta->etag;  // four parts

  // Smaller than a part: one PutObject.
  auto small = await([&]() { return write_in_blocks(c, "small", "tiny", 2); });
  ASSERT_TRUE(small);
  auto small_meta = await([&]() { return storage::stat(c, "small"); });
  // An ETag without a dash shows that no multipart upload was used.
  EXPECT_EQ(small_meta->etag->find('-'), std::string::npos);
  EXPECT_EQ(*get(c, "small"), "tiny");
}

TEST(StorageClient, DroppedWriterAbortsItsUpload) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto policy = fast_policy();
  policy.part_size = 5 * 1024 * 1024;
  auto c = client_for(srv, bucket, policy);
  // 11 MiB fills two parts and leaves 1 MiB in the writer, so an upload is open when the coroutine
  // returns without close().
  const std::string data = pattern(11 * 1024 * 1024);
  auto r = await([&]() -> boost::asio::awaitable<Result<void>> {
    const std::string path = "dropped";
    auto w = co_await c.open_write(path);
    if (!w) co_return std::unexpected(w.error());
    co_return co_await w->write(data);  // two parts go out, then the writer is dropped
  });
  ASSERT_TRUE(r);
  // The abort may finish after the writer is gone, so the script polls, up to 100 times with 0.05
  // seconds between, before it reports how many uploads remain.
  const std::string script =
      "import time\n"
      "for i in range(100):\n"
      "    u = c.list_multipart_uploads(Bucket=B).get('Uploads', [])\n"
      "    if not u: break\n"
      "    time.sleep(0.05)\n"
      "print(json.dumps(len(u)))\n";
  EXPECT_EQ(botocore(srv, bucket, script).get<int>(), 0);
  EXPECT_TRUE(botocore_keys(srv, bucket).empty());
}

TEST(StorageClient, CopiesSmallAndThroughUploadPartCopy) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto policy = fast_policy();
  // The 10-byte object stays below this threshold and is copied in one request; the 12 MiB one
  // exceeds it and is copied in parts.
  policy.multipart_copy_threshold = 1024 * 1024;
  policy.copy_part_size = 5 * 1024 * 1024;
  auto c = client_for(srv, bucket, policy);
  ASSERT_TRUE(put(c, "src/small", "small body"));
  const std::string big = pattern(12 * 1024 * 1024, 3);
  // The space, "+" and "#" test the encoding of the copy source, which travels in a header and not
  // in the request path.
  ASSERT_TRUE(put(c, "src/big file+#", big));
  ASSERT_TRUE(await([&]() { return c.copy("src/small", "dst/small"); }));
  auto r = await([&]() { return c.copy("src/big file+#", "dst/big file+#"); });
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*get(c, "dst/small"), "small body");
  EXPECT_TRUE(*get(c, "dst/big file+#") == big);
  auto meta = await([&]() { return storage::stat(c, "dst/big file+#"); });
  // 12 MiB in 5 MiB pieces gives 5 + 5 + 2, hence three parts.
  EXPECT_NE(meta->etag->find("-3"), std::string::npos) << *meta->etag;
  auto missing = await([&]() { return c.copy("src/none", "dst/none"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST(StorageClient, RecursiveDeleteRemovesEverythingUnderTheFolderOnly) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  // With the marker and two odd keys the folder holds 1006 objects, more than the 1000 that S3
  // lists or deletes in one request, so removal needs more than one round.
  put_many(c, "gone/many/", 1003);
  ASSERT_TRUE(await([&]() { return c.create_dir("gone/"); }));
  // Bulk deletes name their keys in XML, where a control character can't stand as is and "&" and
  // "<" need escaping. A key mangled there would survive the removal.
  ASSERT_TRUE(put(c, "gone/ctl\x01key", "x"));
  ASSERT_TRUE(put(c, "gone/amp&<lt>", "x"));
  // Shares the letters "gone" but not the "gone/" prefix; the next key has "gone/" only in the
  // middle. Both must survive.
  ASSERT_TRUE(put(c, "gone-sibling", "x"));
  ASSERT_TRUE(put(c, "kept/gone/x", "x"));
  auto r = await([&]() { return c.remove("gone/", true); });
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(botocore_keys(srv, bucket), (std::vector<std::string>{"gone-sibling", "kept/gone/x"}));
  EXPECT_TRUE(await([&]() { return c.remove("kept/gone/x"); }));
  // Removing a key that doesn't exist succeeds, as S3 deletes are idempotent.
  EXPECT_TRUE(await([&]() { return c.remove("never-was"); }));
  EXPECT_EQ(botocore_keys(srv, bucket), (std::vector<std::string>{"gone-sibling"}));
}

TEST(StorageClient, MissingBucketIsNotFound) {
  const auto& srv = moto();
  auto c = client_for(srv, "no-such-bucket-anywhere");
  storage::ListOptions opts;
  auto r = await([&]() { return c.list_page(opts); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
  // NotFound also covers a missing object, so the text must carry the server's code to tell the
  // two apart.
  EXPECT_NE(r.error().text().find("NoSuchBucket"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace orvo::test
