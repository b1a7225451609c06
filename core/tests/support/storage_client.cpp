#include "support/storage_client.h"

namespace orvo::test {

storage::RequestPolicy fast_policy() {
  storage::RequestPolicy p;
  p.operation_timeout = std::chrono::seconds(20);
  p.step_timeout = std::chrono::seconds(20);
  p.first_wait = std::chrono::milliseconds(1);
  p.jitter = [](std::chrono::milliseconds) { return std::chrono::milliseconds(0); };
  return p;
}

storage::StorageClient client_for(const S3Server& server, const std::string& bucket, storage::RequestPolicy policy,
                                  bool checksums, const std::string& endpoint_override) {
  storage::ClientConfig c;
  c.bucket = bucket;
  c.region = server.region;
  c.endpoint = endpoint_override.empty() ? server.endpoint : endpoint_override;
  c.access_key_id = server.access_key;
  c.secret_access_key = server.secret_key;
  c.policy = std::move(policy);
  if (checksums) c.checksum = storage::ChecksumAlgorithm::Crc32c;
  auto client = storage::StorageClient::create(std::move(c));
  if (!client) throw std::runtime_error(client.error().full());
  return *client;
}

}  // namespace orvo::test
