/*
 * Turns a saved profile into a client configuration and then into a client, with blank fields
 * treated as absent.
 */
#include "storage/build.h"

#include <cstdlib>

#include "text/text.h"

namespace orvo::storage {

namespace {
// "  eu-west-1 " gives "eu-west-1", and "   " gives none.
std::optional<std::string> non_blank(std::string_view s) {
  auto t = text::trim_white_space(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}
}  // namespace

Result<ClientConfig> client_config(const Profile& profile, bool checksums) {
  ClientConfig c;
  auto bucket = non_blank(profile.bucket);
  if (!bucket) return fail("the bucket name is empty", ErrorKind::InvalidInput);
  c.bucket = *bucket;
  c.region = non_blank(profile.region).value_or("us-east-1");
  if (checksums) c.checksum = ChecksumAlgorithm::Crc32c;
  c.endpoint = non_blank(profile.endpoint);
  c.root = non_blank(profile.root);
  // The key id alone decides whether the profile's keys are used; a secret without an id is
  // ignored.
  if (auto id = non_blank(profile.access_key_id)) {
    c.access_key_id = *id;
    c.secret_access_key = std::string(text::trim_white_space(profile.secret_access_key));
  } else if (!c.endpoint) {
    // Read only when both the key id and the endpoint are blank, so a profile with its own keys is
    // never redirected by the environment. getenv gives null for an unset variable, hence the
    // test.
    if (const char* env = std::getenv("AWS_ENDPOINT_URL")) c.endpoint = non_blank(env);
  }
  c.virtual_host_style = profile.virtual_host_style;
  return c;
}

Result<StorageClient> build_operator(const Profile& profile, bool checksums) {
  auto c = client_config(profile, checksums);
  if (!c) return std::unexpected(c.error());
  return StorageClient::create(std::move(*c));
}

}  // namespace orvo::storage
