// The writer when the Secret Service cannot be reached: a request with
// profiles fails before anything is written; state-only requests go on.

#include <gtest/gtest.h>

#include <cstdlib>

#include "persistence/writer.h"
#include "platform/files.h"
#include "paths/paths.h"
#include "support/test_env.h"

namespace orvo::persistence {
namespace {

TEST(WriterWithoutStore, ProfileSaveFailsAndTheStateFileStaysByteIdentical) {
  // Before the first use of the store in this process.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvo-no-bus", 1);
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  auto sender = start_writer();
  state::State before;
  before.light_theme = true;
  auto first = save_state(sender, before).wait();
  ASSERT_TRUE(first && *first);
  const auto path = paths::config_file(state::kFileName);
  const std::string bytes = platform::read_file(path).value();

  profiles::Profile p;
  p.name = "n";
  p.endpoint = "http://127.0.0.1:9";
  p.bucket = "b";
  p.access_key_id = "AKIDNOSTORE";
  p.secret_access_key = "secret";
  state::State after;
  after.sync_connections({p});
  auto failed = save_state(sender, after, profiles::ProfileList{p}).wait();
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_TRUE(failed->error().full().starts_with("writing profiles: credential store unavailable"))
      << failed->error().full();
  EXPECT_EQ(failed->error().find_detail<ProfilesWritten>(), nullptr);
  EXPECT_EQ(platform::read_file(path).value(), bytes);
  EXPECT_FALSE(platform::read_file(paths::config_file("profiles.json")));

  auto next = save_state(sender, after).wait();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(platform::read_file(path).value(), state::to_json(after));
}

}  // namespace
}  // namespace orvo::persistence
