// Saving a connection when the Secret Service cannot be reached: the save
// fails before anything is written and the workspace keeps its list.

#include <gtest/gtest.h>

#include "connection/fixture.h"
#include "connection/save.h"
#include "paths/paths.h"
#include "platform/files.h"

namespace orvo::connection {
namespace {

using test_support::Field;

TEST(ConnectionSaveWithoutStore, FailsAndKeepsEverything) {
  // Before the first use of the store in this process.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-no-bus", 1);
  test_support::Fixture f;
  profiles::Profile kept;
  kept.name = "kept";
  kept.bucket = "b";
  f.set_profiles({kept});
  const auto before = f.ws->profiles;
  f.open();
  f.type(Field::Bucket, "b2");
  f.type(Field::AccessKeyId, "AKIDNOSTORE");
  f.type(Field::SecretAccessKey, "no-store-secret");
  submit(*f.ws, false, nullptr);
  ASSERT_TRUE(f.wait_saved());
  ASSERT_TRUE(f.ws->dialog);
  EXPECT_TRUE(f.form().message.starts_with("保存失败：")) << f.form().message;
  EXPECT_EQ(f.form().message.find("no-store-secret"), std::string::npos);
  EXPECT_EQ(*f.ws->status, f.form().message);
  EXPECT_EQ(f.ws->profiles, before);
  EXPECT_FALSE(platform::read_file(paths::config_file("profiles.json")));
}

}  // namespace
}  // namespace orvo::connection
