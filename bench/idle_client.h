#pragma once
// A storage client that is never asked anything, for benchmarks of the
// browser that list nothing.

#include <cstdlib>

#include "storage/client.h"

namespace orvo::bench {

inline storage::StorageClient idle_client() {
  storage::ClientConfig c;
  c.bucket = "bench";
  c.region = "us-east-1";
  c.endpoint = "http://127.0.0.1:9";
  auto client = storage::StorageClient::create(c);
  if (!client) std::abort();
  return *client;
}

}  // namespace orvo::bench
