// A job's keys when the Secret Service goes away: this program runs its own
// session bus (with no services to start on demand) and its own
// gnome-keyring, which the test stops half-way. The load then fails with
// the store's error, never loads with empty keys, and changes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "migrate/credentials.h"
#include "migrate/jobs.h"
#include "migrate/load.h"
#include "migrate_fixture.h"
#include "platform/secrets.h"
#include "private_keyring.h"

namespace orvo::migrate {
namespace {

using test::ok;

TEST(MigrateKeyringStopped, TheLoadFailsWithTheStoresErrorAndChangesNothing) {
  test::PrivateKeyring keyring;
  ASSERT_TRUE(keyring.serving()) << "gnome-keyring did not start";
  test::Store s = test::open_store();
  auto source = test::profile("src", "a");
  source.access_key_id = "AKIASTOPPED";
  source.secret_access_key = "stopped-secret";
  const std::int64_t id = test::hand_row(s.c, {});
  ASSERT_TRUE(put_job_keys(id, Side::source, source));
  ASSERT_TRUE(put_job_keys(id, Side::target, test::profile("dst", "b")));
  auto load = [&](std::int64_t job) { return test::on_core([db = s.db, job]() { return load_job(db, job); }); };
  EXPECT_EQ(ok(load(id)).source_profile, source);

  // A row that still holds its keys, to see that a failed hand-over keeps them.
  std::string inline_text = profile_to_json(source);
  const std::string empty_keys = R"("access_key_id":"","secret_access_key":"")";
  inline_text.replace(inline_text.find(empty_keys), empty_keys.size(),
                      R"("access_key_id":"AKIASTOPPED","secret_access_key":"stopped-secret")");
  const std::int64_t inline_row =
      test::hand_row(s.c, {{"source_profile", "'" + inline_text + "'"}, {"target_profile", "'" + inline_text + "'"}});

  keyring.stop_keyring();
  ASSERT_FALSE(keyring.serving());
  const std::string before = test::row_dump(s.c, id);
  auto failed = load(id);
  ASSERT_FALSE(failed) << "loaded without the credential store";
  EXPECT_TRUE(failed.error().full().starts_with("reading the source profile: credential store unavailable"))
      << failed.error().full();
  EXPECT_TRUE(platform::secrets::is_store_unavailable(failed.error()));
  EXPECT_EQ(test::row_dump(s.c, id), before);

  const std::string inline_before = test::row_dump(s.c, inline_row);
  Job job = ok(load(inline_row));
  EXPECT_EQ(job.source_profile, source);
  EXPECT_EQ(job.target_profile, source);
  EXPECT_EQ(test::row_dump(s.c, inline_row), inline_before);
}

}  // namespace
}  // namespace orvo::migrate
