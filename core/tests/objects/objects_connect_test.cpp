// Reaching a saved connection's bucket through the objects layer, against
// moto behind a fault proxy: the probe lists the root under the caller's
// policy, and what a failed probe says (status, code, transport cause) can
// be read off its error without naming the storage client.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "objects/connect.h"
#include "objects/failure.h"
#include "support/bucket_fixture.h"
#include "support/storage_client.h"

namespace orvo::test {
namespace {

using Fault = FaultProxy::Fault;

struct ObjectsConnect : BucketFixture {
  profiles::Profile profile(std::string endpoint, std::string name) const {
    profiles::Profile p;
    p.name = "t";
    p.endpoint = std::move(endpoint);
    p.region = srv.region;
    p.bucket = std::move(name);
    p.access_key_id = srv.access_key;
    p.secret_access_key = srv.secret_key;
    return p;
  }
  Result<void> probe(const profiles::Profile& p, std::optional<objects::RequestPolicy> policy = std::nullopt) {
    auto client = policy ? objects::connect(p, *policy) : objects::connect(p);
    // Building never touches the network.
    if (!client) {
      ADD_FAILURE() << client.error().full();
      return std::unexpected(client.error());
    }
    return await([&]() { return objects::probe(*client); });
  }
};

objects::RequestPolicy two_quick_tries() {
  objects::RequestPolicy p;
  p.operation_timeout = std::chrono::milliseconds(300);
  p.step_timeout = std::chrono::milliseconds(300);
  p.max_retries = 1;
  p.first_wait = std::chrono::milliseconds(10);
  p.max_wait = std::chrono::milliseconds(10);
  p.jitter = [](std::chrono::milliseconds) { return std::chrono::milliseconds(0); };
  return p;
}

TEST_F(ObjectsConnect, ProbeListsOnePageOfTheRoot) {
  put("a/b");
  ASSERT_TRUE(probe(profile(proxy.endpoint(), bucket)));
  EXPECT_EQ(proxy.count("GET"), 1u);
  EXPECT_EQ(proxy.count(), 1u);
}

TEST_F(ObjectsConnect, FailuresKeepWhatTheStorageSaid) {
  const auto missing = probe(profile(srv.endpoint, bucket + "-missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(objects::http_status(missing.error()), 404);
  EXPECT_EQ(objects::s3_code(missing.error()), "NoSuchBucket");
  EXPECT_FALSE(objects::transport_cause(missing.error()));

  const auto refused = probe(profile("http://127.0.0.1:9", bucket), two_quick_tries());
  ASSERT_FALSE(refused);
  EXPECT_EQ(objects::transport_cause(refused.error()), objects::TransportCause::Refused);
  EXPECT_FALSE(objects::http_status(refused.error()));
  EXPECT_FALSE(objects::s3_code(refused.error()));
}

TEST_F(ObjectsConnect, TheCallersPolicyBoundsTheProbe) {
  // Two tries that each hang past the bound: the policy's, not the general
  // one's four attempts and minutes.
  proxy.push(Fault::Hang, 2, "GET");
  const auto hung = probe(profile(proxy.endpoint(), bucket), two_quick_tries());
  ASSERT_FALSE(hung);
  EXPECT_EQ(objects::transport_cause(hung.error()), objects::TransportCause::TimedOut) << hung.error().full();
  EXPECT_EQ(proxy.count("GET"), 2u);
}

}  // namespace
}  // namespace orvo::test
