// A creation whose keys cannot be stored: this program runs its own bus and
// gnome-keyring and stops the keyring first. The new row is removed again,
// nothing is kept inline, and the error names the store's failure.

#include <gtest/gtest.h>

#include "migrate/create.h"
#include "migrate_fixture.h"
#include "platform/secrets.h"
#include "private_keyring.h"

namespace orvo::migrate {
namespace {

TEST(MigrateCreateKeyringStopped, LeavesNoJobBehind) {
  test::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.serving()) << "gnome-keyring did not start";
  test::Store s = test::open_store();
  const std::int64_t existing = test::hand_row(s.c, {});
  keyring.stop_keyring();
  ASSERT_FALSE(keyring.serving());

  auto source = test::profile("src", "a");
  source.access_key_id = "AKIANOSTORE";
  source.secret_access_key = "no-store-secret";
  auto r = test::on_core([db = s.db, source]() {
    return create_job(db, source, test::profile("dst", "b"), "a/", "", "", "b/", Options{});
  });
  ASSERT_FALSE(r) << "created without the credential store";
  EXPECT_TRUE(r.error().full().starts_with("storing the job's keys: credential store unavailable"))
      << r.error().full();
  EXPECT_TRUE(platform::secrets::is_store_unavailable(r.error()));
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT count(*) FROM migrations"), 1);
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT max(id) FROM migrations"), existing);
}

}  // namespace
}  // namespace orvo::migrate
