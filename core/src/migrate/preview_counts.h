#pragma once
// The preview's counting from the local index: which indexed files of the
// source a job covers, their bytes, which of their target keys exist in
// the target's index and which cannot be migrated.
//
// A count of the whole namespace reads the objects table front to back. A
// count below a prefix (or a selection's base folder) reads only the
// folders that can hold covered keys (that range of dirs.path, and folders
// spelt with a leading "/"), in (folder, name) order. The job's own
// selection test is applied to every row as the final check. It runs in
// steps of bounded time, each one reader job, so a count over millions of
// objects never holds the single reader for long.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/connection.h"
#include "db/database.h"
#include "entry/entry.h"
#include "migrate/records.h"

namespace orvo::migrate::store {

struct PreviewCounts {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;  // a negative indexed size adds 0
  std::uint64_t conflicts = 0;
  std::vector<std::string> conflict_sample;  // first 20 target keys met
  std::uint64_t rejected = 0;
  std::vector<std::pair<std::string, std::string>> rejected_sample;  // (target key, reason), first 20

  bool operator==(const PreviewCounts&) const = default;
};

inline constexpr std::size_t kPreviewSample = 20;

// What a job's counting covers, from the loaded job.
struct PreviewScope {
  std::string source_namespace;
  std::string source_prefix;
  std::string source_base;
  std::vector<std::string> source_items;
  std::string target_namespace;
  std::string target_prefix;
  // Source-relative prefixes under which the job's own copies lie (a target
  // inside a source root): never counted.
  std::vector<std::string> own_copies;

  static PreviewScope of(const Job& job);
};

// One counting in progress. A failed step ends it; its counts are then
// not to be used.
class PreviewCounting {
 public:
  explicit PreviewCounting(PreviewScope scope);

  // Counts on until done (true) or until `budget` has passed (false: call
  // again, on the same or another connection to the same database).
  Result<bool> step(db::Connection& c, std::chrono::nanoseconds budget);
  const PreviewCounts& counts() const { return counts_; }

  // Counts keys of a live listing (files only) under the same rules, their
  // targets looked up in the target's index as the index counting does.
  Result<void> count_listed(db::Connection& c, const std::vector<Entry>& files);

 private:
  // The statements and caches of one step. The caches last no longer than
  // its read transaction, so they never outlive what they were read from.
  struct StepState;
  Result<bool> run_step(db::Connection& c, StepState& st, std::chrono::nanoseconds budget);
  struct Range {
    std::string lo;  // first folder path, inclusive
    std::optional<std::string> hi;  // exclusive; none: to the end
  };
  Result<void> count_row(StepState& st, std::string_view path, std::string_view name, std::int64_t size);
  Result<bool> target_exists(StepState& st, std::string_view target);
  bool covered(std::string_view rel) const;

  PreviewScope scope_;
  PreviewCounts counts_;
  bool resolved_ = false;
  bool target_resolved_ = false;  // the live counting's own lookup
  bool done_ = false;
  std::int64_t source_ns_ = 0;
  std::optional<std::int64_t> target_ns_;
  std::string base_;  // the normalised prefix or base; "" for the whole namespace
  std::string target_base_;  // the normalised target prefix
  std::vector<Range> ranges_;
  std::size_t range_ = 0;
  // The keyset position: the folder under way and the last name taken in
  // it; none before the range's first folder.
  std::int64_t last_id_ = 0;  // the whole namespace: the last object row taken
  bool range_started_ = false;
  std::optional<std::int64_t> dir_;
  std::string dir_path_;
  std::optional<std::string> last_name_;
  // Reused for every row, so a row costs no allocation.
  std::string key_;
  std::string target_;
};

// Whether the index can stand for the source: the source's namespace is
// known, no index run is under way, every root's folder is in it (listed,
// when a run has completed), and nothing of the namespace was listed or
// changed after the last completed run. Otherwise the preview counts a
// live listing.
Result<bool> index_covers(db::Connection& c, const PreviewScope& scope);

// A whole counting on one connection, in one go.
Result<PreviewCounts> preview_from_index(db::Connection& c, PreviewScope scope);

// A reader job's time share of a counting.
inline constexpr std::chrono::milliseconds kPreviewStep{40};

}  // namespace orvo::migrate::store

namespace orvo::db_jobs {

// One step of the counting on the reader thread; true when it is done.
db::Reply<bool> migration_preview_counts(const db::Database& db,
                                         std::shared_ptr<migrate::store::PreviewCounting> counting);

}  // namespace orvo::db_jobs

namespace orvo::db_jobs {

db::Reply<bool> migration_index_covers(const db::Database& db, migrate::store::PreviewScope scope);
db::Reply<bool> migration_count_listed(const db::Database& db,
                                       std::shared_ptr<migrate::store::PreviewCounting> counting,
                                       std::vector<Entry> files);

}  // namespace orvo::db_jobs

namespace orvo::migrate {

// The whole counting as a sequence of reader jobs, awaited one after the
// other; "database reader stopped" when the reader is gone.
boost::asio::awaitable<Result<store::PreviewCounts>> count_preview(db::Database db, store::PreviewScope scope);

}  // namespace orvo::migrate
