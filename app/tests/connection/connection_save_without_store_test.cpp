// Saving a connection when the Secret Service cannot be reached: the save
// fails before anything is written and the workspace keeps its list; a
// deletion, run in a folder with stored keys, changes nothing either.

#include <gtest/gtest.h>

#include <cstdlib>

#include "connection/fixture.h"
#include "connection/save.h"
#include "framework/prompt.h"
#include "menus/connection_menu.h"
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

// Run by ConnectionMenu.ADeleteWithoutTheStoreKeepsTheKeys in a folder whose
// keys are stored: the deletion fails and changes no file.
TEST(ConnectionSaveWithoutStore, DISABLED_DeleteFails) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-no-bus", 1);
  const char* folder = std::getenv("ORVO_DELETE_CONFIG_HOME");
  ASSERT_TRUE(folder) << "run by ConnectionMenu.ADeleteWithoutTheStoreKeepsTheKeys";
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  const std::string before = platform::read_file(paths::config_file("profiles.json")).value_or("");
  ASSERT_FALSE(before.empty());
  test_support::Fixture f(false);
  ui::ScopedRecordedPrompts prompts;
  profiles::ProfileList list(2);
  list[0].bucket = "a";
  list[1].bucket = "b";
  f.set_profiles(list);
  menus::on_connection_menu(*f.ws, workspace_model::PopupRequest{5, 0, f.ws->state.connections[0].id}, 4, nullptr);
  prompts.answer(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.ws->saving; }));
  ASSERT_TRUE(f.wait_saved());
  EXPECT_TRUE(f.ws->status->starts_with("保存失败：")) << *f.ws->status;
  EXPECT_EQ(f.ws->profiles, list);
  EXPECT_EQ(platform::read_file(paths::config_file("profiles.json")).value_or(""), before);
}

}  // namespace
}  // namespace orvo::connection
