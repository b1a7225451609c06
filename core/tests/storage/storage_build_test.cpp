// Building a client from a profile: trimming, defaults, where the keys and
// the endpoint come from. No I/O happens here.

#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/build.h"

namespace orvo::storage {
namespace {

// Checks how a profile becomes a client configuration and then a client, starting from profiles
// that hold little more than a bucket name. The boolean argument selects the checksum: false gives
// None, true gives Crc32c.
Profile profile(std::string bucket) {
  Profile p;
  p.bucket = std::move(bucket);
  return p;
}

TEST(BuildOperator, TrimsAndDefaults) {
  // Trimming must know Unicode spaces too, here an ideographic space in front and a no-break space
  // behind.
  Profile p = profile("\u3000 photos\u00a0");
  // A region of blanks counts as unset and takes the default.
  p.region = "  ";
  p.endpoint = " https://s3.example.com:9000 ";
  p.root = "\tteam/docs ";
  p.access_key_id = " AKID ";
  p.secret_access_key = " secret\n";
  auto c = client_config(p, false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->bucket, "photos");
  EXPECT_EQ(c->region, "us-east-1");
  EXPECT_EQ(c->endpoint, "https://s3.example.com:9000");
  EXPECT_EQ(c->root, "team/docs");
  EXPECT_EQ(c->access_key_id, "AKID");
  EXPECT_EQ(c->secret_access_key, "secret");
  EXPECT_EQ(c->checksum, ChecksumAlgorithm::None);
  EXPECT_FALSE(c->virtual_host_style);

  p.region = " eu-west-1 ";
  p.virtual_host_style = true;
  c = client_config(p, true);
  EXPECT_EQ(c->region, "eu-west-1");
  EXPECT_EQ(c->checksum, ChecksumAlgorithm::Crc32c);
  EXPECT_TRUE(c->virtual_host_style);

  auto client = build_operator(p, false);
  ASSERT_TRUE(client);
  // The trimmed root and the path are joined with one slash.
  EXPECT_EQ(client->key_of("a/b.txt"), "team/docs/a/b.txt");
}

TEST(BuildOperator, BlankBucketFailsWithoutContext) {
  for (std::string bucket : {"", "  ", "\u2003"}) {
    auto c = build_operator(profile(bucket), false);
    ASSERT_FALSE(c);
    // With no source error underneath, full() is the bare message.
    EXPECT_EQ(c.error().source(), nullptr);
    EXPECT_EQ(c.error().full(), "the bucket name is empty");
  }
}

TEST(BuildOperator, KeyIdWithBlankSecretNeverFallsBackOnTheEnvironment) {
  ::setenv("AWS_ENDPOINT_URL", "http://from-env:1", 1);
  Profile p = profile("b");
  p.access_key_id = "AKID";
  p.secret_access_key = "  ";
  auto c = client_config(p, false);
  EXPECT_EQ(c->access_key_id, "AKID");
  // A blank secret beside a key id stays an empty string. Were it nullopt, the profile would look
  // keyless and could pick up credentials the user never chose.
  EXPECT_EQ(c->secret_access_key, "");
  EXPECT_EQ(c->endpoint, std::nullopt);  // AWS_ENDPOINT_URL is for keyless profiles only

  p.access_key_id = " ";
  c = client_config(p, false);
  // The key id alone decides: once it is blank, the secret is dropped as well and the endpoint may
  // come from the environment.
  EXPECT_EQ(c->access_key_id, std::nullopt);
  EXPECT_EQ(c->secret_access_key, std::nullopt);
  EXPECT_EQ(c->endpoint, "http://from-env:1");

  p.endpoint = "http://mine:2";
  // An endpoint in the profile wins over the variable, even without keys.
  EXPECT_EQ(client_config(p, false)->endpoint, "http://mine:2");
  ::unsetenv("AWS_ENDPOINT_URL");
}

TEST(BuildOperator, DirectoryBucketsCannotStartListingsAfterAKey) {
  EXPECT_TRUE(build_operator(profile("plain"), false)->capabilities().list_start_after);
  // The "--x-s3" suffix marks a directory bucket; only the start-after capability is lost, copying
  // stays.
  auto express = build_operator(profile("fast--usw2-az1--x-s3"), false);
  EXPECT_FALSE(express->capabilities().list_start_after);
  EXPECT_TRUE(express->capabilities().server_side_copy);
}

}  // namespace
}  // namespace orvo::storage
