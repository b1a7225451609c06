// The client against a server that verifies signatures (s3rver), through
// presigned links and the AWS credential chain; and objects exchanged with
// rclone and s3cmd byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "storage/build.h"
#include "storage/client.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

using storage::StorageClient;

storage::http::Body body_of(std::string s) {
  auto p = std::make_shared<const std::string>(std::move(s));
  return {p, *p};
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fetch(const std::string& url) {
  auto r = run({"curl", "-sS", "--fail-with-body", "--noproxy", "*", url}, {{"AWS_CA_BUNDLE", std::nullopt}});
  if (r.exit_code != 0) return "curl failed: " + r.out + r.err;
  return r.out;
}

TEST(StorageInterop, SignedRequestsAreAcceptedBySignatureCheckingServer) {
  const auto& srv = s3rver();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket, fast_policy(), /*checksums=*/true);
  const std::vector<std::string> keys = {"plain.txt", "dir/with space+plus", "dir/\u00e9t\u00e9 #1", "a//b"};
  for (const auto& k : keys) {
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
  ASSERT_EQ(page->items.size(), 2u);
  auto meta = await([&]() { return storage::stat(c, "plain.txt"); });
  ASSERT_TRUE(meta) << meta.error().full();
  EXPECT_EQ(meta->size, 14u);
  ASSERT_TRUE(await([&]() { return c.copy("plain.txt", "copy.txt"); }));
  auto del = await([&]() { return c.remove("dir/", true); });
  ASSERT_TRUE(del) << del.error().full();
  auto gone = await([&]() { return storage::exists("dir/", c, true); });
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  storage::ClientConfig bad = c.config();
  bad.secret_access_key = "not-the-secret";
  auto wrong = *StorageClient::create(bad);
  auto refused = await([&]() { return wrong.get("plain.txt"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::AccessDenied);
  EXPECT_NE(refused.error().text().find("SignatureDoesNotMatch"), std::string::npos) << refused.error().text();
}

TEST(StorageInterop, PresignedLinkReadsWithoutCredentials) {
  const auto& srv = s3rver();
  const auto bucket = fresh_bucket(srv);
  auto c = client_for(srv, bucket);
  ASSERT_TRUE(await([&]() { return c.put("share/photo 1+2.txt", body_of("shared bytes")); }));
  auto url = await([&]() { return storage::presign_read(c, "share/photo 1+2.txt", std::chrono::seconds(604800)); });
  ASSERT_TRUE(url) << url.error().full();
  EXPECT_NE(url->find("X-Amz-Expires=604800"), std::string::npos);
  EXPECT_EQ(fetch(*url), "shared bytes");
  std::string tampered = *url;
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  EXPECT_NE(fetch(tampered), "shared bytes");

  auto too_long = await([&]() { return storage::presign_read(c, "x", std::chrono::seconds(604801)); });
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), ErrorKind::InvalidInput);
  // Nothing is sent: a link to a missing object is made without error.
  EXPECT_TRUE(await([&]() { return storage::presign_read(c, "missing", std::chrono::seconds(60)); }));
}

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
    auto c = storage::build_operator(p, false);
    if (!c) throw std::runtime_error(c.error().full());
    return *c;
  }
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

TEST_F(CredentialChain, SharedCredentialsFileWithNamedProfile) {
  const auto bucket = fresh_bucket(s3rver());
  const auto file = fresh_dir("aws") / "creds";
  std::ofstream(file) << "[default]\naws_access_key_id = WRONG\naws_secret_access_key = WRONG\n\n"
                      << "[work]\naws_access_key_id = " << s3rver().access_key
                      << "\naws_secret_access_key = " << s3rver().secret_key << "\n";
  ::setenv("AWS_SHARED_CREDENTIALS_FILE", file.c_str(), 1);
  ::setenv("AWS_PROFILE", "work", 1);
  auto r = put(keyless(bucket));
  EXPECT_TRUE(r) << r.error().full();
}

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
  auto link = await([&]() { return storage::presign_read(c, "k", std::chrono::seconds(60)); });
  EXPECT_FALSE(link);
}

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
  policy.part_size = 5 * 1024 * 1024;
  auto c = client_for(srv, bucket, policy);
  const std::string small = pattern(1000), big = pattern(11 * 1024 * 1024 + 5);
  ASSERT_TRUE(await([&]() { return c.put("ours/small bin+1", body_of(small)); }));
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
  for (std::string name : {"small bin+1", "big.bin"}) {
    auto r = run({"rclone", "copyto", "t:" + bucket + "/ours/" + name, (dir / ("rclone-" + name)).string()}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto args = s3cmd_args(srv);
    args.insert(args.end(), {"get", "s3://" + bucket + "/ours/" + name, (dir / ("s3cmd-" + name)).string()});
    r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  EXPECT_TRUE(read_file(dir / "rclone-small bin+1") == small);
  EXPECT_TRUE(read_file(dir / "rclone-big.bin") == big);
  EXPECT_TRUE(read_file(dir / "s3cmd-small bin+1") == small);
  EXPECT_TRUE(read_file(dir / "s3cmd-big.bin") == big);

  {
    std::ofstream(dir / "theirs.bin", std::ios::binary) << big;
  }
  auto r = run({"rclone", "copyto", (dir / "theirs.bin").string(), "t:" + bucket + "/theirs/by rclone.bin"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto args = s3cmd_args(srv);
  args.insert(args.end(), {"put", (dir / "theirs.bin").string(), "s3://" + bucket + "/theirs/by s3cmd.bin"});
  r = run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (std::string name : {"by rclone.bin", "by s3cmd.bin"}) {
    auto got = await([&]() { return c.get("theirs/" + name); });
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_TRUE(*got == big) << name;
  }
}

}  // namespace
}  // namespace orvo::test
