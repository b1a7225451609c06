#pragma once
// The job store: every read and write of the migrations and
// migration_objects tables. Each operation is a plain function over the
// connection of the database thread that runs it (reads on the reader,
// writes on the writer), inside a database job; statements come from the
// connection's cache. Database errors come back as they are, without a
// context, unless an operation says otherwise. An update whose WHERE
// matches no row succeeds and changes nothing.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/connection.h"
#include "migrate/records.h"

namespace orvo::migrate {

// One migration_objects row.
struct MigrationObject {
  std::int64_t id = 0;
  std::string key;                         // the source key, as recorded by the listing
  std::uint64_t size = 0;                  // a negative stored value reads as 0
  std::optional<std::string> source_etag;  // without surrounding quotes
  std::optional<std::int64_t> source_mtime;
  std::string state;
  std::optional<std::string> checksum;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;
  // The target's ETag (without quotes) as the job last knew it: after its
  // own server-side copy, and as verification saw it. None for rows written
  // before it was kept, and after a streamed copy (its checksum tells).
  std::optional<std::string> target_etag;

  bool operator==(const MigrationObject&) const = default;
};

// One listed source object handed to the store. Sizes above the largest
// signed 64-bit value are stored as that value.
struct ListedObject {
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::string> source_etag;
  std::optional<std::int64_t> source_mtime;

  bool operator==(const ListedObject&) const = default;
};

// The ids of every object a run has handed to a copy task. The runner adds
// to it; the fetch job reads it in place on the reader thread, so a fetch
// costs the at most 64 rows it looks at, however many objects the run has
// started.
class StartedIds {
 public:
  void insert(std::int64_t id) {
    std::lock_guard lock(mu_);
    ids_.insert(id);
  }
  bool contains(std::int64_t id) const {
    std::lock_guard lock(mu_);
    return ids_.contains(id);
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return ids_.size();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_set<std::int64_t> ids_;
};

}  // namespace orvo::migrate

namespace orvo::migrate::store {

using db::Connection;

// --- Reads of the job rows (reader thread) ---------------------------------

// The job with its options, preview, items and both profiles as stored:
// profile keys are not filled here (see migrate::load_job). Errors:
// "migration {id} does not exist"; a column of another type fails the read;
// "reading migration options", "reading the source profile", "reading the
// target profile" over the reader's error, checked in that order. An
// unreadable preview gives none, unreadable items no items and no base.
Result<Job> load_job(Connection& c, std::int64_t id);

// Every job, newest first. A profile text that does not read gives an empty
// label; any database error fails the list.
Result<std::vector<JobSummary>> list_jobs(Connection& c);

// --- Writes of the job rows (writer thread) --------------------------------

// The values of a new job, in the row's own texts.
struct NewJob {
  std::string source_namespace;
  std::string source_prefix;
  std::string source_base;
  std::string source_items;  // items_to_json
  std::string target_namespace;
  std::string target_prefix;
  std::string source_profile;  // profile_to_json
  std::string target_profile;
  std::string options;  // Options::to_json
};

// A "draft" row created and updated at `now`; its id.
Result<std::int64_t> insert_job(Connection& c, const NewJob& job, std::int64_t now);
Result<void> update_options(Connection& c, std::int64_t id, std::string_view options_json, std::int64_t now);
// Stores the preview; a "draft" or "previewed" job becomes "previewed", any
// other keeps its state.
Result<void> save_preview(Connection& c, std::int64_t id, std::string_view preview_json, std::int64_t now);
// "running"; started_at keeps the time of the first run.
Result<void> mark_job_running(Connection& c, std::int64_t id, std::int64_t now);
Result<void> set_job_state(Connection& c, std::int64_t id, std::string_view state, std::int64_t now);
// The end state of a run or a verification: finished_at = now, and
// verified_at = now only for "verified".
Result<void> finish_job(Connection& c, std::int64_t id, std::string_view state, std::int64_t now);
// Recounts first, then sets listed = 1: a failed recount leaves listed 0.
Result<void> mark_listed(Connection& c, std::int64_t id, std::int64_t now);
// The seven counters recounted from the job's objects (a verified object
// counts as copied too), with updated_at.
Result<void> refresh_counters(Connection& c, std::int64_t id, std::int64_t now);

// Replaces the given profile texts of the job (none keeps the stored one).
Result<void> replace_profiles(Connection& c, std::int64_t id, const std::optional<std::string>& source_profile,
                              const std::optional<std::string>& target_profile);

// --- Object rows -----------------------------------------------------------

struct Inserted {
  std::uint64_t objects = 0;  // rows actually inserted
  std::int64_t bytes = 0;     // their stored sizes, saturating
};

// New keys as "pending", in one transaction; keys the job already has are
// skipped and not counted. When a row fails, the rows before it are
// committed and the error is returned.
Result<Inserted> insert_objects(Connection& c, std::int64_t job, std::span<const ListedObject> objects);

// Adds inserted rows to the job's objects and bytes, with updated_at: the
// counters of a listing batch without a recount of the whole job.
Result<void> add_to_counters(Connection& c, std::int64_t job, const Inserted& inserted, std::int64_t now);

// Inserts a new key as "pending", or puts a changed one (size, ETag or time)
// back to "pending" with fresh attempts; true for either, false when the
// row is unchanged, whatever its state.
Result<bool> upsert_listed_object(Connection& c, std::int64_t job, const ListedObject& object);

// The first of the job's first 64 pending rows (in id order) whose id is
// not in `pass_over`; none when all 64 are, or none is pending.
Result<std::optional<MigrationObject>> next_pending_objects(Connection& c, std::int64_t job,
                                                            const std::vector<std::int64_t>& pass_over);

// The same, passing over the ids in `started`.
Result<std::optional<MigrationObject>> next_pending_objects(Connection& c, std::int64_t job,
                                                            const StartedIds& started);

// Context "counting migration objects".
Result<std::uint64_t> count_objects_in_state(Connection& c, std::int64_t job, std::string_view state);

inline constexpr std::size_t kObjectsPage = 200;
// At most 200 rows with an id above `cursor`, in id order.
Result<std::vector<MigrationObject>> objects_after(Connection& c, std::int64_t job, std::int64_t cursor);

// "copied" with the copy's checksum (none: NULL) and attempts, no error;
// the row then describes the copied version: its size always, its ETag and
// time where given (a missing one keeps the stored value).
Result<void> mark_object_copied(Connection& c, std::int64_t id, const std::optional<std::string>& checksum,
                                std::int64_t attempts, std::uint64_t size,
                                const std::optional<std::string>& source_etag,
                                std::optional<std::int64_t> source_mtime);
// The target's ETag as the job now knows it (none: NULL).
Result<void> set_target_etag(Connection& c, std::int64_t id, const std::optional<std::string>& target_etag);
Result<void> mark_object_failed(Connection& c, std::int64_t id, std::int64_t attempts, std::string_view error);
Result<void> mark_object_skipped(Connection& c, std::int64_t id);
// A checksum of none keeps the stored one; so does a target ETag of none.
Result<void> mark_object_verified(Connection& c, std::int64_t id, const std::optional<std::string>& checksum,
                                  const std::optional<std::string>& target_etag = std::nullopt);
// "verified" with exactly this checksum (none: NULL), for a row whose stored
// checksum may be an older copy's.
Result<void> mark_object_verified_as(Connection& c, std::int64_t id, const std::optional<std::string>& checksum);
// "failed" with the text; attempts untouched.
Result<void> mark_object_verify_failed(Connection& c, std::int64_t id, std::string_view error);
// One row back to "pending" as the object now is (its size, ETag and time),
// with fresh attempts and no error: what a re-listing does to a changed
// object, for a source object that changed after its verification.
Result<void> requeue_changed_object(Connection& c, std::int64_t id, const ListedObject& now);
// A verified row whose source a retirement kept because its target is not
// the copy verification saw (or is the source itself): back to "pending"
// with fresh attempts and `reason` as its error, so that the export shows
// it and the next run copies it again.
Result<void> requeue_for_target(Connection& c, std::int64_t id, std::string_view reason);
// The job's failed rows back to "pending" with fresh attempts and no error;
// how many.
Result<std::uint64_t> requeue_failed_objects(Connection& c, std::int64_t job);

// The id of a storage identity's namespace, none when it has no row (never
// creates one). Errors: "reading a namespace".
Result<std::optional<std::int64_t>> find_namespace_id(Connection& c, std::string_view identity);

// One row of the object SELECTs (id, key, size, source_etag, source_mtime,
// state, checksum, attempts, last_error, and target_etag when selected); a
// null or mistyped id, key, size, state or attempts fails.
Result<MigrationObject> object_from_row(const db::Statement& row);

}  // namespace orvo::migrate::store
