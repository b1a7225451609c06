// StorageClient's presigned links.

#include "storage/client.h"
#include "storage/request.h"

namespace orvo::storage {

Async<std::string> StorageClient::presign_get(std::string path, std::chrono::seconds validity) const {
  if (validity.count() < 1 || validity.count() > 604800) {
    co_return fail("a presigned link is valid for 1 second to 7 days", ErrorKind::InvalidInput);
  }
  auto creds = shared_->credentials();
  if (!creds) co_return std::unexpected(shared_->clean(creds.error()));
  S3Request r;
  r.key = key_of(path);
  const Target t = target_of(*shared_, r);
  SignInput in;
  in.method = "GET";
  in.host = t.host;
  in.path = t.path;
  in.payload_sha256 = std::string(kUnsignedPayload);
  co_return t.url + "?" + presign_query(in, *creds, shared_->config.region, std::chrono::system_clock::now(), validity);
}

}  // namespace orvo::storage
