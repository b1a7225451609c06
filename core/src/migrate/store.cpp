/*
 * Reads and writes the rows of migration jobs and of their objects over the connection the caller
 * passes in. Object rows start as pending, move to copied, failed, skipped or verified, and return
 * to pending when requeued. The counters in a job's row sum up its object rows: refresh_counters
 * recounts them and add_to_counters adds one inserted batch, while the functions that change an
 * object's state leave them alone, so a recount has to follow. Only insert_objects opens a
 * transaction; other steps that must stand together need one from the caller.
 */
#include "migrate/store.h"

#include <fmt/format.h>

#include <algorithm>

#include "migrate/keys.h"
#include "profiles/profiles.h"
#include "store/rows.h"
#include "text/text.h"

namespace orvo::migrate::store {

namespace {

using db::Statement;

// Carries both index and name so that a damaged row can be traced to its column, as in "invalid
// column type at index 8, name: listed: expected an integer".
CoreError bad_column(int col, std::string_view name, std::string_view expected) {
  return CoreError(fmt::format("invalid column type at index {}, name: {}: expected {}", col, name, expected));
}

// The type is checked first because SQLite would otherwise convert a number to text without
// complaint. The text is copied, since the column's buffer does not outlast the next step.
Result<std::string> text_at(const Statement& st, int col, std::string_view name) {
  if (!st.is_text(col)) return fail(bad_column(col, name, "text"));
  return std::string(st.text(col));
}

// NULL fails here as well; columns that may be NULL go through opt_int_at.
Result<std::int64_t> int_at(const Statement& st, int col, std::string_view name) {
  if (!st.is_integer(col)) return fail(bad_column(col, name, "an integer"));
  return st.int64(col);
}

// NULL is a value here and a wrong type is still an error, so a damaged column is not taken for an
// absent one.
Result<std::optional<std::int64_t>> opt_int_at(const Statement& st, int col, std::string_view name) {
  if (st.is_null(col)) return std::optional<std::int64_t>();
  if (!st.is_integer(col)) return fail(bad_column(col, name, "an integer or null"));
  return std::optional<std::int64_t>(st.int64(col));
}

Result<std::optional<std::string>> opt_text_at(const Statement& st, int col, std::string_view name) {
  if (st.is_null(col)) return std::optional<std::string>();
  if (!st.is_text(col)) return fail(bad_column(col, name, "text or null"));
  return std::optional<std::string>(std::string(st.text(col)));
}

// Counters are never negative.
std::uint64_t counter(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Binds the values to ?1, ?2 and so on in argument order. The number of changed rows is dropped,
// so an update whose id matches no row counts as success.
Result<void> run(Connection& c, std::string_view sql, auto... values) {
  ORVO_TRY(st, c.prepare(sql));
  st.bind_all(values...);
  ORVO_CHECK(st.run());
  return {};
}

// read_job_columns reads these columns by position, 0 to 23. A column put in the middle shifts
// every index after it, so a new one belongs at the end.
constexpr std::string_view kLoadJob =
    "SELECT source_namespace, source_prefix, target_namespace, target_prefix, source_profile, target_profile, "
    "options, state, listed, objects, bytes, copied_objects, copied_bytes, failed_objects, skipped_objects, "
    "verified_objects, created_at, updated_at, started_at, finished_at, verified_at, preview, source_base, "
    "source_items FROM migrations WHERE id = ?1";

// object_from_row reads these by position. The target ETag stays last because that function
// accepts statements that end before it.
constexpr std::string_view kObjectColumns =
    "SELECT id, key, size, source_etag, source_mtime, state, checksum, attempts, last_error, target_etag";

// A key the job already holds is left as it is and counts as zero changed rows, which
// insert_objects uses to count new rows only. The conflict clause needs a unique index on (job,
// key).
constexpr std::string_view kInsertObject =
    "INSERT INTO migration_objects (job, key, size, source_etag, source_mtime, state) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 'pending') ON CONFLICT(job, key) DO NOTHING";

// The texts of one row as stored, before the JSON columns are read.
struct JobRow {
  // The order of these fields matters: read_job_columns fills the row by position.
  std::string source_profile, target_profile, options, source_base, source_items;
  std::optional<std::string> preview;
};

// Reads every column before it assigns anything, so a failure leaves `job` and `row` as they were.
// The JSON texts go to `row` for load_job to parse.
Result<void> read_job_columns(const Statement& st, Job& job, JobRow& row) {
  ORVO_TRY(source_namespace, text_at(st, 0, "source_namespace"));
  ORVO_TRY(source_prefix, text_at(st, 1, "source_prefix"));
  ORVO_TRY(target_namespace, text_at(st, 2, "target_namespace"));
  ORVO_TRY(target_prefix, text_at(st, 3, "target_prefix"));
  ORVO_TRY(source_profile, text_at(st, 4, "source_profile"));
  ORVO_TRY(target_profile, text_at(st, 5, "target_profile"));
  ORVO_TRY(options, text_at(st, 6, "options"));
  ORVO_TRY(state, text_at(st, 7, "state"));
  static constexpr std::string_view kCounters[] = {
      "listed",          "objects",          "bytes",      "copied_objects", "copied_bytes", "failed_objects",
      "skipped_objects", "verified_objects", "created_at", "updated_at"};
  std::int64_t n[10];
  // The ten integers lie side by side from index 8, so k = 8 reads created_at at index 16. The
  // names in kCounters must keep the order of kLoadJob.
  for (int k = 0; k < 10; ++k) {
    ORVO_TRY(v, int_at(st, 8 + k, kCounters[k]));
    n[k] = v;
  }
  ORVO_TRY(started_at, opt_int_at(st, 18, "started_at"));
  ORVO_TRY(finished_at, opt_int_at(st, 19, "finished_at"));
  ORVO_TRY(verified_at, opt_int_at(st, 20, "verified_at"));
  ORVO_TRY(preview, opt_text_at(st, 21, "preview"));
  ORVO_TRY(source_base, text_at(st, 22, "source_base"));
  ORVO_TRY(source_items, text_at(st, 23, "source_items"));

  job.source_namespace = std::move(source_namespace);
  job.source_prefix = std::move(source_prefix);
  job.target_namespace = std::move(target_namespace);
  job.target_prefix = std::move(target_prefix);
  job.state = std::move(state);
  job.listed = n[0] != 0;
  job.objects = counter(n[1]);
  job.bytes = counter(n[2]);
  job.copied_objects = counter(n[3]);
  job.copied_bytes = counter(n[4]);
  job.failed_objects = counter(n[5]);
  job.skipped_objects = counter(n[6]);
  job.verified_objects = counter(n[7]);
  // Times are kept as stored; only the counts go through counter(), which turns a negative value
  // into 0.
  job.created_at = n[8];
  job.updated_at = n[9];
  job.started_at = started_at;
  job.finished_at = finished_at;
  job.verified_at = verified_at;
  row = {std::move(source_profile), std::move(target_profile), std::move(options),
         std::move(source_base),    std::move(source_items),   std::move(preview)};
  return {};
}

}  // namespace

// Options and profiles that do not parse fail the load, as the job cannot be used without them. An
// unknown id is an error too, not an empty answer.
Result<Job> load_job(Connection& c, std::int64_t id) {
  Job job;
  job.id = id;
  JobRow row;
  {
    // The block ends the statement's life before the JSON is parsed; by then `row` owns copies of
    // the texts.
    ORVO_TRY(st, c.prepare(kLoadJob));
    st.bind(1, id);
    ORVO_TRY(found, st.step());
    if (!found) return fail(fmt::format("migration {} does not exist", id));
    ORVO_CHECK(read_job_columns(st, job, row));
  }

  auto options = options_from_json(row.options);
  if (!options) return fail(std::move(options.error()).context("reading migration options"));
  job.options = std::move(*options);

  // The preview is optional: one that does not parse leaves the job without a preview and the load
  // goes on.
  if (row.preview) {
    if (auto preview = preview_from_json(*row.preview)) job.preview = std::move(*preview);
  }

  if (!text::trim_white_space(row.source_items).empty()) {
    if (auto items = items_from_json(row.source_items)) job.source_items = std::move(*items);
  }
  // The base has a meaning only beside a list of items, so without items a stored base is ignored.
  if (!job.source_items.empty()) job.source_base = normalize_prefix(row.source_base);

  auto source = profiles::profile_from_json(row.source_profile);
  if (!source) return fail(std::move(source.error()).context("reading the source profile"));
  job.source_profile = std::move(*source);
  auto target = profiles::profile_from_json(row.target_profile);
  if (!target) return fail(std::move(target.error()).context("reading the target profile"));
  job.target_profile = std::move(*target);
  return job;
}

// Newest job first, by id. A column of the wrong type fails the whole list, except for created_at.
Result<std::vector<JobSummary>> list_jobs(Connection& c) {
  ORVO_TRY(st, c.prepare(
                   "SELECT id, state, source_profile, target_profile, source_prefix, target_prefix, objects, "
                   "copied_objects, bytes, copied_bytes, failed_objects, updated_at, created_at FROM migrations "
                   "ORDER BY id DESC"));
  // A profile that does not parse gives an empty label, so one damaged job does not hide the
  // others.
  auto label = [](std::string_view text) {
    auto p = profiles::profile_from_json(text);
    return p ? profiles::display_name(*p) : std::string();
  };
  std::vector<JobSummary> out;
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) break;
    JobSummary s;
    ORVO_TRY(id, int_at(st, 0, "id"));
    ORVO_TRY(state, text_at(st, 1, "state"));
    ORVO_TRY(source_profile, text_at(st, 2, "source_profile"));
    ORVO_TRY(target_profile, text_at(st, 3, "target_profile"));
    ORVO_TRY(source_prefix, text_at(st, 4, "source_prefix"));
    ORVO_TRY(target_prefix, text_at(st, 5, "target_prefix"));
    static constexpr std::string_view kNumbers[] = {"objects",      "copied_objects", "bytes",
                                                    "copied_bytes", "failed_objects", "updated_at"};
    std::int64_t n[6];
    // The order differs from the one in read_job_columns: here copied_objects (index 7) comes
    // before bytes (index 8). kNumbers and the uses of n[] below follow this query.
    for (int k = 0; k < 6; ++k) {
      ORVO_TRY(v, int_at(st, 6 + k, kNumbers[k]));
      n[k] = v;
    }
    s.id = id;
    s.state = std::move(state);
    s.source_label = label(source_profile);
    s.target_label = label(target_profile);
    s.source_prefix = std::move(source_prefix);
    s.target_prefix = std::move(target_prefix);
    s.objects = counter(n[0]);
    s.copied_objects = counter(n[1]);
    s.bytes = counter(n[2]);
    s.copied_bytes = counter(n[3]);
    s.failed_objects = counter(n[4]);
    s.updated_at = n[5];
    // Only shown beside the row: a value that does not read shows no date.
    auto made = int_at(st, 12, "created_at");
    s.created_at = made ? *made : 0;
    out.push_back(std::move(s));
  }
  return out;
}

// The counters and the listed flag are not named, so they take the table's defaults, and load_job
// needs integers there. ?10 fills both times, so a new job has equal created_at and updated_at.
Result<std::int64_t> insert_job(Connection& c, const NewJob& job, std::int64_t now) {
  ORVO_CHECK(run(c,
                 "INSERT INTO migrations (source_namespace, source_prefix, source_base, source_items, "
                 "target_namespace, target_prefix, source_profile, target_profile, options, state, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'draft', ?10, ?10)",
                 job.source_namespace, job.source_prefix, job.source_base, job.source_items, job.target_namespace,
                 job.target_prefix, job.source_profile, job.target_profile, job.options, now));
  // This is the connection's latest insert, so it must be read before anything else is inserted on
  // it.
  return c.last_insert_rowid();
}

// The JSON is stored unchecked; load_job fails later on a text it cannot parse.
Result<void> update_options(Connection& c, std::int64_t id, std::string_view options_json, std::int64_t now) {
  return run(c, "UPDATE migrations SET options = ?1, updated_at = ?2 WHERE id = ?3", options_json, now, id);
}

// Only a job that has not gone past "previewed" changes state. A preview saved for a paused job,
// say, leaves it "paused".
Result<void> save_preview(Connection& c, std::int64_t id, std::string_view preview_json, std::int64_t now) {
  return run(c,
             "UPDATE migrations SET preview = ?1, state = CASE WHEN state IN ('draft', 'previewed') THEN "
             "'previewed' ELSE state END, updated_at = ?2 WHERE id = ?3",
             preview_json, now, id);
}

// COALESCE keeps the first start: a job started at 100 and resumed at 500 has started_at 100 and
// updated_at 500. The old state is not checked here; run_job turns away jobs that may not continue
// before it writes.
Result<void> mark_job_running(Connection& c, std::int64_t id, std::int64_t now) {
  return run(c,
             "UPDATE migrations SET state = 'running', started_at = COALESCE(started_at, ?1), updated_at = ?1 "
             "WHERE id = ?2",
             now, id);
}

// Leaves finished_at alone, unlike finish_job, so it suits a change of state that is not an end.
Result<void> set_job_state(Connection& c, std::int64_t id, std::string_view state, std::int64_t now) {
  return run(c, "UPDATE migrations SET state = ?1, updated_at = ?2 WHERE id = ?3", state, now, id);
}

// verified_at is set only when the end state is "verified"; any other end keeps the time of an
// earlier verification.
Result<void> finish_job(Connection& c, std::int64_t id, std::string_view state, std::int64_t now) {
  return run(c,
             "UPDATE migrations SET state = ?1, updated_at = ?2, finished_at = ?2, verified_at = CASE WHEN ?3 "
             "THEN ?2 ELSE verified_at END WHERE id = ?4",
             state, now, state == job_state::kVerified, id);
}

// A profile that is not given is bound as NULL, and COALESCE then keeps the stored one. An empty
// string is not NULL and would replace it. updated_at does not move.
Result<void> replace_profiles(Connection& c, std::int64_t id, const std::optional<std::string>& source_profile,
                              const std::optional<std::string>& target_profile) {
  return run(c,
             "UPDATE migrations SET source_profile = COALESCE(?1, source_profile), "
             "target_profile = COALESCE(?2, target_profile) WHERE id = ?3",
             source_profile, target_profile, id);
}

// The recount comes first, so if it fails the flag stays unset and the next run lists the source
// again.
Result<void> mark_listed(Connection& c, std::int64_t id, std::int64_t now) {
  ORVO_CHECK(refresh_counters(c, id, now));
  return run(c, "UPDATE migrations SET listed = 1, updated_at = ?1 WHERE id = ?2", now, id);
}

// Replaces the counters whatever they held before, so it also corrects sums that add_to_counters
// has saturated. With 3 copied rows of 30 bytes in total, 2 verified of 20 and 1 failed of 5, it
// writes 6 objects, 55 bytes, 5 copied objects and 50 copied bytes. A job without rows gets zeros.
Result<void> refresh_counters(Connection& c, std::int64_t id, std::int64_t now) {
  // One pass in the order of the (job, state, id) index, a count and a sum
  // per state; evaluating the seven sums per row takes twice as long.
  std::int64_t objects = 0, bytes = 0, copied_objects = 0, copied_bytes = 0, failed = 0, skipped = 0, verified = 0;
  {
    ORVO_TRY(st, c.prepare("SELECT state, COUNT(*), SUM(size) FROM migration_objects WHERE job = ?1 GROUP BY state"));
    st.bind(1, id);
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      const std::string_view state = st.text(0);
      const std::int64_t count = st.int64(1), sum = st.int64(2);
      // The built-in returns true on overflow. Failing here leaves the stored counters untouched,
      // since the update comes after the loop.
      if (__builtin_add_overflow(bytes, sum, &bytes)) return fail("integer overflow");
      objects += count;
      // A verified object has been copied too, so it counts in both numbers; otherwise progress
      // would fall back during verification.
      if (state == object_state::kCopied || state == object_state::kVerified) {
        copied_objects += count;
        if (__builtin_add_overflow(copied_bytes, sum, &copied_bytes)) return fail("integer overflow");
      }
      // Plain assignment is enough because GROUP BY yields each state once. A state not named here
      // still counts in objects and bytes.
      if (state == object_state::kFailed) failed = count;
      if (state == object_state::kSkipped) skipped = count;
      if (state == object_state::kVerified) verified = count;
    }
  }
  return run(c,
             "UPDATE migrations SET objects = ?1, bytes = ?2, copied_objects = ?3, copied_bytes = ?4, "
             "failed_objects = ?5, skipped_objects = ?6, verified_objects = ?7, updated_at = ?8 WHERE id = ?9",
             objects, bytes, copied_objects, copied_bytes, failed, skipped, verified, now, id);
}

// Answers only what was new: of three listed objects with one key already stored, it reports two
// objects and the bytes of those two. The caller passes that on to add_to_counters.
Result<Inserted> insert_objects(Connection& c, std::int64_t job, std::span<const ListedObject> objects) {
  Inserted out;
  // Returns before the transaction begins, so an empty batch never waits for the write lock.
  if (objects.empty()) return out;
  // Immediate mode takes the write lock at the start, so the batch cannot fail halfway while
  // trying to turn a read lock into a write lock. One commit for the whole batch is also far
  // cheaper than one per row.
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Immediate));
  ORVO_TRY(st, c.prepare(kInsertObject));
  for (const ListedObject& o : objects) {
    const std::int64_t size = orvo::store::stored_size(o.size);
    st.bind_all(job, o.key, size, o.source_etag, o.source_mtime);
    // The result is held rather than returned at once, because a failure still has to commit the
    // earlier rows.
    auto changed = st.run();
    // The reset comes before the result is looked at: it readies the statement for the next row
    // and ends it ahead of the commit on the error path.
    st.reset();
    if (!changed) {
      // The rows before the failing one stay, as they would without the
      // transaction; a commit that fails too loses them with the batch.
      (void)tx.commit();
      return fail(std::move(changed.error()));
    }
    // Zero changed rows means the key was already there, so its size must not be added again.
    if (*changed > 0) {
      ++out.objects;
      out.bytes = orvo::store::sat_add(out.bytes, size);
    }
  }
  ORVO_CHECK(tx.commit());
  return out;
}

// Must be called once per batch, with what insert_objects answered, or the totals drift until the
// next recount. The overflow test subtracts instead of adding, so it cannot overflow itself: with
// 10 bytes left below the limit, a batch of 25 stores the limit.
Result<void> add_to_counters(Connection& c, std::int64_t job, const Inserted& inserted, std::int64_t now) {
  // Saturating, as SQLite would turn an overflowing sum into a float.
  return run(c,
             "UPDATE migrations SET objects = objects + ?1, bytes = CASE WHEN bytes > 9223372036854775807 - ?2 "
             "THEN 9223372036854775807 ELSE bytes + ?2 END, updated_at = ?3 WHERE id = ?4",
             orvo::store::stored_size(inserted.objects), inserted.bytes, now, job);
}

// Answers true when the row was inserted or sent back to pending, false when the listing matches
// what is stored. The key alone finds the row, so a changed object keeps its id.
Result<bool> upsert_listed_object(Connection& c, std::int64_t job, const ListedObject& o) {
  bool found = false;
  {
    ORVO_TRY(st, c.prepare("SELECT size, source_etag, source_mtime, state FROM migration_objects "
                           "WHERE job = ?1 AND key = ?2"));
    st.bind_all(job, o.key);
    ORVO_TRY(row, st.step());
    found = row;
    if (found) {
      ORVO_TRY(size, int_at(st, 0, "size"));
      ORVO_TRY(etag, opt_text_at(st, 1, "source_etag"));
      ORVO_TRY(mtime, opt_int_at(st, 2, "source_mtime"));
      // A missing ETag or listed time is no difference; the state plays no part.
      const bool changed = std::max<std::int64_t>(size, 0) != orvo::store::stored_size(o.size) ||
                           (etag && o.source_etag && *etag != *o.source_etag) ||
                           (o.source_mtime && mtime != o.source_mtime);
      // An ETag missing on either side decides nothing, but a stored row without a time does
      // differ from a listing that has one. An unchanged row keeps its state, so a copied object
      // is not copied again.
      if (!changed) return false;
    }
  }
  const std::int64_t size = orvo::store::stored_size(o.size);
  if (!found) {
    ORVO_CHECK(run(c, kInsertObject, job, o.key, size, o.source_etag, o.source_mtime));
    return true;
  }
  // Attempts start again at 0 because the earlier ones were spent on other content. The checksum
  // stays until a later step overwrites it.
  ORVO_CHECK(run(c,
                 "UPDATE migration_objects SET size = ?1, source_etag = ?2, source_mtime = ?3, state = 'pending', "
                 "attempts = 0, last_error = NULL WHERE job = ?4 AND key = ?5",
                 size, o.source_etag, o.source_mtime, job, o.key));
  return true;
}

// A row stays "pending" in the table while its copy is under way, so the caller names the ids it
// has started; otherwise the same object would be handed out twice. With 4, 5 and 6 pending and 4
// and 5 passed over, it answers 6.
Result<std::optional<MigrationObject>> next_pending_objects(Connection& c, std::int64_t job,
                                                            const std::vector<std::int64_t>& pass_over) {
  static const std::string sql =
      std::string(kObjectColumns) + " FROM migration_objects WHERE job = ?1 AND state = 'pending' ORDER BY id LIMIT 64";
  ORVO_TRY(st, c.prepare(sql));
  st.bind(1, job);
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) return std::optional<MigrationObject>();
    // A row whose id is not an integer is not passed over; it goes on to object_from_row, which
    // reports the bad column.
    if (st.is_integer(0) && std::find(pass_over.begin(), pass_over.end(), st.int64(0)) != pass_over.end()) continue;
    ORVO_TRY(object, object_from_row(st));
    return std::optional<MigrationObject>(std::move(object));
  }
}

// Takes the same rows in the same order as the overload above, but asks StartedIds about each id
// instead of searching a vector.
Result<std::optional<MigrationObject>> next_pending_objects(Connection& c, std::int64_t job,
                                                            const StartedIds& started) {
  static const std::string sql =
      std::string(kObjectColumns) + " FROM migration_objects WHERE job = ?1 AND state = 'pending' ORDER BY id LIMIT 64";
  ORVO_TRY(st, c.prepare(sql));
  st.bind(1, job);
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) return std::optional<MigrationObject>();
    if (st.is_integer(0) && started.contains(st.int64(0))) continue;
    ORVO_TRY(object, object_from_row(st));
    return std::optional<MigrationObject>(std::move(object));
  }
}

Result<std::uint64_t> count_objects_in_state(Connection& c, std::int64_t job, std::string_view state) {
  // The lambda gathers the early returns of the macros in one place, so each failure inside gets
  // the context added below.
  auto count = [&]() -> Result<std::uint64_t> {
    ORVO_TRY(st, c.prepare("SELECT COUNT(*) FROM migration_objects WHERE job = ?1 AND state = ?2"));
    st.bind_all(job, state);
    ORVO_TRY(row, st.step());
    // COUNT(*) without GROUP BY yields a row even when nothing matches, so a job with no such
    // objects answers 0 and not this error.
    if (!row) return fail("the count gave no row");
    return counter(st.int64(0));
  }();
  if (!count) return fail(std::move(count.error()).context("counting migration objects"));
  return count;
}

namespace {

// A page of a job is its first 200 ids above the cursor. A job's rows
// mostly follow one another (a listing inserts them in batches), so the
// page is first read by rowid within the next 1,000 ids ("+job" keeps
// SQLite off the job's index). Short of a full page there, the (job, state,
// id) index gives the ids one state at a time, in id order: the page merges
// the first 200 of each stored state and of each range of text between them
// (states no step writes are paged too). Asked for the job alone, SQLite
// would sort all the job's rows above the cursor for every page.
constexpr std::int64_t kDenseWindow = 1000;

// ?3 is the last id of the window, included. The text is built once and shared by later calls.
const std::string& dense_page_sql() {
  static const std::string sql =
      fmt::format("{} FROM migration_objects WHERE +job = ?1 AND id > ?2 AND id <= ?3 ORDER BY id LIMIT {}",
                  kObjectColumns, kObjectsPage);
  return sql;
}

const std::string& page_sql() {
  static const std::string sql = [] {
    // The states must stay in ascending text order, as each range runs from one name to the next.
    // Five names give eleven ranges that do not overlap and leave no gap: a state "paused" falls
    // between "failed" and "pending". A name out of order would make ranges overlap or lose rows.
    const std::string_view states[] = {object_state::kCopied, object_state::kFailed, object_state::kPending,
                                       object_state::kSkipped, object_state::kVerified};
    std::vector<std::string> ranges;
    std::string_view previous;
    for (std::string_view s : states) {
      ranges.push_back(previous.empty() ? fmt::format("state < '{}'", s)
                                        : fmt::format("state > '{}' AND state < '{}'", previous, s));
      ranges.push_back(fmt::format("state = '{}'", s));
      previous = s;
    }
    ranges.push_back(fmt::format("state > '{}'", previous));
    std::string out = std::string(kObjectColumns) + " FROM migration_objects WHERE id IN (";
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      if (k > 0) out += " UNION ALL ";
      // The inner SELECT is needed because SQLite does not allow ORDER BY and LIMIT directly on
      // one part of a UNION. No range can supply more than one page of the result, so the first
      // page of each is enough for the outer ORDER BY to pick the right ids. UNION ALL adds no
      // duplicates, as the ranges are disjoint.
      out += fmt::format(
          "SELECT id FROM (SELECT id FROM migration_objects WHERE job = ?1 AND {} AND id > ?2 "
          "ORDER BY id LIMIT {})",
          ranges[k], kObjectsPage);
    }
    out += fmt::format(") ORDER BY id LIMIT {}", kObjectsPage);
    return out;
  }();
  return sql;
}

// Clears `out` first, so the short page left by the dense read is replaced and its rows do not
// appear twice. On an error `out` may hold part of a page.
Result<void> read_page(Connection& c, const std::string& sql, std::vector<MigrationObject>& out, auto... values) {
  out.clear();
  ORVO_TRY(st, c.prepare(sql));
  st.bind_all(values...);
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) return {};
    ORVO_TRY(object, object_from_row(st));
    out.push_back(std::move(object));
  }
}

}  // namespace

// Rows come in id order, strictly above the cursor, so a caller continues with the last id it
// received. A page shorter than kObjectsPage is the end of the job's rows.
Result<std::vector<MigrationObject>> objects_after(Connection& c, std::int64_t job, std::int64_t cursor) {
  std::vector<MigrationObject> out;
  out.reserve(kObjectsPage);
  // Cursor 5000 reads up to id 6000. Near the top of the range the end is capped, as adding would
  // overflow a signed integer.
  const std::int64_t window_end = cursor > INT64_MAX - kDenseWindow ? INT64_MAX : cursor + kDenseWindow;
  ORVO_CHECK(read_page(c, dense_page_sql(), out, job, cursor, window_end));
  // A full page inside the window is final: every smaller id above the cursor was in the window as
  // well.
  if (out.size() == kObjectsPage) return out;
  // A short page may mean the end of the job or rows beyond the window, and only the index query
  // can tell.
  ORVO_CHECK(read_page(c, page_sql(), out, job, cursor));
  return out;
}

// Size, ETag and time are those of the copied object and replace the listed ones; an absent ETag
// or time keeps the stored value. The checksum is overwritten even with NULL, so one from earlier
// content does not survive. `attempts` is the total to store, not an increment.
Result<void> mark_object_copied(Connection& c, std::int64_t id, const std::optional<std::string>& checksum,
                                std::int64_t attempts, std::uint64_t size,
                                const std::optional<std::string>& source_etag,
                                std::optional<std::int64_t> source_mtime) {
  return run(c,
             "UPDATE migration_objects SET state = 'copied', checksum = ?1, attempts = ?2, last_error = NULL, "
             "size = ?3, source_etag = COALESCE(?4, source_etag), source_mtime = COALESCE(?5, source_mtime) "
             "WHERE id = ?6",
             checksum, attempts, orvo::store::stored_size(size), source_etag, source_mtime, id);
}

// Kept apart from mark_object_copied, which leaves this column alone. No value clears the stored
// ETag.
Result<void> set_target_etag(Connection& c, std::int64_t id, const std::optional<std::string>& target_etag) {
  return run(c, "UPDATE migration_objects SET target_etag = ?1 WHERE id = ?2", target_etag, id);
}

// `attempts` replaces the stored number; nothing is added to it here.
Result<void> mark_object_failed(Connection& c, std::int64_t id, std::int64_t attempts, std::string_view error) {
  return run(c, "UPDATE migration_objects SET state = 'failed', attempts = ?1, last_error = ?2 WHERE id = ?3", attempts,
             error, id);
}

// Clears the error but keeps attempts and checksum as they were.
Result<void> mark_object_skipped(Connection& c, std::int64_t id) {
  return run(c, "UPDATE migration_objects SET state = 'skipped', last_error = NULL WHERE id = ?1", id);
}

// Checksum and target ETag are replaced only when given, so a check that learned neither keeps
// what the copy recorded. The id is ?2 and the ETag ?3, hence the order of the bound values.
Result<void> mark_object_verified(Connection& c, std::int64_t id, const std::optional<std::string>& checksum,
                                  const std::optional<std::string>& target_etag) {
  return run(c,
             "UPDATE migration_objects SET state = 'verified', checksum = COALESCE(?1, checksum), "
             "last_error = NULL, target_etag = COALESCE(?3, target_etag) WHERE id = ?2",
             checksum, id, target_etag);
}

// Unlike mark_object_verified, it stores the checksum as given, so none clears the old one.
Result<void> mark_object_verified_as(Connection& c, std::int64_t id, const std::optional<std::string>& checksum) {
  return run(c, "UPDATE migration_objects SET state = 'verified', checksum = ?1, last_error = NULL WHERE id = ?2",
             checksum, id);
}

// Leaves attempts alone, since checking a copy is not another try at making it.
Result<void> mark_object_verify_failed(Connection& c, std::int64_t id, std::string_view error) {
  return run(c, "UPDATE migration_objects SET state = 'failed', last_error = ?1 WHERE id = ?2", error, id);
}

// Takes the new listing whole: an ETag or time it lacks becomes NULL, so the row no longer
// describes the old version. mark_object_copied, by contrast, keeps the old values.
Result<void> requeue_changed_object(Connection& c, std::int64_t id, const ListedObject& now) {
  return run(c,
             "UPDATE migration_objects SET size = ?1, source_etag = ?2, source_mtime = ?3, state = 'pending', "
             "attempts = 0, last_error = NULL WHERE id = ?4",
             orvo::store::stored_size(now.size), now.source_etag, now.source_mtime, id);
}

// The row is pending again but keeps `reason` in last_error, so it shows why it is copied once
// more. The source columns stay.
Result<void> requeue_for_target(Connection& c, std::int64_t id, std::string_view reason) {
  return run(c, "UPDATE migration_objects SET state = 'pending', attempts = 0, last_error = ?1 WHERE id = ?2", reason,
             id);
}

// Answers how many rows went back to pending. The job's failed_objects keeps its old value until
// the next recount.
Result<std::uint64_t> requeue_failed_objects(Connection& c, std::int64_t job) {
  // Fresh attempts: a row that had used them all would otherwise be failed
  // again without a try.
  ORVO_TRY(st, c.prepare("UPDATE migration_objects SET state = 'pending', attempts = 0, last_error = NULL "
                         "WHERE job = ?1 AND state = 'failed'"));
  st.bind(1, job);
  ORVO_TRY(changed, st.run());
  return counter(changed);
}

Result<std::optional<std::int64_t>> find_namespace_id(Connection& c, std::string_view identity) {
  auto found = orvo::store::lookup_namespace_id(c, identity);
  if (!found) return fail(std::move(found.error()).context("reading a namespace"));
  return found;
}

// Expects the column order of kObjectColumns. Any column of the wrong type fails the row, so a
// caller never gets a half-filled object.
Result<MigrationObject> object_from_row(const db::Statement& st) {
  MigrationObject o;
  ORVO_TRY(id, int_at(st, 0, "id"));
  ORVO_TRY(key, text_at(st, 1, "key"));
  ORVO_TRY(size, int_at(st, 2, "size"));
  ORVO_TRY(etag, opt_text_at(st, 3, "source_etag"));
  ORVO_TRY(mtime, opt_int_at(st, 4, "source_mtime"));
  ORVO_TRY(state, text_at(st, 5, "state"));
  ORVO_TRY(checksum, opt_text_at(st, 6, "checksum"));
  ORVO_TRY(attempts, int_at(st, 7, "attempts"));
  ORVO_TRY(last_error, opt_text_at(st, 8, "last_error"));
  std::optional<std::string> target_etag;
  // A statement that selects only the first nine columns is accepted, and the target ETag is then
  // none.
  if (st.column_count() > 9) {
    ORVO_TRY(etag_now, opt_text_at(st, 9, "target_etag"));
    target_etag = std::move(etag_now);
  }
  o.id = id;
  o.key = std::move(key);
  o.size = counter(size);
  o.source_etag = std::move(etag);
  o.source_mtime = mtime;
  o.state = std::move(state);
  o.checksum = std::move(checksum);
  o.attempts = attempts;
  o.last_error = std::move(last_error);
  o.target_etag = std::move(target_etag);
  return o;
}

}  // namespace orvo::migrate::store
