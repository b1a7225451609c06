#include "support/bucket_fixture.h"

#include "storage/objects.h"

namespace orvo::test {

void BucketFixture::put(const std::string& key, const std::string& body) {
  auto r = key.ends_with('/') ? await([&]() { return direct.create_dir(key); }) : await([&]() {
    return storage::write(direct, key, std::vector<std::uint8_t>(body.begin(), body.end()));
  });
  ASSERT_TRUE(r) << r.error().full();
}

std::string BucketFixture::body(const std::string& key) {
  auto r = await([&]() { return storage::read_all(direct, key); });
  return r ? std::string(r->begin(), r->end()) : "<missing>";
}

}  // namespace orvo::test
