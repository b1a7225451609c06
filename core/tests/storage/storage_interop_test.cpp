// The client against a server that verifies signatures (s3rver), through
// presigned links and the AWS credential chain; objects exchanged with
// rclone and s3cmd byte for byte; and the client's requests against a real
// S3 server (Ceph's RADOS Gateway), each read back with rclone or boto3.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "storage/build.h"
#include "storage/client.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/rgw.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

using storage::StorageClient;

// The string moves into a shared_ptr that travels in the Body next to the bytes taken from it, so
// a caller may pass a temporary such as "body:" + k and the request still has an owner for its
// data while it is sent.
storage::http::Body body_of(std::string s) {
  auto p = std::make_shared<const std::string>(std::move(s));
  return {p, *p};
}

// Test data that looks random but is the same on every run: the seed is fixed and the 32-bit state
// wraps, so equal lengths give equal bytes and a shorter pattern is a prefix of a longer one. The
// first state is 3554416254, whose bits 16 to 23 make the first byte 0xDC.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, the lowest byte every 256 steps. Bits 16 to
    // 23 repeat after 16 MiB, which is longer than the largest body used here, so upload parts
    // that were swapped or sent twice would change the content.
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which the callers see as a mismatch because they compare it with bodies that are not
// empty.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fetches with curl, which holds no keys, so the URL itself has to carry the authorization. With
// --fail-with-body an HTTP error gives a nonzero exit and still prints the server's answer; both
// come back as text that can't equal the expected body and that explains the failure.
std::string fetch(const std::string& url) {
  auto r = run({"curl", "-sS", "--fail-with-body", "--noproxy", "*", url}, {{"AWS_CA_BUNDLE", std::nullopt}});
  if (r.exit_code != 0) return "curl failed: " + r.out + r.err;
  return r.out;
}

// Requests the server checks the signature of, and a wrong secret refused.
void signed_requests_case(const S3Server& srv) {
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket, fast_policy(), /*checksums=*/true);
  // Each key strains the path that is signed: a space and a plus, which must become %20 and %2B,
  // letters outside ASCII, a '#' that would otherwise end the URL's path, and a double slash that
  // must not be folded into one.
  const std::vector<std::string> keys = {"plain.txt", "dir/with space+plus", "dir/\u00e9t\u00e9 #1", "a//b"};
  for (const auto& k : keys) {
    // The body repeats the key, so an object stored or read under the wrong name shows up as wrong
    // content.
    auto r = await([&]() { return c.put(k, body_of("body:" + k)); });
    ASSERT_TRUE(r) << k << ": " << r.error().full();
    auto back = await([&]() { return c.get(k); });
    ASSERT_TRUE(back) << k << ": " << back.error().full();
    EXPECT_EQ(*back, "body:" + k);
  }
  storage::ListOptions opts;
  opts.path = "dir/";
  auto page = await([&]() { return c.list_page(opts); });
  ASSERT_TRUE(page) << page.error().full();
  // Two of the four keys lie under dir/: the one with the space and plus, and the one with the
  // accents.
  ASSERT_EQ(page->items.size(), 2u);
  auto meta = await([&]() { return storage::stat(c, "plain.txt"); });
  ASSERT_TRUE(meta) << meta.error().full();
  // "body:" is 5 bytes and "plain.txt" is 9, which makes 14.
  EXPECT_EQ(meta->size, 14u);
  ASSERT_TRUE(await([&]() { return c.copy("plain.txt", "copy.txt"); }));
  auto del = await([&]() { return c.remove("dir/", true); });
  ASSERT_TRUE(del) << del.error().full();
  // The Result and the value in it are checked apart: a failed request is an error, while an
  // absent folder is a successful answer of false.
  auto gone = await([&]() { return storage::exists("dir/", c, true); });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  // Everything but the secret is taken from the client that just worked, and plain.txt still
  // exists because the removal covered dir/ alone. The refusal can therefore be put down to the
  // signature.
  storage::ClientConfig bad = c.config();
  bad.secret_access_key = "not-the-secret";
  auto wrong = *StorageClient::create(bad);
  auto refused = await([&]() { return wrong.get("plain.txt"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::AccessDenied);
  // AccessDenied can have other causes, so the server's own error code must also reach the error
  // text.
  EXPECT_NE(refused.error().text().find("SignatureDoesNotMatch"), std::string::npos) << refused.error().text();
}

// The steps sit in a function that takes the server, so the parameterized suite further down runs
// the same ones.
TEST(StorageInterop, SignedRequestsAreAcceptedBySignatureCheckingServer) { signed_requests_case(s3rver()); }

// A presigned link fetched without keys; the same link changed is refused.
void presign_case(const S3Server& srv) {
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  ASSERT_TRUE(await([&]() { return c.put("share/photo 1+2.txt", body_of("shared bytes")); }));
  // 604800 seconds are seven days, the longest life Signature Version 4 allows a presigned URL.
  // The key holds a space and a plus so that its encoding in the link is tested too.
  auto url = await([&]() { return storage::presign_read(c, "share/photo 1+2.txt", std::chrono::seconds(604800)); });
  ASSERT_TRUE(url) << url.error().full();
  EXPECT_NE(url->find("X-Amz-Expires=604800"), std::string::npos);
  EXPECT_EQ(fetch(*url), "shared bytes");
  std::string tampered = *url;
  // The last character becomes '0', or '1' if it was '0' already. The link is thus certain to
  // differ, yet keeps its length and still ends in a hex digit.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  EXPECT_NE(fetch(tampered), "shared bytes");

  // One second past the limit must be refused by the client itself, as InvalidInput.
  auto too_long = await([&]() { return storage::presign_read(c, "x", std::chrono::seconds(604801)); });
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), ErrorKind::InvalidInput);
  // Nothing is sent: a link to a missing object is made without error.
  EXPECT_TRUE(await([&]() { return storage::presign_read(c, "missing", std::chrono::seconds(60)); }));
}

TEST(StorageInterop, PresignedLinkReadsWithoutCredentials) { presign_case(s3rver()); }

// These tests pass keys through the process environment, which later tests in the same process
// would inherit. TearDown also runs after a failed ASSERT, so the variables are removed on that
// path too. A test that sets another variable has to add it to the list there.
class CredentialChain : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                          "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_ENDPOINT_URL"}) {
      ::unsetenv(v);
    }
  }
  // A keyless profile on s3rver; the endpoint from AWS_ENDPOINT_URL.
  StorageClient keyless(const std::string& bucket) {
    storage::Profile p;
    p.bucket = bucket;
    ::setenv("AWS_ENDPOINT_URL", s3rver().endpoint.c_str(), 1);
    // Building succeeds even when no keys can be found; NoCredentialsAnywhereFailsTheFirstRequest
    // relies on that to get a client whose first request fails.
    auto c = storage::build_operator(p, false);
    // An ASSERT can't be used in a function that returns a value, so a failed build is thrown, and
    // GoogleTest reports the exception as a failure of the running test.
    if (!c) throw std::runtime_error(c.error().full());
    return *c;
  }
  // One small signed write: s3rver accepts it when the chain found the right pair of keys.
  static Result<storage::PutResult> put(const StorageClient& c) {
    return await([&]() { return c.put("k", body_of("v")); });
  }
};

TEST_F(CredentialChain, EnvironmentVariables) {
  const auto bucket = fresh_bucket(s3rver());
  ::setenv("AWS_ACCESS_KEY_ID", s3rver().access_key.c_str(), 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", s3rver().secret_key.c_str(), 1);
  auto r = put(keyless(bucket));
  EXPECT_TRUE(r) << r.error().full();
}

// The default section holds wrong keys, so a chain that ignored AWS_PROFILE would sign with them
// and be refused.
TEST_F(CredentialChain, SharedCredentialsFileWithNamedProfile) {
  const auto bucket = fresh_bucket(s3rver());
  const auto file = fresh_dir("aws") / "creds";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the client reads it.
  std::ofstream(file) << "[default]\naws_access_key_id = WRONG\naws_secret_access_key = WRONG\n\n"
                      << "[work]\naws_access_key_id = " << s3rver().access_key
                      << "\naws_secret_access_key = " << s3rver().secret_key << "\n";
  ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);
  ::setenv("AWS_PROFILE", "work", 1);
  auto r = put(keyless(bucket));
  EXPECT_TRUE(r) << r.error().full();
}

// In the config file a named profile's section is written "[profile dev]", while the credentials
// file uses the bare name. The credentials file variable points at a path that does not exist, so
// that keys found there can't make the test pass.
TEST_F(CredentialChain, ConfigFileProfileSection) {
  const auto bucket = fresh_bucket(s3rver());
  const auto file = fresh_dir("aws") / "config";
  std::ofstream(file) << "[profile dev]\nregion = us-east-1\naws_access_key_id = " << s3rver().access_key
                      << "\naws_secret_access_key = " << s3rver().secret_key << "\n";
  ::setenv("AWS_CONFIG_FILE", file.c_str(), 1);
  ::setenv("AWS_SHARED_CREDENTIALS_FILE", (file.parent_path() / "none").c_str(), 1);
  ::setenv("AWS_PROFILE", "dev", 1);
  auto r = put(keyless(bucket));
  EXPECT_TRUE(r) << r.error().full();
}

TEST_F(CredentialChain, NoCredentialsAnywhereFailsTheFirstRequest) {
  auto c = keyless("any-bucket");
  auto r = put(c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("no AWS credentials"), std::string::npos) << r.error().text();
  // Making a link sends nothing, but it has to be signed, so it fails without keys as well.
  auto link = await([&]() { return storage::presign_read(c, "k", std::chrono::seconds(60)); });
  EXPECT_FALSE(link);
}

// The environment holds the working pair on purpose. If a blank secret in the profile made the
// client fall back to the environment, the write would succeed; the refusal shows that the
// profile's key id was kept with its own secret.
TEST_F(CredentialChain, KeyIdWithBlankSecretSignsWithTheEmptySecret) {
  const auto bucket = fresh_bucket(s3rver());
  ::setenv("AWS_ACCESS_KEY_ID", s3rver().access_key.c_str(), 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", s3rver().secret_key.c_str(), 1);
  storage::Profile p;
  p.bucket = bucket;
  p.endpoint = s3rver().endpoint;
  p.access_key_id = s3rver().access_key;
  p.secret_access_key = " ";
  auto r = put(*storage::build_operator(p, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::AccessDenied);
}

TEST(StorageInterop, RcloneAndS3cmdReadWhatWeWriteAndTheReverse) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto policy = fast_policy();
  // 5 MiB is the smallest size S3 accepts for a part that is not the last. The big body of 11 MiB
  // + 5 bytes therefore goes out as 5 MiB, 5 MiB and 1 MiB + 5 bytes.
  policy.part_size = 5 * 1024 * 1024;
  auto c = client_for(srv, bucket, policy);
  const std::string small = pattern(1000), big = pattern(11 * 1024 * 1024 + 5);
  ASSERT_TRUE(await([&]() { return c.put("ours/small bin+1", body_of(small)); }));
  // The path is a local of the coroutine, so it stays alive across every co_await. A failed write
  // returns before close, and the result of close is the result of the whole, so a failure to
  // finish the upload is reported too.
  auto w = await([&]() -> boost::asio::awaitable<Result<void>> {
    const std::string path = "ours/big.bin";
    auto wr = co_await c.open_write(path);
    if (!wr) co_return std::unexpected(wr.error());
    auto r = co_await wr->write(big);
    if (!r) co_return r;
    co_return co_await wr->close();
  });
  ASSERT_TRUE(w) << w.error().full();

  const auto dir = fresh_dir("interop");
  auto env = rclone_env(srv);
  // Both tools fetch both objects, each into a file with its own prefix, so one tool's download
  // can't stand in for the other's.
  for (std::string name : {"small bin+1", "big.bin"}) {
    auto r = run({"rclone", "copyto", "t:" + bucket + "/ours/" + name, (dir / ("rclone-" + name)).string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto args = s3cmd_args(srv);
    args.insert(args.end(), {"get", "s3://" + bucket + "/ours/" + name, (dir / ("s3cmd-" + name)).string()});
    r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // EXPECT_TRUE around == is used in place of EXPECT_EQ, which would print megabytes of binary
  // data on a mismatch.
  EXPECT_TRUE(read_file(dir / "rclone-small bin+1") == small);
  EXPECT_TRUE(read_file(dir / "rclone-big.bin") == big);
  EXPECT_TRUE(read_file(dir / "s3cmd-small bin+1") == small);
  EXPECT_TRUE(read_file(dir / "s3cmd-big.bin") == big);

  {
    // The inner block closes the file before rclone opens it; otherwise the end of the data could
    // still sit in the stream's buffer.
    std::ofstream(dir / "theirs.bin", std::ios::binary) << big;
  }
  auto r = run({"rclone", "copyto", (dir / "theirs.bin").string(), "t:" + bucket + "/theirs/by rclone.bin"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto args = s3cmd_args(srv);
  args.insert(args.end(), {"put", (dir / "theirs.bin").string(), "s3://" + bucket + "/theirs/by s3cmd.bin"});
  r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The other direction: the client must read back what each tool uploaded, under keys with a
  // space.
  for (std::string name : {"by rclone.bin", "by s3cmd.bin"}) {
    auto got = await([&]() { return c.get("theirs/" + name); });
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_TRUE(*got == big) << name;
  }
}

// What boto3 says of an object: its ETag as sent and its size, or the
// error's code.
std::string boto3_head(const S3Server& srv, const std::string& bucket, const std::string& key) {
  // The values go in through sys.argv and are not pasted into the script, so a quote or space in a
  // key can't break the Python. An exception without a response makes the handler itself fail,
  // which ends the script with a nonzero exit and gives the "boto3 failed" text below.
  const std::string script =
      "import boto3,sys\n"
      "s=boto3.client('s3',endpoint_url=sys.argv[1],region_name='us-east-1',aws_access_key_id=sys.argv[2],"
      "aws_secret_access_key=sys.argv[3])\n"
      "try:\n h=s.head_object(Bucket=sys.argv[4],Key=sys.argv[5]); print(h['ETag'], h['ContentLength'])\n"
      "except Exception as e: print(e.response['Error']['Code'])\n";
  auto r = run({"python3", "-c", script, srv.endpoint, srv.access_key, srv.secret_key, bucket, key},
               {{"AWS_CA_BUNDLE", std::nullopt}});
  if (r.exit_code != 0) return "boto3 failed: " + r.err;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  // The result is one line such as "<etag>" 300000, with the quotes that belong to the ETag and
  // without print's newline.
  return r.out;
}

// A failure comes back as text, so the caller's comparison with the expected bytes fails.
std::string rclone_cat(const S3Server& srv, const std::string& bucket, const std::string& key) {
  auto r = run({"rclone", "cat", "t:" + bucket + "/" + key}, rclone_env(srv));
  return r.exit_code == 0 ? r.out : "rclone cat failed: " + r.err;
}

// The storage client's requests against each real server, read back by
// real clients.
struct RealServer {
  const char* name;
  // A function and not a reference, so listing the parameters does not call it; the fixture does
  // so when a test starts.
  const S3Server& (*server)();
};

class StorageOnRealServer : public ::testing::TestWithParam<RealServer> {
 protected:
  // srv has to be declared before bucket, because members are initialized in order of declaration
  // and bucket's initializer uses it. GoogleTest builds a new fixture for each test, so each gets
  // its own bucket.
  const S3Server& srv = GetParam().server();
  std::string bucket = fresh_bucket(srv);
};

TEST_P(StorageOnRealServer, ListsPagesFoldersAndEncodedKeys) {
  auto c = client_for(srv, bucket);
  // Keys that only reach the listing intact through encoding-type=url.
  const std::vector<std::string> keys = {"a/1.txt", "a/2 two+plus.txt", "a/sub/3.txt", "a/\u00e9t\u00e9 %41.txt",
                                         "a/tab\tand<amp&>.txt", "b.txt"};
  // write_keys answers with an empty string on success; anything else is shown by the failed
  // comparison.
  ASSERT_EQ(write_keys(c, keys), "");
  // Folder listing with the delimiter, two keys a page, through continuations.
  storage::ListOptions folder;
  folder.path = "a/";
  folder.page_size = 2;
  std::set<std::string> listed;
  int pages = 0;
  std::optional<std::string> next;
  // Four files and the folder a/sub/ make five entries, and a folder counts towards the page like
  // a file, so two a page gives 2 + 2 + 1 in three pages. The bound of ten ends the loop if a
  // server keeps handing out continuations.
  do {
    auto page = await([&]() { return c.list_page(folder, next); });
    ASSERT_TRUE(page) << page.error().full();
    ++pages;
    for (const auto& item : page->items) listed.insert(item.path + (item.is_dir ? " dir" : " " + std::to_string(item.size)));
    next = page->continuation;
  } while (next && pages < 10);
  EXPECT_EQ(pages, 3);
  // The expected sizes equal the length of each key in bytes: a/1.txt has 7, and é counts as two.
  EXPECT_EQ(listed, (std::set<std::string>{"a/1.txt 7", "a/2 two+plus.txt 16", "a/sub/ dir", "a/\u00e9t\u00e9 %41.txt 15",
                                           "a/tab\tand<amp&>.txt 19"}));
  storage::ListOptions all;
  all.recursive = true;
  auto page = await([&]() { return c.list_page(all); });
  ASSERT_TRUE(page) << page.error().full();
  std::set<std::string> paths;
  for (const auto& item : page->items) paths.insert(item.path);
  EXPECT_EQ(paths, std::set<std::string>(keys.begin(), keys.end()));
  // rclone shows a tab in a name as the symbol U+2409, and lists the folders a/ and a/sub/ as
  // entries of their own.
  EXPECT_EQ(rclone_tree(srv, bucket), (std::set<std::string>{"a/", "a/1.txt", "a/2 two+plus.txt", "a/sub/", "a/sub/3.txt",
                                                             "a/\u00e9t\u00e9 %41.txt", "a/tab\u2409and<amp&>.txt", "b.txt"}));
}

TEST_P(StorageOnRealServer, StatsAndReadsWholeAndRanged) {
  auto c = client_for(srv, bucket);
  const std::string body = pattern(300000);
  put_object(c, "r/data.bin", body);
  auto meta = await([&]() { return storage::stat(c, "r/data.bin"); });
  ASSERT_TRUE(meta) << meta.error().full();
  EXPECT_EQ(meta->size, body.size());
  const std::string listed_etag = boto3_head(srv, bucket, "r/data.bin");
  auto head = await([&]() { return c.head("r/data.bin"); });
  ASSERT_TRUE(head) << head.error().full();
  // boto3 prints the ETag with its quotes, so the client must keep them as well for the strings to
  // match.
  EXPECT_EQ(*head->etag + " 300000", listed_etag);
  auto whole = await([&]() { return c.get("r/data.bin"); });
  ASSERT_TRUE(whole) << whole.error().full();
  EXPECT_TRUE(*whole == body);
  // The second number is a length, not an end: this asks for bytes 1000 to 5999.
  auto middle = await([&]() { return c.get("r/data.bin", storage::ByteRange{1000, 5000}); });
  ASSERT_TRUE(middle) << middle.error().full();
  EXPECT_TRUE(*middle == body.substr(1000, 5000));
  // Without a length the range runs to the end, here the last 10 of 300000 bytes.
  auto tail = await([&]() { return c.get("r/data.bin", storage::ByteRange{299990, std::nullopt}); });
  ASSERT_TRUE(tail) << tail.error().full();
  EXPECT_TRUE(*tail == body.substr(299990));
  // A read pinned to the version stat saw, with the ETag as sent.
  auto pinned = await([&]() { return c.get("r/data.bin", storage::ByteRange{0, 10}, head->etag); });
  ASSERT_TRUE(pinned) << pinned.error().full();
  auto missing = await([&]() { return storage::stat(c, "r/none.bin"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_P(StorageOnRealServer, MultipartWriteAndCopiesAboveAndBelowTheThreshold) {
  auto policy = fast_policy();
  policy.part_size = 5 * 1024 * 1024;
  // The copy threshold of 6 MiB lies between the two bodies, so big.bin is copied in parts and
  // small.bin in one request.
  policy.multipart_copy_threshold = 6 * 1024 * 1024;
  policy.copy_part_size = 5 * 1024 * 1024;
  auto c = client_for(srv, bucket, policy);
  const std::string big = pattern(11 * 1024 * 1024 + 5), small = pattern(1000);
  auto w = await([&]() -> boost::asio::awaitable<Result<void>> {
    auto wr = co_await c.open_write("m/big.bin");
    if (!wr) co_return std::unexpected(wr.error());
    auto r = co_await wr->write(big);
    if (!r) co_return r;
    co_return co_await wr->close();
  });
  ASSERT_TRUE(w) << w.error().full();
  put_object(c, "m/small.bin", small);
  // The ETag of a multipart object ends in a dash and the number of parts. 11534341 bytes in parts
  // of 5 MiB make three, hence -3 before the closing quote.
  EXPECT_TRUE(boto3_head(srv, bucket, "m/big.bin").ends_with("-3\" 11534341")) << boto3_head(srv, bucket, "m/big.bin");
  for (const char* name : {"big.bin", "small.bin"}) {
    auto r = await([&]() { return c.copy(std::string("m/") + name, std::string("copied/") + name); });
    ASSERT_TRUE(r) << name << ": " << r.error().full();
  }
  // Above the threshold the copy is made of parts, below it is one request.
  EXPECT_TRUE(boto3_head(srv, bucket, "copied/big.bin").ends_with("-3\" 11534341"))
      << boto3_head(srv, bucket, "copied/big.bin");
  // A copy made by one request has the same ETag as its source, so the two lines must be equal.
  EXPECT_EQ(boto3_head(srv, bucket, "copied/small.bin"), boto3_head(srv, bucket, "m/small.bin"));
  EXPECT_TRUE(rclone_cat(srv, bucket, "copied/big.bin") == big);
  EXPECT_TRUE(rclone_cat(srv, bucket, "copied/small.bin") == small);
}

TEST_P(StorageOnRealServer, BatchDeletesKeysAndFolders) {
  auto c = client_for(srv, bucket);
  // "d/x/" is an object whose key ends in a slash, a folder marker, which has to go together with
  // the files.
  ASSERT_EQ(write_keys(c, {"d/1", "d/2", "d/x/", "d/x/3", "e/4", "e/5", "keep"}), "");
  // e/gone was not written: S3 does not treat the deletion of a missing key as an error, and
  // neither may the batch.
  ASSERT_TRUE(await([&]() { return c.remove_paths({"e/4", "e/5", "e/gone"}); }));
  auto r = await([&]() { return c.remove("d/", true); });
  ASSERT_TRUE(r) << r.error().full();
  // Comparing the whole tree shows both that nothing is left under d/ or e/ and that the key
  // outside them was spared.
  EXPECT_EQ(rclone_tree(srv, bucket), (std::set<std::string>{"keep"}));
}

TEST_P(StorageOnRealServer, SignsRequestsAndRefusesAWrongSecret) { signed_requests_case(srv); }

TEST_P(StorageOnRealServer, PresignedLinkIsFetchedAndRefusedWhenChanged) { presign_case(srv); }

// What the probe reports of each request is what a create-only write onto
// an object that exists then does on that server, read back with rclone;
// and the probe leaves nothing behind.
TEST(StorageInterop, CreateOnlyProbeTellsWhatEachServerRefuses) {
  for (const RealServer peer : {RealServer{"moto", &moto}, RealServer{"s3rver", &s3rver}, RealServer{"rgw", &rgw}}) {
    SCOPED_TRACE(peer.name);
    const S3Server& srv = peer.server();
    const std::string bucket = fresh_bucket(srv);
    auto c = client_for(srv, bucket);
    auto probed = await([&]() { return c.create_only_support("d/"); });
    ASSERT_TRUE(probed);
    const storage::CreateOnlySupport found = *probed;
    // Read without a request, from what the client kept of the probe, so it must agree with the
    // answer just given.
    auto again = c.known_create_only_support();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->put, found.put);
    EXPECT_EQ(again->copy, found.copy);
    EXPECT_EQ(again->complete, found.complete);
    auto left = await([&]() {
      storage::ListOptions all;
      all.recursive = true;
      return c.list_page(all);
    });
    ASSERT_TRUE(left) << left.error().full();
    // GoogleTest evaluates the streamed message only when the check fails, so front() is not
    // called on an empty list.
    EXPECT_TRUE(left->items.empty()) << left->items.front().path;

    // The two objects differ in content, so the bytes found at the end tell whether d/held was
    // overwritten.
    put_object(c, "d/held", "held bytes");
    put_object(c, "d/other", "other bytes");
    storage::WriteOptions create_only;
    create_only.if_none_match = true;
    auto put = await([&]() { return c.put("d/held", body_of("put"), create_only); });
    // A refused write is an error, so !put is true exactly when the server turned it down, which
    // is what the probe's field claims.
    EXPECT_EQ(!put, found.put);
    storage::CopyOptions copy_only;
    copy_only.if_none_match = true;
    auto copied = await([&]() { return c.copy_from(c, "d/other", "d/held", copy_only); });
    EXPECT_EQ(!copied, found.copy);
    // A multipart copy ends with the completion.
    copy_only.threshold = 4;
    // The 11 bytes of d/other exceed the threshold of 4, so the copy goes through a multipart
    // upload although it fits in a single part of 5 MiB.
    copy_only.part_size = 5ull << 20;
    auto completed = await([&]() { return c.copy_from(c, "d/other", "d/held", copy_only); });
    EXPECT_EQ(!completed, found.complete);
    const std::string held = rclone_cat(srv, bucket, "d/held");
    // If all three requests were refused, the first bytes must still be there. If the completion
    // got through, it wrote last, so the copied bytes must be there whatever the earlier two did.
    if (found.put && found.copy && found.complete) EXPECT_EQ(held, "held bytes");
    if (!found.complete) EXPECT_EQ(held, "other bytes");
  }
}

// The server's name becomes the suffix of each test, as in
// Peers/StorageOnRealServer.BatchDeletesKeysAndFolders/rgw. GoogleTest requires such names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, StorageOnRealServer, ::testing::Values(RealServer{"rgw", &rgw}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvo::test
