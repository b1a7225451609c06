// The start-up load against real files, the real Secret Service and a real
// metadata database.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "db/open.h"
#include "log/log.h"
#include "objects/uploads.h"
#include "paths/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "runtime/run_on_core.h"
#include "stats/stats_fixture.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "jobs/load_job.h"
#include "transfer/partials.h"

namespace orvo::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Log records of the test, kept while it runs.
class CapturedLog {
 public:
  // The sink keeps a pointer to this object, so the object must stay in place while it is
  // installed. Each record is stored as "target: text", the form the tests search for.
  CapturedLog() {
    log::install(
        [this](const log::Record& r) {
          std::lock_guard lock(mutex_);
          lines_.push_back(std::string(r.target) + ": " + std::string(r.text));
        },
        log::LevelFilter::Trace);
  }
  // Installs a sink to stderr before the members are destroyed, so later records no longer go to
  // this object. It does not bring back whatever sink was there earlier.
  ~CapturedLog() { log::install(log::lines_to(stderr), log::LevelFilter::Trace); }
  // Returns a copy made under the lock, so a test can walk through it while other threads still
  // log.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Guards lines_, because jobs log from threads other than the test's.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LoadJob : public ::testing::Test {
 protected:
  // Also called by hand in the state file table, where each row needs a folder of its own.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1); }

  static fs::path config(std::string_view name) { return paths::config_file(name); }
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the load starts.
  static void write(std::string_view name, std::string_view bytes) {
    ASSERT_TRUE(paths::create_config_dir_for(config(name)));
    std::ofstream(config(name), std::ios::binary) << bytes;
  }
  // The secret is derived from the bucket, for example "load-secret-beta" for beta, so a key
  // handed to the wrong profile would be noticed.
  static profiles::Profile profile(std::string name, std::string bucket) {
    profiles::Profile p;
    p.name = std::move(name);
    p.endpoint = "http://127.0.0.1:9";
    p.region = "us-east-1";
    p.bucket = std::move(bucket);
    p.access_key_id = "AKIDLOAD";
    p.secret_access_key = "load-secret-" + p.bucket;
    return p;
  }
  static void save(const profiles::ProfileList& list) {
    auto r = profiles::save_profiles(list);
    ASSERT_TRUE(r) << r.error().full();
  }
  // The job holds the slot by reference, which is valid only because the reply is awaited before
  // returning. With the default wait of 0 the load does not linger for a database.
  static Result<WorkspaceLoad> run(const db::OpenSlot& slot, std::chrono::milliseconds wait = 0ms) {
    auto reply = runtime::run_on_core([&slot, wait] { return load_workspace(slot, wait); });
    return reply.wait();
  }
  // The slot is already answered with "no database", which keeps the tests of files and profiles
  // apart from the database.
  static Result<WorkspaceLoad> run_without_database() {
    static db::OpenSlot none;
    none.set(std::nullopt);
    return run(none);
  }
  // Directory order is unspecified, so the copies are sorted by name. The configuration folder
  // must exist, or the iterator throws.
  static std::vector<fs::path> bad_copies() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(config(state::kFileName).parent_path())) {
      if (e.path().filename().string().starts_with("vemo-shell.json.bad-")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LoadJob, FirstStart) {
  auto load = run_without_database();
  ASSERT_TRUE(load) << load.error().full();
  EXPECT_TRUE(load->profiles.empty());
  EXPECT_TRUE(load->favorites.empty());
  // With no files at all, the state equals a default one and nothing is reported as an error.
  EXPECT_EQ(load->state, state::State{});
  EXPECT_TRUE(load->usage.empty());
  EXPECT_FALSE(load->has_migrations);
  EXPECT_FALSE(load->state_error);
  EXPECT_FALSE(fs::exists(config(state::kFileName))) << "the load writes nothing";
}

TEST_F(LoadJob, ConnectionsFollowTheProfilesWithTheirKeys) {
  const auto a = profile("a", "alpha");
  const auto b = profile("b", "beta");
  save({a, b});
  state::State saved;
  saved.light_theme = true;
  saved.sort = state::SortMode::Recent;
  // Id 9 belongs to no saved profile, and id 3 belongs to a but stands second, so the load must
  // match by storage identity and not by position.
  saved.connections = {{9, "gone\nr\nx\n", 5}, {3, profiles::storage_identity(a), 1700000000}};
  // The last id handed out, not the next free one: b receives 9 + 1 = 10. The id 9 freed by the
  // deleted entry is not given out again.
  saved.next_id = 9;
  write(state::kFileName, state::to_json(saved));

  auto load = run_without_database();
  ASSERT_TRUE(load) << load.error().full();
  ASSERT_EQ(load->profiles.size(), 2u);
  EXPECT_EQ(load->profiles[1].secret_access_key, "load-secret-beta") << "keys come from the Secret Service";
  EXPECT_TRUE(load->state.light_theme);
  EXPECT_EQ(load->state.sort, state::SortMode::Recent);
  // The order follows the profiles. Profile a keeps its id and time, while b starts with time 0.
  const std::vector<state::Connection> expected = {{3, profiles::storage_identity(a), 1700000000},
                                                   {10, profiles::storage_identity(b), 0}};
  EXPECT_EQ(load->state.connections, expected) << "the deleted profile's entry is gone; the new one gets 10";
  EXPECT_EQ(load->state.next_id, 10u);
}

TEST_F(LoadJob, BrokenFavouritesAndProfilesLeaveTheirPartEmpty) {
  // Valid JSON with a number where a string belongs, which gives the "invalid type" error looked
  // for in the log. The profiles file is instead cut off in the middle.
  write("favorites.json", "[{\"namespace\": 1}]");
  write("profiles.json", "[{\"name\": ");
  state::State saved;
  saved.connections = {{1, "k\nr\nb\n", 0}};
  saved.next_id = 1;
  write(state::kFileName, state::to_json(saved));
  // Must exist before the load runs, or the warning would go to the earlier sink.
  CapturedLog log;

  auto load = run_without_database();
  ASSERT_TRUE(load) << load.error().full();
  EXPECT_TRUE(load->favorites.empty());
  EXPECT_TRUE(load->profiles.empty());
  EXPECT_TRUE(load->state.connections.empty()) << "no profiles: every saved entry goes";
  // The state file itself was readable, so trouble in the other two files must not be reported as
  // a state error.
  EXPECT_FALSE(load->state_error);
  bool warned = false;
  for (const auto& line : log.lines()) {
    if (line.starts_with("orvo_next::workspace: Favorites could not be loaded: reading favorites: invalid type")) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

// In the broken row, the word "tru" takes columns 15 to 17 of the text, so the parser expects its
// last letter at column 18 and finds the brace. A missing file is no error, but an empty one is,
// and it is moved aside like any other unreadable file.
TEST_F(LoadJob, StateFileReadTable) {
  const auto a = profile("a", "alpha");
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: a folder in place of the file
    std::string error;                   // empty: read without error
    bool moved;
  } cases[] = {
      {"missing", std::string("<none>"), "", false},
      {"valid", std::string(R"({"collapsed": true})"), "", false},
      {"broken", std::string("{\"collapsed\": tru}"), "expected ident at line 1 column 18", true},
      {"empty", std::string(""), "EOF while parsing a value at line 1 column 0", true},
      {"a folder", std::nullopt, "Is a directory (os error 21)", true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row; otherwise a copy moved aside in one row would be counted in the
    // next.
    SetUp();
    save({a});
    if (!c.content) {
      // The folder is given a content of its own, so the move has to work for a folder that is not
      // empty.
      fs::create_directories(config(state::kFileName) / "inside");
    } else if (*c.content != "<none>") {
      write(state::kFileName, *c.content);
    }
    auto load = run_without_database();
    ASSERT_TRUE(load) << c.what << ": " << load.error().full();
    ASSERT_EQ(load->profiles.size(), 1u) << c.what << ": the profiles are kept whatever the state file holds";
    // Profile a gets its connection entry even when the state could not be read.
    EXPECT_EQ(load->state.connections.size(), 1u) << c.what;
    if (c.error.empty()) {
      EXPECT_FALSE(load->state_error) << c.what;
    } else {
      ASSERT_TRUE(load->state_error) << c.what;
      EXPECT_EQ(load->state_error->full(), c.error) << c.what;
      // A state that fails to parse is dropped whole: collapsed has its default, and nothing is
      // taken from the readable part.
      EXPECT_FALSE(load->state.collapsed) << c.what;
    }
    const auto copies = bad_copies();
    ASSERT_EQ(copies.size(), c.moved ? 1u : 0u) << c.what;
    if (c.moved) {
      EXPECT_FALSE(fs::exists(config(state::kFileName))) << c.what;
      // The copy must hold the original bytes, so the user's settings can still be recovered by
      // hand. A folder has no bytes to compare.
      if (c.content) EXPECT_EQ(platform::read_file(copies[0]).value_or("?"), *c.content) << c.what;
    }
  }
}

TEST_F(LoadJob, ATakenNameGetsACounterAndNothingIsReplaced) {
  // Well-formed JSON that still does not read as a state, so it is moved aside.
  write(state::kFileName, "[1]");
  // Earlier copies under every name of the coming seconds.
  const auto now = platform::unix_seconds();
  // The copy's name carries the second at which the load runs, which the test cannot know exactly.
  // With now at 100, names 100 to 104 are taken; a load at 101 must then use
  // "vemo-shell.json.bad-101-1".
  for (auto t = now; t < now + 5; ++t) write(fmt::format("vemo-shell.json.bad-{}", t), "earlier");
  auto load = run_without_database();
  ASSERT_TRUE(load && load->state_error);
  int earlier = 0;
  std::vector<std::string> counted;
  for (const auto& copy : bad_copies()) {
    const std::string content = platform::read_file(copy).value_or("?");
    if (content == "earlier") ++earlier;
    if (content == "[1]") counted.push_back(copy.filename().string());
  }
  // All five earlier copies still hold their text, so the move replaced none of them.
  EXPECT_EQ(earlier, 5);
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_TRUE(counted[0].ends_with("-1")) << counted[0];
}

TEST_F(LoadJob, UsageFromTheDatabaseWhenItOpensInTime) {
  const auto a = profile("a", "alpha");
  const auto b = profile("b", "beta");
  save({a, b});
  const auto path = test::fresh_dir("db") / "metadata.sqlite";
  {
    auto db = test::must(db::open(path, false));
    // The files are indexed under the identity the load computes from the saved profile; under
    // another key the usage would not be found.
    const std::string key = profiles::storage_identity(a);
    test::must(db.submit_write([key](db::Connection& c) -> Result<std::int64_t> {
                   // Two files of 1000 and 234 bytes, 1234 in total, all for profile a.
                   return test::index_files(c, key, {{"x/1.bin", 1000, 1}, {"y/2.bin", 234, 2}});
                 })
                   .wait());
  }
  // The delays lie far from the waits, 150 ms against 3000 and 900 against 200, so a slow machine
  // does not easily flip a case.
  struct Case {
    const char* what;
    std::chrono::milliseconds opens_after;
    std::chrono::milliseconds wait;
    bool filled;
  } cases[] = {
      {"opens within the wait", 150ms, 3000ms, true},
      {"opens after the wait", 900ms, 200ms, false},
  };
  for (const auto& c : cases) {
    db::OpenSlot slot;
    // The thread uses the slot and the case by reference, so it must end before this round of the
    // loop does.
    std::thread opener([&] {
      std::this_thread::sleep_for(c.opens_after);
      slot.set(db::open(path, false).value());
    });
    auto load = run(slot, c.wait);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    opener.join();
    ASSERT_TRUE(load) << c.what << ": " << load.error().full();
    if (c.filled) {
      // Profile b has no indexed files and is listed with 0, not left out.
      const state::UsageMap expected = {{profiles::storage_identity(a), 1234}, {profiles::storage_identity(b), 0}};
      EXPECT_EQ(load->usage, expected) << c.what;
    } else {
      // An empty map means the usage is not known, which differs from a usage of 0.
      EXPECT_TRUE(load->usage.empty()) << c.what;
    }
    EXPECT_EQ(load->profiles.size(), 2u) << c.what;
  }
}

// The sidebar's migration entry follows whether any job is stored.
TEST_F(LoadJob, HasMigrationsWhenAJobIsStored) {
  auto db = test::must(db::open(test::fresh_dir("db") / "metadata.sqlite", false));
  db::OpenSlot slot;
  // The slot is filled before the load starts, so the 1000 ms are only an upper bound.
  slot.set(db);
  auto none = run(slot, 1000ms);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_FALSE(none->has_migrations);
  // The row is inserted with plain SQL because its profile and option texts are just "{", which is
  // not valid JSON. The load only has to see that a row exists.
  test::must(db.submit_write([](db::Connection& c) -> Result<void> {
                 return c.exec(
                     "INSERT INTO migrations (source_namespace, source_prefix, source_base, source_items, "
                     "target_namespace, target_prefix, source_profile, target_profile, options, state, created_at, "
                     "updated_at) VALUES ('a', '', '', '', 'b', '', '{', '{', '{', 'draft', 0, 0)");
               })
                 .wait());
  auto one = run(slot, 1000ms);
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_TRUE(one->has_migrations) << "a row whose texts do not read still counts";
}


// The start aborts the multipart uploads that a killed process left on a
// saved connection, and no other upload.
TEST_F(LoadJob, AbandonedUploadsOfSavedConnectionsAreAborted) {
  const test::S3Server& srv = test::moto();
  const std::string bucket = test::fresh_bucket(srv);
  auto p = profile("m", bucket);
  // The fixture's profile points at a closed port; this test needs a server that really holds the
  // uploads.
  p.endpoint = srv.endpoint;
  p.access_key_id = srv.access_key;
  p.secret_access_key = srv.secret_key;
  // Saved so that the load finds this connection and can reach the server with its keys.
  save({p});
  auto db = test::must(db::open(test::fresh_dir("db") / "metadata.sqlite", false));
  const auto client = test::client_for(srv, bucket);
  // Uses the saved profile's identity, so the upload's record can be matched to that connection.
  const objects::Namespace ns{client, profiles::storage_identity(p), {}, db};
  // One full part, enough for the write to start a multipart upload on the server.
  const std::string part(client.config().policy.part_size, 'u');
  // Returns the writer still open, so the upload stays unfinished until the test closes it.
  auto start = [&](const storage::StorageClient& c, const std::string& key) {
    auto w = test::await([&] { return c.open_write(key); });
    EXPECT_TRUE(w);
    EXPECT_TRUE(test::await([&] { return w->write(part); }));
    return std::move(*w);
  };
  // Both uploads go to the same bucket and differ only in the client: this one is recorded in the
  // database, the next is not.
  storage::ObjectWriter abandoned = start(objects::recording_uploads(ns), "abandoned.bin");
  storage::ObjectWriter theirs = start(client, "theirs.bin");
  // As a process that is gone would have left it.
  test::must(db.submit_write([](db::Connection& c) -> Result<std::int64_t> {
                 // Shifting the stored start time makes the record no longer match this running
                 // process. RETURNING gives a row only if a record was changed, so the step below
                 // fails with "no record" when nothing was recorded.
                 auto st = c.prepare("UPDATE multipart_uploads SET pid_started = pid_started + 1 RETURNING id");
                 if (!st) return std::unexpected(st.error());
                 auto row = st->step();
                 if (!row || !*row) return fail("no record");
                 return st->int64(0);
               })
                 .wait());

  db::OpenSlot slot;
  slot.set(db);
  ASSERT_TRUE(run(slot, 3000ms));
  // Counts the records still stored; a record goes away once its upload has been dealt with.
  auto records = [&] {
    return test::must(db.submit_read([](db::Connection& c) -> Result<std::int64_t> {
                          auto st = c.prepare("SELECT COUNT(*) FROM multipart_uploads");
                          if (!st) return std::unexpected(st.error());
                          (void)st->step();
                          return st->int64(0);
                        })
                          .wait());
  };
  // The load may answer before the uploads are aborted, so the test polls every 10 ms for at most
  // 30 seconds.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (records() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(records(), 0);
  // Closing would complete the upload, which the server refuses once it is aborted.
  EXPECT_FALSE(test::await([&] { return abandoned.close(); })) << "its upload was aborted";
  EXPECT_TRUE(test::await([&] { return theirs.close(); })) << "an upload without a record stays";
  // The whole part must be readable, so the other upload was finished and not merely left alone.
  EXPECT_EQ(test::read_object(client, "theirs.bin"), part);
}

// The start deletes a partial file that a killed run's download left, before
// the load answers, so no download of this run can meet it.
TEST_F(LoadJob, AbandonedPartialFilesAreDeletedBeforeTheLoadAnswers) {
  auto db = test::must(db::open(test::fresh_dir("db") / "metadata.sqlite", false));
  const std::filesystem::path partial = test::fresh_dir("downloads") / "a.bin.tavik-part";
  std::ofstream(partial) << "part";
  // The record is made from the path together with an open descriptor of the same file.
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const objects::Namespace ns{test::client_for(test::moto(), test::fresh_bucket(test::moto())), "n", {}, db};
  const auto id = test::await([&] { return transfer::remember_partial(ns, partial, fd, 4); });
  ::close(fd);
  // Checked only after the descriptor is closed, so a failure here does not leave it open.
  ASSERT_TRUE(id);
  // As a process that is gone would have left it.
  auto dead = db.submit_write([](db::Connection& c) {
                  // As with the uploads, a changed start time makes the record belong to a process
                  // that no longer runs.
                  return c.exec("UPDATE partial_downloads SET pid_started = pid_started + 1");
                })
                  .wait();
  ASSERT_TRUE(dead) << dead.error().full();
  db::OpenSlot slot;
  slot.set(db);
  ASSERT_TRUE(run(slot, 3000ms));
  // Checked at once and without polling, unlike the uploads: the file must be gone when the load
  // returns.
  EXPECT_FALSE(std::filesystem::exists(partial));
}

}  // namespace
}  // namespace orvo::jobs
