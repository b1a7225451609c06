// The first contact with a connection's storage against real servers: moto
// for success and a missing bucket, s3rver (which checks signatures) for
// wrong keys, a closed loopback port for an unreachable endpoint.

#include <gtest/gtest.h>

#include <string>

#include "jobs/connection.h"
#include "runtime/run_on_core.h"
#include "objects/connect.h"
#include "support/s3_server.h"

namespace orvo::jobs {
namespace {

// Builds profiles from a running test server's address and keys, then spoils one field or pair of
// fields per failing case. Each profile goes through objects::connect alone and then through the
// whole test job, which separates errors of building a client from errors of talking to the
// server. The open job is checked last, through the client it returns.
profiles::Profile profile_for(const test::S3Server& s, std::string bucket) {
  profiles::Profile p;
  p.name = "t";
  p.endpoint = s.endpoint;
  p.region = s.region;
  p.bucket = std::move(bucket);
  p.access_key_id = s.access_key;
  p.secret_access_key = s.secret_key;
  return p;
}

// The lambda owns a copy of the profile and is mutable so that it can move that copy into the job.
Result<void> run_test(profiles::Profile p) {
  return runtime::run_on_core([p]() mutable { return test_connection(std::move(p)); }).wait();
}

TEST(ConnectionJobs, TestAndOpenAgainstRealServers) {
  const auto& moto = test::moto();
  const auto& s3rver = test::s3rver();
  const std::string empty_bucket = test::fresh_bucket(moto);
  const std::string signed_bucket = test::fresh_bucket(s3rver);

  auto no_region = profile_for(moto, empty_bucket);
  no_region.region = "";
  auto wrong_keys = profile_for(s3rver, signed_bucket);
  wrong_keys.access_key_id = "AKIDWRONGKEY0001";
  wrong_keys.secret_access_key = "wrong-secret-value-0001";
  auto unreachable = profile_for(moto, empty_bucket);
  // Only the endpoint changes; the bucket and keys stay valid, so the failure can come from
  // nothing else.
  unreachable.endpoint = "http://127.0.0.1:9";

  struct Case {
    const char* what;
    profiles::Profile profile;
    bool ok;
  };
  // The missing bucket is a fresh bucket's name with a suffix, so it cannot be the one just
  // created.
  const Case cases[] = {
      {"an empty bucket", profile_for(moto, empty_bucket), true},
      {"an empty region signs for us-east-1", no_region, true},
      {"signed by s3rver", profile_for(s3rver, signed_bucket), true},
      {"a missing bucket", profile_for(moto, empty_bucket + "-missing"), false},
      {"wrong keys", wrong_keys, false},
      {"an unreachable endpoint", unreachable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Building never touches the network: every failure is the listing's.
    ASSERT_TRUE(objects::connect(c.profile));
    const auto tested = run_test(c.profile);
    // The error is read only on failure, since a result that holds a value has no error to show.
    ASSERT_EQ(tested.has_value(), c.ok) << (tested ? "" : tested.error().full());
    if (!c.ok) {
      const std::string text = tested.error().full();
      EXPECT_FALSE(text.empty());
      // Error text may reach the user or a log, so neither the secret key nor a request signature
      // may appear in it.
      EXPECT_EQ(text.find(c.profile.secret_access_key), std::string::npos) << text;
      EXPECT_EQ(text.find("Signature="), std::string::npos) << text;
    }
  }

  // The open job hands back a client that works on.
  auto opened = runtime::run_on_core([p = profile_for(moto, empty_bucket)]() mutable {
                  return open_connection(std::move(p));
                }).wait();
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(opened->config().bucket, empty_bucket);
}

TEST(ConnectionJobs, ABlankBucketFailsAtBuilding) {
  auto p = profile_for(test::moto(), "  ");
  const auto tested = run_test(p);
  ASSERT_FALSE(tested);
  // Built a second time to obtain the expected text: the job must pass the building error on
  // unchanged.
  const auto built = objects::connect(p);
  ASSERT_FALSE(built);
  EXPECT_EQ(tested.error().full(), built.error().full());
}

}  // namespace
}  // namespace orvo::jobs
