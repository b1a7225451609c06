// The main of every test program: a private environment first, then the
// peers that tests start are stopped once at the end. The core's diagnostics
// reach standard error as the tool server writes them, so tests can read them.

#include <filesystem>

#include <gtest/gtest.h>

#include "log/log.h"
#include "support/s3_server.h"
#include "support/test_env.h"

int main(int argc, char** argv) {
  orvo::test::init_test_environment();
  orvo::log::install(orvo::log::lines_to(stderr), orvo::log::LevelFilter::Trace);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  orvo::test::stop_s3_servers();
  // Keep the files of a failed run to look at.
  if (rc == 0) {
    std::error_code ec;
    std::filesystem::remove_all(orvo::test::temp_root(), ec);
  }
  return rc;
}
