// Server-side copies between two profiles: which pairs of profiles get a
// copy client, the request texts, the metadata read from the source before
// a copy (on moto objects), and one copy end to end through the proxy.

#include <gtest/gtest.h>

#include "migrate/metadata.h"
#include "migrate/s3.h"
#include "support/fault_proxy.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::migrate::test {
namespace {

using orvo::test::await;
using orvo::test::FaultProxy;
using profiles::Profile;

// Sets the same key pair on each profile, so two of them differ in keys only when a test changes
// one. The root and the addressing style keep the defaults of Profile.
Profile profile(std::string endpoint, std::string region, std::string bucket) {
  Profile p;
  p.endpoint = std::move(endpoint);
  p.region = std::move(region);
  p.bucket = std::move(bucket);
  p.access_key_id = "AKID";
  p.secret_access_key = "secret";
  return p;
}

TEST(CopyClient, ExistsOnlyForOneServiceAndKeyPair) {
  const Profile base = profile("https://s3.example.com", "eu-west-1", "src");
  struct Case {
    const char* name;
    // Gets the source first and the target second. A case edits both sides when the point is a
    // blank value they share, so that inequality cannot be what refuses the pair.
    std::function<void(Profile&, Profile&)> change;
    bool client;
  };
  // Profiles are compared after light normalising only: white space around a key, the letter case
  // of the endpoint and its trailing slashes do not matter. A missing scheme does, although
  // endpoint_url would add https. An empty region and us-east-1 also count as different, although
  // both are signed as us-east-1. A key or secret that is blank on both sides is equal but still
  // gives no client.
  const std::vector<Case> cases = {
      {"same service", [](Profile&, Profile&) {}, true},
      {"same bucket", [](Profile&, Profile& t) { t.bucket = "src"; }, true},
      {"keys with white space", [](Profile& s, Profile&) { s.access_key_id = " AKID\t"; }, true},
      {"endpoint case and trailing /", [](Profile&, Profile& t) { t.endpoint = "HTTPS://S3.Example.com//"; }, true},
      {"no source key", [](Profile& s, Profile& t) { s.access_key_id = t.access_key_id = ""; }, false},
      {"no source secret", [](Profile& s, Profile& t) { s.secret_access_key = t.secret_access_key = " "; }, false},
      {"other key id", [](Profile&, Profile& t) { t.access_key_id = "AKID2"; }, false},
      {"other secret", [](Profile&, Profile& t) { t.secret_access_key = "secret2"; }, false},
      {"no scheme on one side", [](Profile&, Profile& t) { t.endpoint = "s3.example.com"; }, false},
      {"empty region and us-east-1", [](Profile& s, Profile& t) { s.region = ""; t.region = "us-east-1"; }, false},
      {"region case", [](Profile&, Profile& t) { t.region = "EU-west-1"; }, false},
      {"blank target bucket", [](Profile&, Profile& t) { t.bucket = " "; }, false},
      {"addressing style", [](Profile&, Profile& t) { t.virtual_host_style = true; }, false},
  };
  for (const auto& c : cases) {
    Profile s = base, t = base;
    // Set before the change runs, so that a case can put the target back on "src" or blank it.
    t.bucket = "dst";
    c.change(s, t);
    EXPECT_EQ(s3::server_side_copier(s, t).has_value(), c.client) << c.name;
  }
  Profile s = base, t = base;
  // The client holds cleaned values, not the profile's text: white space goes from the bucket, and
  // white space and outer slashes go from the root, so " /a/b/ " becomes "a/b". A root that was
  // never set comes out as an empty string.
  s.bucket = " src ";
  s.root = " /a/b/ ";
  t.bucket = "dst";
  auto cc = s3::server_side_copier(s, t);
  ASSERT_TRUE(cc);
  EXPECT_EQ(cc->source_bucket, "src");
  EXPECT_EQ(cc->source_root, "a/b");
  EXPECT_EQ(cc->target_root, "");
  EXPECT_EQ(cc->base_url, "https://s3.example.com");
}

TEST(CopyClient, BaseUrlsSigningRegionsAndObjectUrls) {
  struct Case {
    const char* endpoint;
    const char* region;
    bool virtual_host;
    const char* base;
    const char* signing;
    const char* url;  // of bucket "b", key "a b/c+d.txt", query "?uploads"
  };
  const Case cases[] = {
      {"", "", false, "https://s3.amazonaws.com", "us-east-1", "https://s3.amazonaws.com/b/a%20b/c%2Bd.txt?uploads"},
      {" ", "us-east-1", false, "https://s3.amazonaws.com", "us-east-1",
       "https://s3.amazonaws.com/b/a%20b/c%2Bd.txt?uploads"},
      {"", "eu-west-1", true, "https://s3.eu-west-1.amazonaws.com", "eu-west-1",
       "https://b.s3.eu-west-1.amazonaws.com/a%20b/c%2Bd.txt?uploads"},
      {"minio.local:9000/", "", false, "https://minio.local:9000", "us-east-1",
       "https://minio.local:9000/b/a%20b/c%2Bd.txt?uploads"},
      {"http://127.0.0.1:9000/base", "x", true, "http://127.0.0.1:9000/base", "x",
       "http://b.127.0.0.1:9000/base/a%20b/c%2Bd.txt?uploads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Profile p = profile(c.endpoint, c.region, "b");
    p.virtual_host_style = c.virtual_host;
    EXPECT_EQ(s3::endpoint_url(p), c.base);
    // A profile paired with itself always matches on service and keys, so this client is only a
    // way to reach the signing region and the object URL.
    auto cc = s3::server_side_copier(p, p);
    ASSERT_TRUE(cc);
    EXPECT_EQ(cc->signing_region, c.signing);
    EXPECT_EQ(s3::object_url(*cc, "b", "a b/c+d.txt", "?uploads"), c.url);
  }
}

TEST(CopyRequests, Encodings) {
  const std::pair<const char*, const char*> paths[] = {
      {"a b/c+d.txt", "a%20b/c%2Bd.txt"}, {"a//b/", "a//b/"}, {"", ""}, {"/x", "/x"}, {"\u00e9~-._", "%C3%A9~-._"}};
  for (const auto& [key, path] : paths) EXPECT_EQ(s3::encode_key_path(key), path) << key;
  // Here the slash is escaped too, unlike in encode_key_path, so "a+b/c=" becomes a single value,
  // a%2Bb%2Fc%3D.
  const std::pair<const char*, const char*> texts[] = {
      {" ", "%20"}, {"/", "%2F"}, {"+", "%2B"}, {"\u00e9", "%C3%A9"}, {"a+b/c=", "a%2Bb%2Fc%3D"}};
  for (const auto& [text, enc] : texts) EXPECT_EQ(s3::uri_encode(text), enc) << text;
}

TEST(CopyRequests, MetadataHeadersCompletionBodyAndElementText) {
  CopyMetadata m;
  m.content_type = "text/plain";
  m.content_encoding = "";  // present and empty: sent empty
  m.cache_control = "no-cache";
  m.user_metadata = {{"mtime", "17"}, {"Owner", "ana"}};
  // The list starts with an entry to show that metadata_headers adds to what the caller has and
  // does not replace it. Fields left unset in the metadata yield no header, and user metadata
  // names keep their letter case behind the prefix.
  s3::HeaderList h = {{"x-amz-copy-source", "b/k"}};
  s3::metadata_headers(m, h);
  EXPECT_EQ(h, (s3::HeaderList{{"x-amz-copy-source", "b/k"},
                               {"content-type", "text/plain"},
                               {"cache-control", "no-cache"},
                               {"content-encoding", ""},
                               {"x-amz-meta-mtime", "17"},
                               {"x-amz-meta-Owner", "ana"}}));

  // Each ETag ends up in exactly one pair of quotes: a quoted one is left alone, a bare def gains
  // them, and an empty one becomes just the pair.
  EXPECT_EQ(s3::complete_multipart_xml({{1, "\"abc\""}, {2, "def"}, {3, ""}}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"abc\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"def\"</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>\"\"</ETag></Part></CompleteMultipartUpload>");
  // A streamed upload's parts carry their checksums.
  EXPECT_EQ(s3::complete_multipart_xml({{1, "\"abc\"", "AAAAAA=="}}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"abc\"</ETag>"
            "<ChecksumCRC32C>AAAAAA==</ChecksumCRC32C></Part></CompleteMultipartUpload>");

  struct Case {
    const char* body;
    const char* name;
    const char* text;  // or the error
    bool ok;
  };
  // The first matching element wins, and its white space is kept. Entities are decoded once only:
  // &amp;quot; gives the text &quot; and not a quote mark. A start tag with an attribute or a
  // namespace prefix does not match the name, so it is reported as missing, while a start tag
  // without its end tag is reported as unclosed.
  const Case cases[] = {
      {"<CopyPartResult><ETag>&quot;abc&quot;</ETag></CopyPartResult>", "ETag", "\"abc\"", true},
      {"<a><UploadId> x&amp;quot;y </UploadId><UploadId>2</UploadId></a>", "UploadId", " x&quot;y ", true},
      {"<a><Key>k</Key></a>", "UploadId", "missing UploadId", false},
      {"<a><UploadId>abc", "UploadId", "unclosed UploadId", false},
      {"<a><UploadId id=\"1\">abc</UploadId></a>", "UploadId", "missing UploadId", false},
      {"<a><s3:UploadId>abc</s3:UploadId></a>", "UploadId", "missing UploadId", false},
  };
  for (const auto& c : cases) {
    auto r = s3::xml_element_text(c.body, c.name);
    // Must stop the test on a mismatch, since the next line reads either the value or the error
    // according to c.ok.
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.text) << c.body;
  }
}

TEST(CopyMetadata, ShapedByTheStatAndTheCapabilities) {
  storage::ObjectHead h;
  // A time before 1970 is a valid time and must not be taken for a missing one. The empty content
  // type below likewise has to stay present and empty.
  h.modified = -5;
  h.content_type = "";
  h.cache_control = "max-age=1";
  h.user_metadata = {{"zeta", "1"}, {"mtime", "old"}, {"alpha", "2"}};
  storage::Capabilities all;
  struct Case {
    const char* etag;
    const char* unquoted;
  };
  // Only a full pair of quotes is removed. A lone quote mark is both first and last character, so
  // a check of the two ends without a check of the length would go wrong on it.
  for (const Case c : {Case{"\"abc\"", "abc"}, Case{"abc", "abc"}, Case{"\"", "\""}, Case{"\"abc", "\"abc"},
                       Case{"\"\"", ""}}) {
    h.etag = c.etag;
    EXPECT_EQ(copy_metadata_of(h, all, std::nullopt).etag, c.unquoted) << c.etag;
  }
  // The source's own "mtime" value, "old", gives way to the time chosen for the copy, here -5, and
  // the entries come out sorted by name.
  auto m = copy_metadata_of(h, all, 99);
  EXPECT_EQ(m.modified, -5);  // the stat's time before the fallback
  EXPECT_EQ(m.content_type, "");
  EXPECT_EQ(m.user_metadata,
            (std::vector<std::pair<std::string, std::string>>{{"alpha", "2"}, {"mtime", "-5"}, {"zeta", "1"}}));
  h.modified.reset();
  // Index 1 is the "mtime" entry, as it sorts after "alpha". With no time in the stat, the
  // fallback of 99 fills it.
  EXPECT_EQ(copy_metadata_of(h, all, 99).user_metadata.at(1), (std::pair<std::string, std::string>{"mtime", "99"}));
  // Neither time: the source's own "mtime" entry goes, none comes.
  EXPECT_EQ(copy_metadata_of(h, all, std::nullopt).user_metadata,
            (std::vector<std::pair<std::string, std::string>>{{"alpha", "2"}, {"zeta", "1"}}));
}

// Two buckets of one moto with the same keys; the target reached through
// the proxy.
struct Live {
  const orvo::test::S3Server& srv = orvo::test::moto();
  std::string src_bucket = orvo::test::fresh_bucket(srv);
  std::string dst_bucket = src_bucket + "-dst";
  // The comma operator runs create_bucket during initialisation and then yields true, so the
  // target bucket is requested before any test body starts.
  bool made = (srv.create_bucket(dst_bucket), true);
  FaultProxy proxy{srv.host};
  storage::StorageClient src = orvo::test::client_for(srv, src_bucket);

  // Source and target made here share the proxy's endpoint, the region and the keys, which is what
  // server_side_copier asks for, and their requests can be seen in the proxy.
  Profile side(const std::string& bucket, const std::string& root) const {
    Profile p = profile(proxy.endpoint(), srv.region, bucket);
    p.access_key_id = srv.access_key;
    p.secret_access_key = srv.secret_key;
    p.root = root;
    return p;
  }
  // An object with content headers and user metadata, made by a copy that
  // replaces them.
  void put_with_metadata(const std::string& key, const std::string& body, storage::http::Headers meta) {
    orvo::test::put_object(src, "plain/" + key, body);
    storage::CopyOptions o;
    o.metadata = std::move(meta);
    auto r = await([&]() { return src.copy_from(src, "plain/" + key, key, o); });
    ASSERT_TRUE(r) << r.error().full();
  }
};

TEST(CopyMetadata, ReadFromMotoObjects) {
  Live lv;
  lv.put_with_metadata("k", "body",
                       {{"content-type", "text/x"},
                        {"cache-control", "max-age=9"},
                        {"content-disposition", "attachment"},
                        {"content-encoding", "identity"},
                        {"x-amz-meta-owner", "ana"},
                        {"x-amz-meta-mtime", "12345"}});
  auto head = await([&]() { return lv.src.head("k"); });
  // The expected time and ETag come from a plain head of the same object, so both must be there
  // before they are dereferenced below.
  ASSERT_TRUE(head && head->modified && head->etag);
  const std::string secs = std::to_string(*head->modified);
  // Cuts the first and last character, the quotes, since copy metadata holds the ETag bare.
  const std::string bare = head->etag->substr(1, head->etag->size() - 2);

  // Neither the fallback of 7 nor the uploaded mtime of 12345 may appear in the result, because
  // the stat has a time of its own.
  auto m = await([&]() { return read_copy_metadata(7, lv.src, "k"); });
  ASSERT_TRUE(m) << m.error().full();
  EXPECT_EQ(m->modified, head->modified);
  EXPECT_EQ(m->user_metadata, (std::vector<std::pair<std::string, std::string>>{{"mtime", secs}, {"owner", "ana"}}));
  EXPECT_EQ(m->etag, bare);
  EXPECT_EQ(m->size, 4u);
  EXPECT_EQ(m->content_type, "text/x");
  EXPECT_EQ(m->cache_control, "max-age=9");
  EXPECT_EQ(m->content_disposition, "attachment");
  EXPECT_EQ(m->content_encoding, "identity");

  storage::Capabilities no_meta;
  // Without this capability even the generated "mtime" entry is dropped, while the modified field
  // and the ETag remain.
  no_meta.write_user_metadata = false;
  auto off = await([&]() { return read_copy_metadata(std::nullopt, lv.src.with_capabilities(no_meta), "k"); });
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->user_metadata.empty());
  EXPECT_EQ(off->modified, head->modified);
  EXPECT_EQ(off->etag, bare);

  storage::Capabilities no_cache;
  // Only the cache control goes; the other headers and both user entries, "mtime" and "owner",
  // stay.
  no_cache.write_cache_control = false;
  auto nc = await([&]() { return read_copy_metadata(std::nullopt, lv.src.with_capabilities(no_cache), "k"); });
  ASSERT_TRUE(nc);
  EXPECT_EQ(nc->cache_control, std::nullopt);
  EXPECT_EQ(nc->content_disposition, "attachment");
  EXPECT_EQ(nc->user_metadata.size(), 2u);

  // A stat without a time (the proxy drops Last-Modified and the ETag).
  auto through = orvo::test::client_for(lv.srv, lv.src_bucket, orvo::test::fast_policy(), false, lv.proxy.endpoint());
  for (std::optional<std::int64_t> fallback : {std::optional<std::int64_t>(7), std::optional<std::int64_t>()}) {
    // Queued anew in each round and before the read, since it has to alter the HEAD response of
    // that read.
    lv.proxy.push(FaultProxy::Fault::NoETagNoDate, 1, "HEAD");
    auto nt = await([&]() { return read_copy_metadata(fallback, through, "k"); });
    ASSERT_TRUE(nt);
    EXPECT_EQ(nt->modified, fallback);
    EXPECT_EQ(nt->etag, std::nullopt);
    std::vector<std::pair<std::string, std::string>> want = {{"owner", "ana"}};
    // Inserted at the front because entries are sorted by name and "mtime" comes before "owner".
    if (fallback) want.insert(want.begin(), {"mtime", "7"});
    EXPECT_EQ(nt->user_metadata, want);
  }

  auto gone = await([&]() { return read_copy_metadata(7, lv.src, "gone"); });
  auto gone_head = await([&]() { return lv.src.head("gone"); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
  // The error of the head is passed on unchanged, with the same full text a direct head gives.
  EXPECT_EQ(gone.error().full(), gone_head.error().full());
}

TEST(ServerSideCopy, CopiesBetweenRootsWithTheSourcesMetadata) {
  Live lv;
  // The space in the key makes the escaping in the copy source header visible: the header must
  // hold a/b/c%20d.txt.
  lv.put_with_metadata("a/b/c d.txt", "hello", {{"content-type", "text/plain"}, {"x-amz-meta-owner", "ana"}});
  const std::string big = orvo::test::pattern(11u << 20, 4);
  orvo::test::put_object(lv.src, "a/b/big", big);
  auto cc = s3::server_side_copier(lv.side(lv.src_bucket, "/a/b/"), lv.side(lv.dst_bucket, ""));
  ASSERT_TRUE(cc);
  // Lowered so that 11 MiB is above the limit for a single copy and divides into parts of 5, 5 and
  // 1 MiB, while the five bytes of "hello" stay far below it.
  cc->limits.single_copy_max = cc->limits.part_size = 5u << 20;
  auto dst = orvo::test::client_for(lv.srv, lv.dst_bucket);
  for (const std::string key : {"c d.txt", "big"}) {
    SCOPED_TRACE(key);
    // The key is relative to the source root "a/b", which the client's own source applies.
    auto m = await([&]() { return read_copy_metadata(std::nullopt, cc->source, key); });
    ASSERT_TRUE(m) << m.error().full();
    // Drops the requests of the metadata read and of the previous key, so the loop below sees this
    // copy only.
    lv.proxy.clear_seen();
    auto r = await([&]() { return s3::server_side_copy(*cc, key, "copied/" + key, *m, m->size); });
    ASSERT_TRUE(r) << r.error().full();
    for (auto& s : lv.proxy.seen()) {
      // In S3, starting and completing a multipart upload are POST requests that carry no copy
      // source; single copies and part copies are PUTs.
      if (s.method != "PUT") continue;
      EXPECT_EQ(s.headers["x-amz-copy-source"], lv.src_bucket + "/a/b/" + s3::encode_key_path(key));
      // The quotes that reading the metadata removed have to be put back for the header. The
      // condition ties each PUT to the version whose metadata was read, so a source that changes
      // in between fails the copy instead of mixing versions.
      EXPECT_EQ(s.headers["x-amz-copy-source-if-match"], "\"" + *m->etag + "\"");
    }
    auto got = await([&]() { return dst.head("copied/" + key); });
    ASSERT_TRUE(got) << got.error().full();
    // The new object gets its own Last-Modified, so the source's time survives only in this entry.
    // No fallback was given, so the value comes from the stat.
    EXPECT_EQ(got->user_metadata.at("mtime"), std::to_string(*m->modified));
  }
  EXPECT_EQ(orvo::test::read_object(dst, "copied/c d.txt"), "hello");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 11 MiB.
  EXPECT_TRUE(orvo::test::read_object(dst, "copied/big") == big);
  auto small = await([&]() { return dst.head("copied/c d.txt"); });
  EXPECT_EQ(small->content_type, "text/plain");
  EXPECT_EQ(small->user_metadata.at("owner"), "ana");
}

}  // namespace
}  // namespace orvo::migrate::test
