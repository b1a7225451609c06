// A job's keys under the real Secret Service of the test run (a private
// D-Bus session with an unlocked gnome-keyring, as CI runs the suite): the
// row holds none of them, the two entries do, a load fills them back, and
// a row that still holds its keys hands them over to the entries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "migrate/credentials.h"
#include "migrate/jobs.h"
#include "migrate/load.h"
#include "migrate_fixture.h"
#include "paths/paths.h"
#include "platform/secrets.h"
#include "support/process.h"

namespace orvo::migrate {
namespace {

using test::done;
using test::ok;
using test::on_core;

void require_session() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(bus != nullptr && *bus != '\0')
      << "no D-Bus session: run under dbus-run-session with an unlocked keyring";
}

profiles::Profile keyed(const char* name, const char* id, const char* secret) {
  auto p = test::profile(name, name);
  p.access_key_id = id;
  p.secret_access_key = secret;
  return p;
}

std::int64_t create(const test::Store& s, const profiles::Profile& source, const profiles::Profile& target) {
  store::NewJob j{profiles::storage_identity(source),
                  "",
                  "",
                  "",
                  profiles::storage_identity(target),
                  "",
                  profile_to_json(source),
                  profile_to_json(target),
                  Options{}.to_json()};
  const std::int64_t id = done(db_jobs::migration_insert(s.db, std::move(j), 1));
  EXPECT_TRUE(put_job_keys(id, Side::source, source));
  EXPECT_TRUE(put_job_keys(id, Side::target, target));
  return id;
}

Result<Job> load(const test::Store& s, std::int64_t id) {
  return on_core([db = s.db, id]() { return load_job(db, id); });
}

TEST(MigrateCredentials, TheRowHoldsNoKeysAndALoadFillsThemBack) {
  require_session();
  test::Store s = test::open_store();
  const auto source = keyed("src", "AKIAMIGRATESOURCE01", "source-secret-7Qx2");
  const auto target = keyed("dst", "AKIAMIGRATETARGET02", "target-secret-9Wp4");
  const std::int64_t id = create(s, source, target);

  for (const char* column : {"source_profile", "target_profile"}) {
    const std::string text = orvo::test::text(s.c, std::string("SELECT ") + column + " FROM migrations");
    EXPECT_NE(text.find(R"("access_key_id":"","secret_access_key":"")"), std::string::npos) << text;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = s.path.string() + suffix;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    for (const char* secret : {"source-secret-7Qx2", "target-secret-9Wp4", "AKIAMIGRATE"}) {
      const auto grep = orvo::test::run({"grep", "-c", "-a", secret, file});
      EXPECT_EQ(grep.out, "0\n") << file << " holds " << secret;
    }
  }
  const std::string scope = paths::config_dir().string();
  for (const char* side : {"source", "target"}) {
    const std::string entry = "migration-" + std::to_string(id) + "-" + side;
    EXPECT_EQ(job_key_entry(id, side[0] == 's' ? Side::source : Side::target), entry);
    const auto found =
        orvo::test::run({"secret-tool", "search", "application", "orvo", "scope", scope, "entry", entry});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_NE(found.out.find("label = orvo migration " + std::to_string(id) + " " + side + " keys"), std::string::npos)
        << found.out;
  }

  Job job = ok(load(s, id));
  EXPECT_EQ(job.source_profile, source);
  EXPECT_EQ(job.target_profile, target);

  // A side without keys has its entry too, with empty keys: no error.
  const auto anonymous = test::profile("anon", "pub");
  const std::int64_t second = create(s, anonymous, target);
  job = ok(load(s, second));
  EXPECT_EQ(job.source_profile, anonymous);
  EXPECT_EQ(job.target_profile, target);
}

TEST(MigrateCredentials, AMissingEntryFailsTheLoad) {
  require_session();
  test::Store s = test::open_store();
  // Ids of their own: the entries of the other tests' jobs stay in the store.
  const std::int64_t none = test::hand_row(s.c, {{"id", "200"}});
  const std::string before = test::row_dump(s.c, none);
  auto r = load(s, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "reading the source profile: the credential entry migration-" + std::to_string(none) +
                                  "-source is missing");
  EXPECT_EQ(test::row_dump(s.c, none), before);

  ASSERT_TRUE(put_job_keys(none, Side::source, keyed("src", "a", "b")));
  r = load(s, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "reading the target profile: the credential entry migration-" + std::to_string(none) +
                                  "-target is missing");

  ASSERT_TRUE(platform::secrets::put(paths::config_dir().string(), job_key_entry(none, Side::target), "x", "{\"a\":"));
  r = load(s, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "reading the target profile: the credential entry migration-" + std::to_string(none) +
                                  "-target is damaged");
  EXPECT_EQ(test::row_dump(s.c, none), before);
}

TEST(MigrateCredentials, InlineKeysMoveIntoTheEntries) {
  require_session();
  test::Store s = test::open_store();
  const auto source = keyed("src", "AKIAINLINE", "inline-secret");
  auto inline_text = profile_to_json(test::profile("src", "src"));
  const std::string empty_keys = R"("access_key_id":"","secret_access_key":"")";
  inline_text.replace(inline_text.find(empty_keys), empty_keys.size(),
                      R"("access_key_id":"AKIAINLINE","secret_access_key":"inline-secret")");
  const std::int64_t id = test::hand_row(s.c, {{"id", "300"}, {"source_profile", "'" + inline_text + "'"}});
  auto target = test::profile("dst", "b");  // as the hand-written row holds it
  target.access_key_id = "AKIATARGET";
  target.secret_access_key = "target-secret";
  ASSERT_TRUE(put_job_keys(id, Side::target, target));

  Job job = ok(load(s, id));
  EXPECT_EQ(job.source_profile, source);
  EXPECT_EQ(job.target_profile, target);
  EXPECT_EQ(orvo::test::text(s.c, "SELECT source_profile FROM migrations"), profile_to_json(source));
  auto entry = platform::secrets::get(paths::config_dir().string(), job_key_entry(id, Side::source));
  ASSERT_TRUE(entry && *entry) << (entry ? "no entry" : entry.error().full());
  EXPECT_EQ(**entry, R"({"access_key_id":"AKIAINLINE","secret_access_key":"inline-secret"})");
  // The next load reads them from the entry.
  job = ok(load(s, id));
  EXPECT_EQ(job.source_profile, source);
}

// The rewrite of a row whose profile held its keys overwrites the old text:
// once the log is folded into the file, neither holds the secret.
TEST(MigrateCredentials, AMovedOutKeyLeavesNoCopyInTheFile) {
  require_session();
  test::Store s = test::open_store();
  // Long enough to fill pages of its own, which the shorter row frees.
  std::string secret;
  while (secret.size() < 12000) secret += "secret-that-must-go-7f3a9c-";
  auto inline_text = profile_to_json(test::profile("src", "src"));
  const std::string empty_keys = R"("access_key_id":"","secret_access_key":"")";
  inline_text.replace(inline_text.find(empty_keys), empty_keys.size(),
                      R"("access_key_id":"AKIAINLINE","secret_access_key":")" + secret + R"(")");
  const std::int64_t id = test::hand_row(s.c, {{"id", "301"}, {"source_profile", "'" + inline_text + "'"}});
  ASSERT_TRUE(put_job_keys(id, Side::target, test::profile("dst", "b")));
  auto fold = [&] {
    auto r = s.c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    ASSERT_TRUE(r) << r.error().full();
  };
  auto file_holds = [&](const std::string& needle) {
    std::string bytes;
    for (const auto& p : {s.path, std::filesystem::path(s.path.string() + "-wal")}) {
      std::ifstream in(p, std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes.find(needle.substr(0, 200)) != std::string::npos;
  };
  fold();
  ASSERT_TRUE(file_holds(secret));  // an older file, keys inline
  // As a library built without secure deletion by default runs.
  auto setting = [&](const char* sql) {
    return test::done(s.db.submit_write([sql](db::Connection& c) -> Result<std::int64_t> {
      ORVO_CHECK(c.exec(sql));
      ORVO_TRY(st, c.prepare("PRAGMA secure_delete"));
      ORVO_CHECK(st.step());
      return st.int64(0);
    }));
  };
  ASSERT_EQ(setting("PRAGMA secure_delete = OFF;"), 0);

  Job job = ok(load(s, id));
  EXPECT_EQ(job.source_profile.secret_access_key, secret);
  fold();
  EXPECT_FALSE(file_holds(secret));
  EXPECT_EQ(setting("SELECT 1;"), 0);  // the writer's own setting is back
}

}  // namespace
}  // namespace orvo::migrate
