// The migration job store on a real database file, through the real reader
// and writer threads: the reads of a row and what they make of bad values,
// the job and object writes with their edge cases, the mends (fresh
// attempts on a retry, counters kept by addition, the copied version's
// size), the index and journal rows of a copy, and the "stopped" answers.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "migrate/jobs.h"
#include "migrate/load.h"
#include "migrate_fixture.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::migrate {
namespace {

using test::done;
using test::hand_row;
using test::kRates;
using test::ok;
using test::on_core;
using test::open_store;
using test::profile;
using test::row_dump;
using test::Store;

// Inserts a job with default options through the writer thread and returns its row id, which the
// other calls take. The insert time defaults to 100, so a test that passes its own times can start
// from a known stamp.
std::int64_t new_job(const Store& s, std::int64_t now = 100) {
  // The fields are filled by position and are nearly all strings, so two swapped values would
  // still compile. The source side comes before the target side, in the namespaces as in the
  // profiles.
  store::NewJob j{"src-ns",
                  "photos/",
                  "",
                  "",
                  "dst-ns",
                  "backup/",
                  profile_to_json(profile("src", "a")),
                  profile_to_json(profile("dst", "b")),
                  Options{}.to_json()};
  return done(db_jobs::migration_insert(s.db, std::move(j), now));
}

// An absent ETag or time stands for a listing that gave none. The upsert treats that differently
// from a value that differs, so the defaults are absent rather than empty or zero.
ListedObject listed(std::string key, std::uint64_t size, std::optional<std::string> etag = std::nullopt,
                    std::optional<std::int64_t> mtime = std::nullopt) {
  return {std::move(key), size, std::move(etag), mtime};
}

// The same seven numbers from two origins: the columns kept on the job row and a fresh count over
// its objects. Both readers fill the struct by position, so field order, select order and column
// numbers have to move together.
struct Counters {
  std::int64_t objects, bytes, copied_objects, copied_bytes, failed, skipped, verified;
  bool operator==(const Counters&) const = default;
};
// Lets a failed EXPECT_EQ print the numbers in the order of the fields instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Counters& n) {
  return o << n.objects << ' ' << n.bytes << ' ' << n.copied_objects << ' ' << n.copied_bytes << ' ' << n.failed << ' '
           << n.skipped << ' ' << n.verified;
}

// Reads what the store keeps on the job row, without counting anything, so a test can set it
// against recounted().
Counters stored_counters(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT objects, bytes, copied_objects, copied_bytes, failed_objects, skipped_objects, "
      "verified_objects FROM migrations WHERE id = ?1");
  st->bind(1, id);
  EXPECT_TRUE(*st->step());
  return {st->int64(0), st->int64(1), st->int64(2), st->int64(3), st->int64(4), st->int64(5), st->int64(6)};
}

// Derives the counters from the object rows alone. A verified object also counts as copied, so one
// verified row of 10 bytes gives 1 copied, 10 copied bytes and 1 verified.
Counters recounted(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT COUNT(*), TOTAL(size), TOTAL(state IN ('copied','verified')), "
      "TOTAL(CASE WHEN state IN ('copied','verified') THEN size END), TOTAL(state = 'failed'), "
      "TOTAL(state = 'skipped'), TOTAL(state = 'verified') FROM migration_objects WHERE job = ?1");
  st->bind(1, id);
  EXPECT_TRUE(*st->step());
  // TOTAL answers a real number, and 0.0 where SUM would give NULL for no rows, so these columns
  // are read as reals and cast. A double holds whole numbers exactly only up to 2^53, which is
  // ample for the small sizes compared here. COUNT stays an integer.
  auto n = [&](int k) { return static_cast<std::int64_t>(st->real(k)); };
  return {st->int64(0), n(1), n(2), n(3), n(4), n(5), n(6)};
}

// Reads on the test's own connection and decodes with store::object_from_row, so a whole row can
// be compared with a MigrationObject in one expectation.
MigrationObject object_row(db::Connection& c, std::int64_t id) {
  auto st = c.prepare(
      "SELECT id, key, size, source_etag, source_mtime, state, checksum, attempts, last_error "
      "FROM migration_objects WHERE id = ?1");
  st->bind(1, id);
  EXPECT_TRUE(*st->step());
  return ok(store::object_from_row(*st));
}

// The key is pasted into the SQL between single quotes, so it must not contain one itself.
std::int64_t object_id(db::Connection& c, std::int64_t job, const std::string& key) {
  return orvo::test::scalar(
      c, "SELECT id FROM migration_objects WHERE job = " + std::to_string(job) + " AND key = '" + key + "'");
}

// --- Reading rows ------------------------------------------------------------

TEST(MigrateStore, ReadTable) {
  Store s = open_store();
  // The values given to hand_row are SQL text, not plain strings: a string brings its own quotes,
  // while 5, NULL and x'00' stand bare to give the column another type.
  const std::string preview = "'" + Preview{}.to_json() + "'";
  // JSON has no NaN, so the cost is written as null. The reader does not take null for a number,
  // and the whole preview then loads as absent.
  const std::string nan_preview = "'" + [] {
    Preview p;
    p.egress_usd = std::numeric_limits<double>::quiet_NaN();
    return p.to_json();
  }() + "'";
  // One row written by hand and what a load makes of it. The map holds just the columns that
  // differ from the row hand_row writes by itself.
  struct Case {
    const char* name;
    std::map<std::string, std::string> row;
    const char* error;  // start of the load's error; null: it loads
    // Does nothing by default, so a case can ask merely that the row loads, as the one with an
    // extra field does.
    std::function<void(const Job&)> check = [](const Job&) {};
  };
  // The cases draw one line: a bad preview, source list, counter or state is replaced or kept and
  // the job still loads, while bad options, profiles or column types fail the load with an error
  // naming the place.
  const Case cases[] = {
      {"absent optional options take their defaults",
       {},
       nullptr,
       [](const Job& j) {
         // Concurrency is a required field, as the later case with options of {} shows, so this 2
         // is read from the row. The fields from copy_tags on are the ones that fall back to
         // defaults.
         EXPECT_EQ(j.options.concurrency, 2u);
         EXPECT_EQ(j.options.conflict, ConflictPolicy::stop);
         EXPECT_FALSE(j.options.copy_tags);
         EXPECT_EQ(j.options.storage_class, std::nullopt);
         EXPECT_FALSE(j.options.allow_retire);
         EXPECT_EQ(j.options.retention_secs, 0u);
         EXPECT_EQ(j.options.bandwidth_bps, std::nullopt);
         EXPECT_EQ(j.options.delta_interval_secs, std::nullopt);
         EXPECT_EQ(j.preview, std::nullopt);
         EXPECT_EQ(j.source_profile, profile("src", "a"));
         EXPECT_EQ(j.created_at, 10);
         EXPECT_EQ(j.updated_at, 20);
         EXPECT_FALSE(j.listed);
       }},
      {"options without rates",
       {{"options", R"('{"concurrency":2,"conflict":"stop","checksum":"crc32c"}')"}},
       "reading migration options: missing field `rates`"},
      {"an unknown conflict text",
       {{"options", R"('{"concurrency":2,"conflict":"never","checksum":"crc32c",)" + kRates + "}'"}},
       "reading migration options: unknown variant `never`"},
      {"an extra field",
       {{"options", R"('{"concurrency":2,"x":[{}],"conflict":"stop","checksum":"crc32c",)" + kRates + "}'"}},
       nullptr},
      {"a repeated field",
       {{"options", R"('{"concurrency":2,"concurrency":3,"conflict":"stop","checksum":"crc32c",)" + kRates + "}'"}},
       "reading migration options: duplicate field `concurrency`"},
      {"-1 for an unsigned field",
       {{"options", R"('{"concurrency":-1,"conflict":"stop","checksum":"crc32c",)" + kRates + "}'"}},
       "reading migration options: invalid value: integer `-1`, expected u64"},
      {"1.0 for an unsigned field",
       {{"options", R"('{"concurrency":1.0,"conflict":"stop","checksum":"crc32c",)" + kRates + "}'"}},
       "reading migration options: invalid type: floating point `1.0`"},
      {"2^64 for an unsigned field",
       {{"options", R"('{"concurrency":18446744073709551616,"conflict":"stop","checksum":"crc32c",)" + kRates + "}'"}},
       "reading migration options: invalid type: floating point `18446744073709551616`"},
      {"a preview that reads", {{"preview", preview}}, nullptr, [](const Job& j) { EXPECT_EQ(j.preview, Preview{}); }},
      {"an unreadable preview",
       {{"preview", R"('{"objects":1}')"}},
       nullptr,
       [](const Job& j) { EXPECT_EQ(j.preview, std::nullopt); }},
      {"a preview with a cost written null",
       {{"preview", nan_preview}},
       nullptr,
       [](const Job& j) { EXPECT_EQ(j.preview, std::nullopt); }},
      {"a preview column of another type",
       {{"preview", "5"}},
       nullptr,
       [](const Job& j) { EXPECT_EQ(j.preview, std::nullopt); }},
      {"items of white space",
       {{"source_items", "' \n\t '"}, {"source_base", "'photos/'"}},
       nullptr,
       [](const Job& j) {
         // Without items the base has no meaning, so the stored 'photos/' is dropped as well. The
         // next case does the same for JSON that is not an array.
         EXPECT_TRUE(j.source_items.empty());
         EXPECT_EQ(j.source_base, "");
       }},
      {"items that are not an array",
       {{"source_items", R"('{"a":1}')"}, {"source_base", "'photos/'"}},
       nullptr,
       [](const Job& j) {
         EXPECT_TRUE(j.source_items.empty());
         EXPECT_EQ(j.source_base, "");
       }},
      {"a base without a slash",
       {{"source_items", R"('["photos/a.txt"]')"}, {"source_base", "' /photos'"}},
       nullptr,
       [](const Job& j) {
         // The item is taken as it stands, but the base is brought into folder form: ' /photos'
         // loses its space and its leading slash and gains a closing one, giving 'photos/'.
         EXPECT_EQ(j.source_items, std::vector<std::string>{"photos/a.txt"});
         EXPECT_EQ(j.source_base, "photos/");
       }},
      {"negative counters and listed 2",
       {{"objects", "-5"}, {"bytes", "-5"}, {"copied_objects", "-1"}, {"verified_objects", "7"}, {"listed", "2"}},
       nullptr,
       [](const Job& j) {
         // These fields are unsigned, so a negative column is raised to 0. A plain cast of -5
         // would give 18446744073709551611 instead.
         EXPECT_EQ(j.objects, 0u);
         EXPECT_EQ(j.bytes, 0u);
         EXPECT_EQ(j.copied_objects, 0u);
         EXPECT_EQ(j.verified_objects, 7u);
         // Whatever is not zero counts as listed here, not just 1.
         EXPECT_TRUE(j.listed);
       }},
      {"an unknown state",
       {{"state", "'half-done'"}, {"started_at", "5"}, {"verified_at", "NULL"}},
       nullptr,
       [](const Job& j) {
         // The state is carried as text and not checked against a list, so a value no step writes
         // still loads and reaches the caller unchanged.
         EXPECT_EQ(j.state, "half-done");
         EXPECT_EQ(j.started_at, 5);
         EXPECT_EQ(j.verified_at, std::nullopt);
       }},
      {"an integer column holding text",
       {{"listed", "'x'"}},
       "invalid column type at index 8, name: listed: expected an integer"},
      {"a text column holding a blob",
       {{"source_prefix", "x'00'"}},
       "invalid column type at index 1, name: source_prefix: expected text"},
      {"a time holding text",
       {{"finished_at", "'soon'"}},
       "invalid column type at index 19, name: finished_at: expected an integer or null"},
      {"a source profile of {}", {{"source_profile", "'{}'"}}, "reading the source profile: missing field `name`"},
      {"a bad target profile", {{"target_profile", "'[]'"}}, "reading the target profile: invalid type"},
      {"options are reported before profiles",
       {{"options", "'{}'"}, {"source_profile", "'{}'"}, {"target_profile", "'{}'"}},
       "reading migration options: missing field `concurrency`"},
      {"the source profile before the target",
       {{"source_profile", "'{}'"}, {"target_profile", "'{}'"}},
       "reading the source profile"},
  };
  // The rows pile up in one store, which is harmless because each case loads by the id it has just
  // been given. The column errors carry an index in the load's select, so a column put in ahead of
  // others changes the expected texts.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = hand_row(s.c, c.row);
    // Taken before the load and compared after it, so that a load which substitutes a default, or
    // fails, is also seen to leave the stored row as it was.
    const std::string before = row_dump(s.c, id);
    auto loaded = db_jobs::migration_load(s.db, id).wait();
    if (c.error == nullptr) {
      ASSERT_TRUE(loaded) << loaded.error().full();
      EXPECT_EQ(loaded->id, id);
      c.check(*loaded);
    } else {
      ASSERT_FALSE(loaded);
      // Just the start is compared, since some cases give only the stable part of a longer
      // message, such as 'invalid type'.
      EXPECT_TRUE(loaded.error().full().starts_with(c.error)) << loaded.error().full();
    }
    EXPECT_EQ(row_dump(s.c, id), before);
  }
  // An id without a row is an error of its own, not an empty job. The loop adds far fewer than 999
  // rows, so this id stays free.
  auto missing = db_jobs::migration_load(s.db, 999).wait();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "migration 999 does not exist");
}

TEST(MigrateStore, JobList) {
  Store s = open_store();
  EXPECT_TRUE(done(db_jobs::migration_list(s.db)).empty());
  // The two names test the label rule. A name of spaces alone counts as missing and the label
  // falls back to the bucket, while ' a ' has something in it and is shown with its spaces, not
  // trimmed.
  const auto spaces = profile("   ", "bucket-label");
  const auto padded = profile(" a ", "b");
  // The profile {} makes a load of this job fail, as the table above shows. The list has to get
  // past it, so that one unreadable profile does not hide the other jobs.
  const std::int64_t first = hand_row(s.c, {{"source_profile", "'{}'"}, {"objects", "-5"}, {"state", "'odd'"}});
  const std::int64_t second = hand_row(s.c, {{"source_profile", "'" + profile_to_json(spaces) + "'"},
                                             {"target_profile", "'" + profile_to_json(padded) + "'"},
                                             {"copied_bytes", "9"},
                                             {"updated_at", "77"}});
  auto list = done(db_jobs::migration_list(s.db));
  ASSERT_EQ(list.size(), 2u);
  // The job added last comes first.
  EXPECT_EQ(list[0].id, second);
  EXPECT_EQ(list[0].source_label, "bucket-label");
  EXPECT_EQ(list[0].target_label, " a ");
  EXPECT_EQ(list[0].copied_bytes, 9u);
  EXPECT_EQ(list[0].updated_at, 77);
  EXPECT_EQ(list[1].id, first);
  // The unreadable profile costs the job just its label. The target profile of the same row is
  // read separately and still gives 'dst'.
  EXPECT_EQ(list[1].source_label, "");
  EXPECT_EQ(list[1].target_label, "dst");
  EXPECT_EQ(list[1].state, "odd");
  // The stored -5 is raised to 0, as in a load.
  EXPECT_EQ(list[1].objects, 0u);
  EXPECT_EQ(list[1].source_prefix, "photos/");
  EXPECT_EQ(list[1].target_prefix, "backup/");

  // The async read is the same list.
  auto async = on_core([db = s.db]() { return list_jobs(db); });
  EXPECT_EQ(ok(std::move(async)), list);

  // A column of the wrong type is not passed over like a bad profile: this one row makes the whole
  // list fail, although the two jobs before it are readable.
  hand_row(s.c, {{"updated_at", "'late'"}});
  auto broken = db_jobs::migration_list(s.db).wait();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full(), "invalid column type at index 11, name: updated_at: expected an integer");
}

// --- Job rows ----------------------------------------------------------------

TEST(MigrateStore, JobWrites) {
  Store s = open_store();
  // Each write below gets its own time, rising from 100, so a stamp read back tells which call set
  // it.
  const std::int64_t id = new_job(s, 100);
  Job job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "draft");
  EXPECT_EQ(job.created_at, 100);
  EXPECT_EQ(job.updated_at, 100);
  EXPECT_EQ(job.options, Options{});
  EXPECT_EQ(job.source_namespace, "src-ns");
  EXPECT_EQ(job.target_prefix, "backup/");
  // An absent preview is a real NULL in the column. An unreadable text would load as absent too,
  // so the load alone could not tell the two apart.
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT preview IS NULL FROM migrations"), 1);

  Options changed;
  changed.concurrency = 12;
  // The options are replaced as a whole, and updated_at moves to the time passed in.
  done(db_jobs::migration_save_options(s.db, id, changed.to_json(), 101));
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.options, changed);
  EXPECT_EQ(job.updated_at, 101);

  Preview p;
  p.objects = 9;
  // The first preview moves the job from draft to previewed. A later one, once the job has run,
  // replaces the preview but not the state.
  done(db_jobs::migration_save_preview(s.db, id, p.to_json(), 102));
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "previewed");
  EXPECT_EQ(job.preview, p);

  done(db_jobs::migration_mark_job_running(s.db, id, 103));
  done(db_jobs::migration_finish_job(s.db, id, "copied", 104));
  done(db_jobs::migration_mark_job_running(s.db, id, 105));  // a second run keeps the first start
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "running");
  EXPECT_EQ(job.started_at, 103);
  // The second run leaves the finish time of the first in place, so a finished_at does not mean
  // that the job is at rest. The state tells that.
  EXPECT_EQ(job.finished_at, 104);
  EXPECT_EQ(job.updated_at, 105);

  done(db_jobs::migration_finish_job(s.db, id, "copied", 106));
  p.objects = 10;
  done(db_jobs::migration_save_preview(s.db, id, p.to_json(), 107));  // a preview of a run job keeps its state
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "copied");
  EXPECT_EQ(job.preview->objects, 10u);

  done(db_jobs::migration_mark_verifying(s.db, id, 108));
  EXPECT_EQ(done(db_jobs::migration_load(s.db, id)).state, "verifying");
  // Finishing as 'verified' stamps two columns, finished_at and verified_at. Finishing as 'copied'
  // or 'verify_failed' has no say over verified_at.
  done(db_jobs::migration_finish_job(s.db, id, "verified", 109));
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.verified_at, 109);
  EXPECT_EQ(job.finished_at, 109);
  done(db_jobs::migration_finish_job(s.db, id, "verify_failed", 110));
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "verify_failed");
  EXPECT_EQ(job.finished_at, 110);
  // The failed check at 110 moves finished_at but not verified_at, which keeps the time of the
  // last check that passed, 109.
  EXPECT_EQ(job.verified_at, 109);

  done(db_jobs::migration_mark_retiring(s.db, id, 111));
  EXPECT_EQ(done(db_jobs::migration_load(s.db, id)).state, "retiring");
  // Retiring ends the job as well, so finished_at moves on to 112 while the time of the
  // verification stays.
  done(db_jobs::migration_mark_retired(s.db, id, 112));
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "retired");
  EXPECT_EQ(job.finished_at, 112);
  EXPECT_EQ(job.verified_at, 109);

  // write_final_state: the end state at the current time, the outcome handed back.
  auto outcome = on_core([db = s.db, id]() { return write_final_state(db, id, "paused", 1); });
  // The 1 is the outcome passed in as the last argument. Its return shows that the write
  // succeeded, as a failed write gives back its error instead.
  EXPECT_EQ(ok(std::move(outcome)), 1);
  job = done(db_jobs::migration_load(s.db, id));
  EXPECT_EQ(job.state, "paused");
  // The time comes from the clock here and not from the test, so it can only be held against a
  // lower bound.
  EXPECT_GT(*job.finished_at, 1'700'000'000);

  // An update of a job that does not exist changes nothing and is no error.
  const std::string before = row_dump(s.c, id);
  done(db_jobs::migration_finish_job(s.db, 999, "copied", 1));
  done(db_jobs::migration_mark_job_running(s.db, 999, 1));
  EXPECT_EQ(row_dump(s.c, id), before);
}

// --- Object rows -------------------------------------------------------------

TEST(MigrateStore, InsertAndUpsertObjects) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  // The first listing: a batch whose second half repeats keys already there.
  done(db_jobs::migration_add_objects(s.db, id, {listed("photos/a", 1), listed("photos/b", 2, "e")}, 5));
  const std::int64_t b = object_id(s.c, id, "photos/b");
  // Gives the row a history, failed after 3 attempts with a message, which the repeated insert
  // below must not wipe out.
  done(db_jobs::migration_mark_copy_failed(s.db, b, 3, "boom"));
  // Calls the insert directly on the writer thread, because its own count of new rows and bytes is
  // what is checked here.
  auto inserted =
      ok(s.db.submit_write([id](db::Connection& c) {
               const ListedObject batch[] = {listed("photos/b", 99), listed("photos/c", 3),
                                             listed("photos/huge", std::numeric_limits<std::uint64_t>::max())};
               return store::insert_objects(c, id, batch);
             })
             .wait());
  // Two, not three: 'photos/b' is there already and is passed over, so its new size of 99 counts
  // nowhere.
  EXPECT_EQ(inserted.objects, 2u);
  // SQLite integers are signed, so the huge size is held at the largest int64 value. Adding the 3
  // bytes of 'photos/c' would overflow, and the sum stops at the same limit.
  EXPECT_EQ(inserted.bytes, std::numeric_limits<std::int64_t>::max());  // saturating
  // The existing row is untouched: size 2 and not 99, the same ETag, still failed with its
  // attempts and message.
  EXPECT_EQ(object_row(s.c, b),
            (MigrationObject{b, "photos/b", 2, "e", std::nullopt, "failed", std::nullopt, 3, "boom"}));
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT size FROM migration_objects WHERE key = 'photos/huge'"),
            std::numeric_limits<std::int64_t>::max());

  // Re-listing: what counts as a change, whatever the row's state.
  const std::int64_t a = object_id(s.c, id, "photos/a");
  // One listed object and whether the upsert reports it as marked, meaning that its row was added
  // or put back to pending.
  struct Case {
    const char* name;
    ListedObject object;
    bool marked;
  };
  // Verified and with a checksum, so the cases can show both that an unchanged row stays verified
  // and what becomes of the checksum once the row changes.
  done(db_jobs::migration_mark_verified(s.db, a, "crc32c:AAAAAA=="));
  // The order matters, as each case starts from what the one before it stored. For 'photos/b' the
  // ETag goes from e to f, then the time from none to 50 to 51. A new ETag over none is no change,
  // but a new time over none is.
  const Case cases[] = {
      {"a listed ETag where none is stored", listed("photos/a", 1, "new"), false},
      {"verified and unchanged stays verified", listed("photos/a", 1), false},
      {"failed and unchanged stays failed", listed("photos/b", 2, "e"), false},
      {"another ETag", listed("photos/b", 2, "f"), true},
      {"a listed time where none is stored", listed("photos/b", 2, "f", 50), true},
      {"no listed time is no difference", listed("photos/b", 2, "f"), false},
      {"another time", listed("photos/b", 2, "f", 51), true},
      {"another size", listed("photos/a", 7), true},
      {"a new key", listed("photos/d", 4, "x", 9), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(done(db_jobs::migration_upsert_object(s.db, id, c.object)), c.marked);
  }
  // The size of 7 puts the verified row back to pending, yet the checksum stays. On a pending row
  // it therefore belongs to the earlier version, not to the object as now listed.
  EXPECT_EQ(object_row(s.c, a), (MigrationObject{a, "photos/a", 7, std::nullopt, std::nullopt, "pending",
                                                 "crc32c:AAAAAA==", 0, std::nullopt}));
  // The change gave the failed row a fresh start: 3 attempts and 'boom' have become 0 and no
  // error, with the last listed ETag and time.
  EXPECT_EQ(object_row(s.c, b), (MigrationObject{b, "photos/b", 2, "f", 51, "pending", std::nullopt, 0, std::nullopt}));
  const std::int64_t d = object_id(s.c, id, "photos/d");
  EXPECT_EQ(object_row(s.c, d), (MigrationObject{d, "photos/d", 4, "x", 9, "pending", std::nullopt, 0, std::nullopt}));
}

// A batch is not all or nothing: a caller that gets an error back must expect some of its rows to
// be stored.
TEST(MigrateStore, AFailingRowKeepsTheRowsBeforeIt) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  // ABORT undoes the one failing statement but leaves the transaction open, so the rows inserted
  // earlier in the batch can still be committed.
  ok(
      s.c.exec("CREATE TRIGGER refuse BEFORE INSERT ON migration_objects WHEN NEW.key = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r =
      db_jobs::migration_add_objects(s.db, id, {listed("a", 1), listed("b", 2), listed("bad", 3), listed("c", 4)}, 9)
          .wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "refused");
  // 'a' and 'b' came before the refused row and stay. 'c' came after it and was not tried.
  EXPECT_EQ(orvo::test::text(s.c, "SELECT group_concat(key, ',') FROM migration_objects"), "a,b");
  // The counters were not touched: the batch failed.
  EXPECT_EQ(stored_counters(s.c, id).objects, 0);
}

TEST(MigrateStore, ListingBatchesKeepCountersByAddition) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  std::vector<ListedObject> batch;
  on_core([db = s.db, id, &batch]() -> boost::asio::awaitable<Result<void>> {
    // An empty batch sends nothing, not even to a database that is gone.
    std::vector<ListedObject> none;
    // A database made this way has no threads behind it. With even one row in the batch the same
    // call answers that the writer has stopped, so success here proves that nothing was sent.
    const db::Database gone;
    auto sent = add_listed_objects(gone, id, none);
    Result<void> r = co_await std::move(sent);
    EXPECT_TRUE(r);
    co_return Result<void>();
  });
  // Round r lists the keys from r * 20 to r * 20 + 29: 0 to 29, then 20 to 49, up to 80 to 109.
  // From the second round on, the first ten keys are already stored and must not be counted again.
  for (int round = 0; round < 5; ++round) {
    for (int k = 0; k < 30; ++k) {
      // Every other round repeats half of the previous one's keys.
      const int n = round * 20 + k;
      // The size depends on the key's number, so a repeated key comes back with the size it had,
      // and a wrong row in the sum would show in the byte count.
      batch.push_back(listed("k" + std::to_string(n), static_cast<std::uint64_t>(n) * 3 + 1));
    }
    // The batch goes in by reference. The call takes its rows and leaves the vector empty, ready
    // to be filled for the next round.
    auto r = on_core([db = s.db, id, &batch]() { return add_listed_objects(db, id, batch); });
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(batch.empty());
    // Checked after each round and not just at the end, so the first batch whose additions drift
    // from the true count is the one that is reported.
    EXPECT_EQ(stored_counters(s.c, id), recounted(s.c, id)) << "round " << round;
  }
  // Five rounds each bring 20 keys that the next one does not start with, and the last ten of the
  // final round make 110.
  EXPECT_EQ(stored_counters(s.c, id).objects, 110);
  // Counts the pending rows of the job. Nothing has been copied yet, so that is all of them.
  EXPECT_EQ(done(db_jobs::migration_count_state(s.db, id)), 110u);
  // mark_listed recounts first: a recount that fails (the sizes' sum
  // overflows) leaves listed 0.
  done(db_jobs::migration_add_objects(s.db, id, {listed("max1", UINT64_MAX), listed("max2", UINT64_MAX)}, 9));
  // Each of the two sizes is stored as the largest int64 value, so adding them cannot fit. The job
  // must not pass for fully listed while its counters are unknown.
  EXPECT_FALSE(db_jobs::migration_mark_listed(s.db, id, 10).wait());
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT listed FROM migrations"), 0);
  // With the two rows gone the recount fits again, and the same call goes through.
  ok(s.c.exec("DELETE FROM migration_objects WHERE key LIKE 'max%'"));
  done(db_jobs::migration_mark_listed(s.db, id, 11));
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT listed FROM migrations"), 1);
  // The delete went straight to the table, past the calls that keep the counters. It is the
  // recount inside mark_listed that brings them back in line with the rows.
  EXPECT_EQ(stored_counters(s.c, id), recounted(s.c, id));
}

TEST(MigrateStore, PendingRowsPagingAndCounters) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  // A job without objects: its sums have no rows to work on, and the counters must still come out
  // as zeros and not as NULL.
  const std::int64_t empty_job = new_job(s);
  done(db_jobs::migration_counters(s.db, empty_job, 50));
  EXPECT_EQ(stored_counters(s.c, empty_job), (Counters{0, 0, 0, 0, 0, 0, 0}));

  std::vector<ListedObject> many;
  // Numbering from 1000 gives all keys the same length, and one batch gives them ids in a row. The
  // in-flight list below counts on that when it adds k to the first id.
  for (int k = 0; k < 450; ++k) many.push_back(listed("o" + std::to_string(1000 + k), 1));
  done(db_jobs::migration_add_objects(s.db, id, std::move(many), 1));
  const std::int64_t first = object_id(s.c, id, "o1000");

  // The search looks at a bounded number of pending rows, lowest id first. With the first 64 all
  // in flight it finds nothing, although 386 more are waiting; with 63 it finds the 64th, first +
  // 63. An empty answer therefore means 'no more work' only when fewer than 64 are in flight.
  std::vector<std::int64_t> in_flight;
  for (int k = 0; k < 64; ++k) in_flight.push_back(first + k);
  EXPECT_EQ(done(db_jobs::migration_next_pending(s.db, id, in_flight)), std::nullopt);  // the 65th is not looked at
  in_flight.pop_back();
  EXPECT_EQ(done(db_jobs::migration_next_pending(s.db, id, in_flight))->id, first + 63);
  EXPECT_EQ(done(db_jobs::migration_next_pending(s.db, id, {}))->key, "o1000");
  EXPECT_EQ(done(db_jobs::migration_next_pending(s.db, empty_job, {})), std::nullopt);

  // The cursor is the last id seen, and a page holds the rows after it. Starting at 0 takes in the
  // first row, and 450 rows come as 200, 200 and 50.
  std::vector<std::size_t> pages;
  std::int64_t cursor = 0;
  for (;;) {
    auto page = done(db_jobs::migration_objects_after(s.db, id, cursor));
    if (page.empty()) break;
    pages.push_back(page.size());
    cursor = page.back().id;
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{200, 200, 50}));
  // A cursor beyond the last row is no error. It gives an empty page, just like one that stands
  // exactly on the last row.
  EXPECT_TRUE(done(db_jobs::migration_objects_after(s.db, id, cursor + 1000)).empty());
  EXPECT_TRUE(done(db_jobs::migration_objects_after(s.db, id, cursor)).empty());

  // Pages follow ids across every state, those no step writes included,
  // and leave out the other jobs' rows.
  ok(
      s.c.exec("UPDATE migration_objects SET state = CASE id % 9 WHEN 0 THEN 'copied' WHEN 1 THEN 'verified' "
               "WHEN 2 THEN 'failed' WHEN 3 THEN 'skipped' WHEN 4 THEN 'a' WHEN 5 THEN 'half' WHEN 6 THEN 'zz' "
               "WHEN 7 THEN '' ELSE state END"));
  // The other job's row gets its id between the old rows of this job and 'late', so a page that
  // went by id alone would pick it up.
  done(db_jobs::migration_add_objects(s.db, empty_job, {listed("other", 1)}, 1));
  done(db_jobs::migration_add_objects(s.db, id, {listed("late", 1)}, 1));
  std::vector<std::int64_t> paged;
  std::vector<std::string> states;
  for (cursor = 0;;) {
    auto page = done(db_jobs::migration_objects_after(s.db, id, cursor));
    if (page.empty()) break;
    for (const auto& o : page) {
      paged.push_back(o.id);
      states.push_back(o.state);
    }
    cursor = page.back().id;
  }
  // The expected ids come from a plain query over the job in id order, so a row left out, doubled
  // or out of order would show.
  std::vector<std::int64_t> all;
  auto st = s.c.prepare("SELECT id FROM migration_objects WHERE job = ?1 ORDER BY id");
  st->bind(1, id);
  while (*st->step()) all.push_back(st->int64(0));
  EXPECT_EQ(paged, all);
  EXPECT_EQ(paged.size(), 451u);
  // States that no step writes have to appear too. Paging that went through a list of known states
  // would lose these rows silently.
  EXPECT_NE(std::find(states.begin(), states.end(), "zz"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), ""), states.end());

  // A job whose rows lie far apart among another job's.
  const std::int64_t sparse = new_job(s);
  std::vector<std::int64_t> expected;
  // Each block puts 1100 rows of another job behind 100 of this one, so the ids wanted lie in
  // three short runs with long gaps between them.
  for (int block = 0; block < 3; ++block) {
    std::vector<ListedObject> mine, theirs;
    for (int k = 0; k < 100; ++k) mine.push_back(listed(fmt::format("s{}-{}", block, k), 1));
    for (int k = 0; k < 1100; ++k) theirs.push_back(listed(fmt::format("t{}-{}", block, k), 1));
    done(db_jobs::migration_add_objects(s.db, sparse, std::move(mine), 1));
    done(db_jobs::migration_add_objects(s.db, empty_job, std::move(theirs), 1));
  }
  // Mixes two states within the middle run, so the pages must keep id order across states as well
  // as across the gaps.
  ok(s.c.exec("UPDATE migration_objects SET state = 'verified' WHERE key LIKE 's1-%' AND rowid % 2 = 0"));
  st = s.c.prepare("SELECT id FROM migration_objects WHERE job = ?1 ORDER BY id");
  st->bind(1, sparse);
  while (*st->step()) expected.push_back(st->int64(0));
  paged.clear();
  pages.clear();
  for (cursor = 0;;) {
    auto page = done(db_jobs::migration_objects_after(s.db, sparse, cursor));
    if (page.empty()) break;
    pages.push_back(page.size());
    for (const auto& o : page) paged.push_back(o.id);
    cursor = page.back().id;
  }
  EXPECT_EQ(paged, expected);
  // A page is filled with 200 rows of the job itself, here the first two runs, however many
  // foreign rows lie between. The loops above stop at an empty page, so one left empty by a gap
  // would end them early.
  EXPECT_EQ(pages, (std::vector<std::size_t>{200, 100}));

  // 2 verified of 10 bytes and 1 copied of 5: copied 3 and 25, verified 2.
  const std::int64_t job = new_job(s);
  done(db_jobs::migration_add_objects(
      s.db, job, {listed("v1", 10), listed("v2", 10), listed("c", 5), listed("f", 7), listed("s", 8), listed("p", 9)},
      1));
  for (const char* k : {"v1", "v2"}) done(db_jobs::migration_mark_verified(s.db, object_id(s.c, job, k), std::nullopt));
  done(db_jobs::migration_record_copied(s.db, {object_id(s.c, job, "c"), 1, std::nullopt, 5, std::nullopt, std::nullopt,
                                               "dst-ns", "backup/c", std::nullopt}));
  done(db_jobs::migration_mark_failed_once(s.db, object_id(s.c, job, "f"), "含反斜杠"));
  done(db_jobs::migration_skip_object(s.db, object_id(s.c, job, "s")));
  done(db_jobs::migration_counters(s.db, job, 60));
  // Six objects with 10 + 10 + 5 + 7 + 8 + 9 = 49 bytes. The copied numbers take in the verified
  // rows, 3 objects and 10 + 10 + 5 = 25 bytes; then one failed, one skipped and two verified.
  EXPECT_EQ(stored_counters(s.c, job), (Counters{6, 49, 3, 25, 1, 1, 2}));
  EXPECT_EQ(done(db_jobs::migration_load(s.db, job)).updated_at, 60);
  // Just 'p' is still pending; the other five have an outcome.
  EXPECT_EQ(done(db_jobs::migration_count_state(s.db, job)), 1u);
}

TEST(MigrateStore, ObjectOutcomes) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  done(db_jobs::migration_add_objects(
      s.db, id, {listed("a", 1, "e1", 10), listed("b", 2), listed("c", 3), listed("d", 4), listed("e", 5)}, 1));
  const std::int64_t a = object_id(s.c, id, "a"), b = object_id(s.c, id, "b"), c = object_id(s.c, id, "c"),
                     d = object_id(s.c, id, "d"), e = object_id(s.c, id, "e");

  // The caller passes neither a message nor a count: the text and the one attempt are set by the
  // call itself.
  done(db_jobs::migration_object_rejected(s.db, a));
  EXPECT_EQ(object_row(s.c, a).last_error, "键不在前缀内");
  EXPECT_EQ(object_row(s.c, a).attempts, 1);
  // Here the attempts come from the caller while the text is again fixed.
  done(db_jobs::migration_mark_conflict(s.db, b, 4));
  EXPECT_EQ(object_row(s.c, b).last_error, "冲突：目标已存在");
  EXPECT_EQ(object_row(s.c, b).attempts, 4);
  // A failed row has been tried at least once, so 0 is stored as 1. The -3 below ends at 1 in the
  // same way.
  done(db_jobs::migration_mark_object_failed(s.db, c, 0, "x"));
  EXPECT_EQ(object_row(s.c, c).attempts, 1);
  done(db_jobs::migration_mark_object_failed(s.db, c, -3, "x"));
  EXPECT_EQ(object_row(s.c, c).attempts, 1);
  done(db_jobs::migration_mark_copy_failed(s.db, d, 5, "网络错误"));
  EXPECT_EQ(object_row(s.c, d),
            (MigrationObject{d, "d", 4, std::nullopt, std::nullopt, "failed", std::nullopt, 5, "网络错误"}));

  // A retry puts the failed rows back with fresh attempts.
  done(db_jobs::migration_refresh_counters(s.db, id, 70));
  // The refresh does more than recount: it also moves the job, a draft until now, to paused.
  EXPECT_EQ(done(db_jobs::migration_load(s.db, id)).state, "paused");
  // The four are a, b, c and d. 'e' is still pending, so it is neither counted nor changed.
  EXPECT_EQ(done(db_jobs::migration_retry_failed(s.db, id)), 4u);
  EXPECT_EQ(object_row(s.c, d),
            (MigrationObject{d, "d", 4, std::nullopt, std::nullopt, "pending", std::nullopt, 0, std::nullopt}));
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT MAX(attempts) FROM migration_objects"), 0);
  // With no failed rows left a second retry changes nothing, and says so with 0 rather than an
  // error.
  EXPECT_EQ(done(db_jobs::migration_retry_failed(s.db, id)), 0u);

  // A copy records the version it copied: its size, ETag and time.
  done(db_jobs::migration_record_copied(s.db, {a, 2, "crc32c:Nks/tw==", 3, "e2", 20, "dst-ns", "backup/a", 30}));
  // The row was listed with size 1, ETag e1 and time 10. If the source changed between listing and
  // copy, the row now describes what was really copied.
  EXPECT_EQ(object_row(s.c, a), (MigrationObject{a, "a", 3, "e2", 20, "copied", "crc32c:Nks/tw==", 2, std::nullopt}));
  // No ETag or time given keeps the stored ones.
  done(db_jobs::migration_record_copied(
      s.db, {a, 3, std::nullopt, 4, std::nullopt, std::nullopt, "dst-ns", "backup/a", std::nullopt}));
  // An absent value does not mean the same in each field: the ETag and time stay as stored, but
  // the checksum is cleared, since the old one belonged to the copy before this one.
  EXPECT_EQ(object_row(s.c, a), (MigrationObject{a, "a", 4, "e2", 20, "copied", std::nullopt, 3, std::nullopt}));
  // Listed again unchanged, the copied row stays copied.
  EXPECT_FALSE(done(db_jobs::migration_upsert_object(s.db, id, listed("a", 4, "e2", 20))));

  done(db_jobs::migration_mark_verified(s.db, a, std::nullopt));  // keeps no checksum
  done(db_jobs::migration_mark_verified(s.db, e, "sha256:x"));
  done(db_jobs::migration_mark_verified(s.db, e, std::nullopt));  // keeps the stored one
  EXPECT_EQ(object_row(s.c, e).checksum, "sha256:x");
  // Unlike the calls above, this one leaves the attempts alone, here at 0, and keeps the stored
  // checksum beside the new error.
  done(db_jobs::migration_object_failed(s.db, e, "校验和不一致"));
  EXPECT_EQ(object_row(s.c, e),
            (MigrationObject{e, "e", 5, std::nullopt, std::nullopt, "failed", "sha256:x", 0, "校验和不一致"}));
}

// Recording a copy touches more than the object's own row: the target's index, the journal of
// changes and the name index have to follow, and a later removal has to undo the index part.
TEST(MigrateStore, ACopyIsIndexedAndJournalled) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  done(db_jobs::migration_add_objects(s.db, id, {listed("photos/x.jpg", 6), listed("photos/sub/", 0)}, 1));
  const std::string target = "https://s3.example.com\n\nb\n";
  // The namespace is made before the copies because the spy needs its id.
  const std::int64_t ns = ok(orvo::store::namespace_id(s.c, target));
  // Set up ahead of the copies so that it receives the name batches they send.
  orvo::test::NameSpy spy(ns);
  done(db_jobs::migration_record_copied(
      s.db, {object_id(s.c, id, "photos/x.jpg"), 1, std::nullopt, 6, std::nullopt, 40, target, "backup/x.jpg", 40}));
  done(db_jobs::migration_record_copied(s.db, {object_id(s.c, id, "photos/sub/"), 1, std::nullopt, 0, std::nullopt,
                                               std::nullopt, target, "backup/sub/", std::nullopt}));

  auto file = ok(orvo::store::find_object(s.c, ns, "backup/x.jpg"));
  ASSERT_TRUE(file);
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT size FROM objects WHERE id = " + std::to_string(file->id)), 6);
  EXPECT_EQ(orvo::test::scalar(s.c, "SELECT modified FROM objects WHERE id = " + std::to_string(file->id)), 40);
  // The key ends in a slash, so the copy is indexed as a folder with its own row and is looked up
  // as one.
  EXPECT_TRUE(ok(orvo::store::dir_id(s.c, ns, "backup/sub/")));
  EXPECT_EQ(orvo::test::text(
                s.c, "SELECT group_concat(path || ':' || kind, ',') FROM changes WHERE ns = " + std::to_string(ns)),
            "backup/x.jpg:write,backup/sub/:write");
  // The additions may be spread over several batches, so all of them are searched. The name index
  // takes the last part of the path, 'x.jpg', not the full key.
  bool named = false;
  for (const auto& batch : spy.batches()) {
    for (const auto& added : batch.added) named = named || added.name == "x.jpg";
  }
  EXPECT_TRUE(named) << "the name index did not get the copy";

  // The retirement removes source paths from their namespace, journalled.
  const std::string source = "src-key";
  // The flag beside each key says whether it is a folder. It has to match how the entry was
  // indexed.
  done(db_jobs::delete_entries_by_key(s.db, target, {{"backup/x.jpg", false}, {"backup/sub/", true}}));
  EXPECT_FALSE(ok(orvo::store::find_object(s.c, ns, "backup/x.jpg")));
  EXPECT_EQ(
      orvo::test::scalar(s.c, "SELECT COUNT(*) FROM changes WHERE kind = 'delete' AND ns = " + std::to_string(ns)), 2);
  // Removing a key that was never indexed, from a namespace not seen before, is no error.
  done(db_jobs::delete_entries_by_key(s.db, source, {{"gone", false}}));  // a namespace made on the way
  EXPECT_TRUE(ok(store::find_namespace_id(s.c, source)));
  // The find call only looks and does not create, unlike namespace_id, so it can show whether the
  // removal above made the namespace.
  EXPECT_FALSE(ok(store::find_namespace_id(s.c, "never-seen")));
}

// A namespace's index as text: each folder with its totals, each entry with
// its size and time, the namespace's stamps, then the journal in order.
std::string index_rows(db::Connection& c, const std::string& identity) {
  // This lookup creates a namespace that does not exist yet, so a mistyped identity gives an
  // almost empty text and not an error.
  const std::string ns = std::to_string(ok(orvo::store::namespace_id(c, identity)));
  // Each select names its one column r, to be joined with spaces. group_concat gives NULL for no
  // rows, which the coalesce turns into an empty part so that the whole text keeps its four
  // sections.
  const auto rows = [&](const std::string& select) {
    return orvo::test::text(c, "SELECT coalesce(group_concat(r, ' '), '') FROM (" + select + ")");
  };
  const std::string folders =
      "SELECT path || '=' || bytes || '/' || files || '/' || folders AS r FROM dirs WHERE ns = " + ns +
      " ORDER BY path";
  // Joining text with NULL gives NULL, and group_concat would then leave the entry out without a
  // trace. An absent time is therefore written as 'none'. The slash marks folders.
  const std::string entries =
      "SELECT d.path || o.name || iif(o.is_dir, '/', '') || '=' || o.size || '@' || coalesce(o.modified, 'none') AS r "
      "FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = " +
      ns + " ORDER BY d.path, o.name, o.is_dir";
  const std::string stamps =
      "SELECT gen || ',' || totals_stamp || ',' || coalesce(indexed_at, 'none') AS r FROM namespaces WHERE id = " + ns;
  // Ids rise in the order of writing, so sorting by them shows the order in which the changes were
  // journalled.
  const std::string journal = "SELECT path || ':' || kind AS r FROM changes WHERE ns = " + ns + " ORDER BY id";
  return rows(folders) + " | " + rows(entries) + " | " + rows(stamps) + " | " + rows(journal);
}

TEST(MigrateStore, TheIndexRowsOfACopyAndARetirementAreTheOnesWrittenAlways) {
  Store s = open_store();
  const std::int64_t id = new_job(s);
  done(db_jobs::migration_add_objects(s.db, id, {listed("photos/a/x.jpg", 6), listed("photos/sub/", 0)}, 1));
  const std::string source = "src-ns";
  const std::int64_t src = ok(orvo::store::namespace_id(s.c, source));
  // The source starts with two files and, from the next line, an empty folder 'c/' inside 'a/', so
  // the removal meets a folder that still has content and one that becomes empty on the way.
  ok(orvo::store::upsert_entry(s.c, src, {{"photos/a/x.jpg", 6, 10}, {"photos/b.txt", 3, 11}}, 1));
  ok(orvo::store::upsert_entries(s.c, src, "photos/a/c/", 1));
  const std::string target = "dst-ns";
  const std::int64_t x = object_id(s.c, id, "photos/a/x.jpg");

  done(db_jobs::migration_record_copied(s.db, {x, 1, std::nullopt, 6, std::nullopt, 40, target, "backup/a/x.jpg", 40}));
  done(db_jobs::migration_record_copied(s.db, {object_id(s.c, id, "photos/sub/"), 1, std::nullopt, 0, std::nullopt,
                                               std::nullopt, target, "backup/sub/", std::nullopt}));
  // A second copy of one key (a rerun) changes its row, not the totals.
  done(db_jobs::migration_record_copied(s.db, {x, 2, std::nullopt, 6, std::nullopt, 41, target, "backup/a/x.jpg", 41}));
  // Folder totals are bytes/files/folders and take in the whole tree: the root holds 6 bytes, 1
  // file and 3 folders. Copying x.jpg twice moves its time to 41 and adds a third journal row, but
  // the totals still count it once.
  EXPECT_EQ(index_rows(s.c, target),
            "=6/1/3 backup/=6/1/2 backup/a/=6/1/0 backup/sub/=0/0/0 | backup/=0@none backup/a/=0@none "
            "backup/sub/=0@none backup/a/x.jpg=6@41 | 0,4,none | backup/a/x.jpg:write backup/sub/:write "
            "backup/a/x.jpg:write");

  // "photos/" still holds b.txt; "a/" is empty once its file and "c/" go.
  done(db_jobs::retirement_index_removal(s.db, source, {"photos/a/x.jpg"}, {"photos/", "photos/a/c/", "photos/a/"}));
  // Of the 9 bytes, the 3 of b.txt are left. 'photos/' was on the list but still had a file, so it
  // stays and gets no delete row in the journal.
  EXPECT_EQ(index_rows(s.c, source),
            "=3/1/1 photos/=3/1/0 | photos/=0@none photos/b.txt=3@11 | 0,8,none | photos/a/x.jpg:delete "
            "photos/a/c/:delete photos/a/:delete");
}

// Without its threads the store must answer at once with an error that says which thread is
// missing. Reads name the reader, writes the writer.
TEST(MigrateStore, GoneThreadsAnswerStopped) {
  const db::Database gone;
  struct Case {
    const char* name;
    Result<void> r;
    const char* text;
  };
  // The calls return different types. This drops the value and keeps the error, so that they all
  // fit in one table.
  auto read = [](auto r) { return r ? Result<void>() : Result<void>(std::unexpected(r.error())); };
  // The batch needs a row in it, as an empty one is not sent at all and would report success.
  std::vector<ListedObject> batch = {listed("a", 1)};
  // The calls run while the table is being built, and the loop below just looks at their results.
  // The record handed to the copy can be empty, since no writer is there to use it.
  const Case cases[] = {
      {"load", read(on_core([gone]() { return load_job(gone, 1); })), "database reader stopped"},
      {"list", read(on_core([gone]() { return list_jobs(gone); })), "database reader stopped"},
      {"pending", read(db_jobs::migration_next_pending(gone, 1, {}).wait()), "database reader stopped"},
      {"final state", on_core([gone]() { return write_final_state(gone, 1, "copied"); }), "database writer stopped"},
      {"listing batch", on_core([gone, &batch]() { return add_listed_objects(gone, 1, batch); }),
       "database writer stopped"},
      {"copied", db_jobs::migration_record_copied(gone, {}).wait(), "database writer stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.r);
    // The full text is compared here, so any words put in front of the message on its way up would
    // show as a failure.
    EXPECT_EQ(c.r.error().full(), c.text);
  }
}

}  // namespace
}  // namespace orvo::migrate
