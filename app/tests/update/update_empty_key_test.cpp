// A build without a release key installs nothing.

#include <gtest/gtest.h>

#include "signing.h"
#include "update/signature.h"

namespace orvo::update {
namespace {

TEST(EmptyReleaseKey, RefusesACorrectlySignedManifest) {
  const std::string msg = signed_message("0.2.0", sha256_hex_of("p"), 1, "orvo-0.2.0.zip", "");
  EXPECT_EQ(verify_signature(msg, test::sign_release(msg)).error(), kKeyInvalid);
}

}  // namespace
}  // namespace orvo::update
