/*
 * Seeds and reads a test's bucket through the direct client, so these calls neither show in the
 * proxy's record nor use up planned faults.
 */
#include "support/bucket_fixture.h"

#include "storage/objects.h"

namespace orvo::test {

void BucketFixture::put(const std::string& key, const std::string& body) {
  if (!key.ends_with('/')) return put_object(direct, key, body);
  auto r = await([&]() { return direct.create_dir(key); });
  ASSERT_TRUE(r) << r.error().full();
}

std::string BucketFixture::body(const std::string& key) {
  return read_object(direct, key);
}

}  // namespace orvo::test
