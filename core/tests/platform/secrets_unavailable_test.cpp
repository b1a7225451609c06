// With no session bus the credential store is an error of its own, never an
// empty answer, and saving profiles fails instead of writing keys in the clear.

#include <gtest/gtest.h>

#include <cstdlib>

#include "paths/paths.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "profiles/profiles.h"

namespace orvo {
namespace {

class NoBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first use: the bus connection is made once per process.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-no-bus", 1);
  }
};

TEST_F(NoBus, EveryOperationReportsStoreUnavailable) {
  auto got = platform::secrets::get("scope", "name");
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::secrets::is_store_unavailable(got.error())) << got.error().full();
  EXPECT_TRUE(got.error().full().starts_with("credential store unavailable"));
  auto found = platform::secrets::find("scope");
  ASSERT_FALSE(found);
  EXPECT_TRUE(platform::secrets::is_store_unavailable(found.error()));
  auto put = platform::secrets::put("scope", "name", "label", "secret");
  ASSERT_FALSE(put);
  EXPECT_TRUE(platform::secrets::is_store_unavailable(put.error()));
  EXPECT_TRUE(platform::secrets::is_store_unavailable(platform::secrets::remove("scope", "name").error()));
}

TEST_F(NoBus, SavingKeysFailsAndWritesNothing) {
  profiles::Profile p;
  p.name = "n";
  p.bucket = "b";
  p.access_key_id = "AKIAUNAVAILABLE";
  p.secret_access_key = "plain-secret";
  auto saved = profiles::save_profiles({p});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "writing profiles");
  EXPECT_TRUE(platform::secrets::is_store_unavailable(saved.error()));
  EXPECT_FALSE(platform::read_file(paths::config_file("profiles.json")));
}

}  // namespace
}  // namespace orvo
