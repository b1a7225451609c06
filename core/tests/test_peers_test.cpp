// The real S3 peers the suite relies on answer, and real clients can write
// and list through them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/rgw.h"
#include "support/s3_server.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

// Each call gets its own folder, so the fixed file name never collides. The temporary stream
// closes at the end of its statement, so the content is written out before the path is returned to
// a client that will read it.
std::filesystem::path write_file(const std::string& content) {
  auto p = fresh_dir("upload") / "hello.txt";
  std::ofstream(p) << content;
  return p;
}

// Sorting lets the tests compare listings without relying on the order in which a client prints
// them.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(TestPeers, RcloneRoundTripOnMoto) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto env = rclone_env(srv);
  auto put = run({"rclone", "copyto", write_file("hello moto").string(), "t:" + bucket + "/dir/hello.txt"}, env);
  ASSERT_EQ(put.exit_code, 0) << put.err;
  auto ls = run({"rclone", "lsf", "-R", "t:" + bucket}, env);
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  // Only one object was uploaded; "dir/" appears because rclone derives folders from the slashes
  // in keys.
  EXPECT_EQ(sorted_lines(ls.out), (std::vector<std::string>{"dir/", "dir/hello.txt"}));
  EXPECT_EQ(run({"rclone", "cat", "t:" + bucket + "/dir/hello.txt"}, env).out, "hello moto");
}

TEST(TestPeers, S3cmdRoundTripOnMoto) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto put = s3cmd_args(srv);
  // The subcommand and its operands go after the shared connection arguments, and `args` are built
  // anew for each s3cmd run.
  put.insert(put.end(), {"put", write_file("hello s3cmd").string(), "s3://" + bucket + "/a/hello.txt"});
  auto r = run(put, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto ls = s3cmd_args(srv);
  ls.insert(ls.end(), {"ls", "-r", "s3://" + bucket});
  r = run(ls, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("s3://" + bucket + "/a/hello.txt"), std::string::npos) << r.out;
}

TEST(TestPeers, SignatureCheckingServerAcceptsGoodAndRefusesBadSignatures) {
  const auto& srv = s3rver();
  const auto bucket = fresh_bucket(srv);
  auto env = rclone_env(srv);
  auto put = run({"rclone", "copyto", write_file("hello s3rver").string(), "t:" + bucket + "/a/hello.txt"}, env);
  ASSERT_EQ(put.exit_code, 0) << put.err;
  auto ls = run({"rclone", "lsf", "-R", "t:" + bucket}, env);
  ASSERT_EQ(ls.exit_code, 0) << ls.err;
  EXPECT_EQ(sorted_lines(ls.out), (std::vector<std::string>{"a/", "a/hello.txt"}));

  // Only the secret changes. The access key, endpoint and bucket are the ones that just worked, so
  // the refusal below can only come from the signature.
  env["RCLONE_CONFIG_T_SECRET_ACCESS_KEY"] = "wrong-secret";
  // One attempt at both retry levels keeps the expected failure quick.
  auto bad = run({"rclone", "--retries", "1", "--low-level-retries", "1", "lsf", "t:" + bucket}, env);
  EXPECT_NE(bad.exit_code, 0);
  // A non-zero exit alone could mean any failure, such as a lost connection, so the error code is
  // checked too.
  EXPECT_NE(bad.err.find("SignatureDoesNotMatch"), std::string::npos) << bad.err;
}

// The object is written by rclone and listed by s3cmd, so the two clients must agree on the key.
// Reading it back with rclone then checks the bytes, and the last part repeats the listing with a
// wrong secret.
TEST(TestPeers, RgwServesRcloneAndS3cmdAndRefusesBadSignatures) {
  const auto& srv = rgw();
  const auto bucket = fresh_bucket(srv);
  auto env = rclone_env(srv);
  auto put = run({"rclone", "copyto", write_file("hello rgw").string(), "t:" + bucket + "/a/hello.txt"}, env);
  ASSERT_EQ(put.exit_code, 0) << put.err;
  auto ls = s3cmd_args(srv);
  ls.insert(ls.end(), {"ls", "-r", "s3://" + bucket});
  auto r = run(ls, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("s3://" + bucket + "/a/hello.txt"), std::string::npos) << r.out;
  EXPECT_EQ(run({"rclone", "cat", "t:" + bucket + "/a/hello.txt"}, env).out, "hello rgw");

  env["RCLONE_CONFIG_T_SECRET_ACCESS_KEY"] = "wrong-secret";
  auto bad = run({"rclone", "--retries", "1", "--low-level-retries", "1", "lsf", "t:" + bucket}, env);
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("SignatureDoesNotMatch"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace orvo::test
