#pragma once
// Signs as a release does: openssl over the test release key of the build.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/process.h"
#include "support/test_env.h"

namespace orvo::test {

inline std::string sign_release(const std::string& message) {
  auto dir = fresh_dir("sign");
  {
    std::ofstream(dir / "msg", std::ios::binary) << message;
  }
  auto signed_out = run({"sh", "-c",
                         "openssl pkeyutl -sign -rawin -inkey '" + build_file(ORVO_UPDATE_TEST_KEY_PEM) + "' -in '" +
                             (dir / "msg").string() + "' | base64 -w0"});
  EXPECT_EQ(signed_out.exit_code, 0) << signed_out.err;
  return signed_out.out;
}

}  // namespace orvo::test
