#pragma once
// A test's own bucket on moto (or another server), reached directly (to seed and check) and
// through a fault proxy (to count, fail or hold the requests under test).

#include <gtest/gtest.h>

#include <string>

#include "storage/client.h"
#include "support/fault_proxy.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::test {

struct BucketFixture : ::testing::Test {
  BucketFixture() = default;
  explicit BucketFixture(const S3Server& server) : srv(server) {}

  const S3Server& srv = moto();
  std::string bucket = fresh_bucket(srv);
  FaultProxy proxy{srv.host};
  storage::StorageClient direct = client_for(srv, bucket);
  storage::StorageClient proxied = client_for(srv, bucket, fast_policy(), false, proxy.endpoint());

  // A folder marker for a key ending in "/", else an object of `body`.
  void put(const std::string& key, const std::string& body = {});
  // The object's bytes, or "<missing>".
  std::string body(const std::string& key);
};

}  // namespace orvo::test
