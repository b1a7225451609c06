#include "migrate/retire.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "migrate/checksum.h"
#include "migrate/copy.h"
#include "migrate/create.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/load.h"
#include "migrate/place_probe.h"
#include "migrate/read.h"
#include "migrate/runner.h"
#include "platform/clock.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "runtime/steps.h"
#include "storage/build.h"
#include "storage/objects.h"
#include "text/text.h"

namespace orvo::migrate {

namespace {
// File-local names of their own: a unity batch shares one anonymous
// namespace among the files of this folder.
namespace retire_local {

bool folder_key(std::string_view key) { return !key.empty() && key.back() == '/'; }

bool precondition_failed(const CoreError& error) {
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->kind() == ErrorKind::PreconditionFailed) return true;
  }
  return false;
}

// verified_at + min(retention, the largest signed value), saturating.
std::int64_t retention_end(std::int64_t verified_at, std::uint64_t retention) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t keep = retention > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(retention);
  if (verified_at > 0 && keep > kMax - verified_at) return kMax;
  return verified_at + keep;
}

// The five checks; the error of the first that fails, none when all pass.
std::optional<CoreError> refusal(const Job& job, std::string_view confirmation, std::int64_t& now) {
  if (!job.options.allow_retire) return CoreError(std::string(kRetireOff));
  if (job.state != job_state::kVerified) return CoreError(std::string(kNeedsVerification));
  if (text::trim_white_space(confirmation) != retire_confirmation_word(job.source_profile)) {
    return CoreError(std::string(kConfirmationDiffers));
  }
  now = platform::unix_seconds();
  Result<std::int64_t> verified = require_verified_at(job.verified_at);
  if (!verified) return std::move(verified.error());
  if (now < retention_end(*verified, job.options.retention_secs)) return CoreError(std::string(kStillRetained));
  return std::nullopt;
}

// An object the source holds otherwise than verification saw it.
bool changed_since(const MigrationObject& row, const ListedObject& now) {
  if (now.size != row.size) return true;
  if (row.source_etag && now.source_etag && *row.source_etag != *now.source_etag) return true;
  return row.source_mtime && now.source_mtime && *row.source_mtime != *now.source_mtime;
}

enum class Fate { Removed, Kept, TargetKept };

struct RowEnd {
  Fate fate = Fate::Removed;
  std::string key;
};

// What every row of one retirement shares.
struct Sides {
  db::Database db;
  storage::StorageClient source;
  storage::StorageClient target;
  std::shared_ptr<const Job> job;
};

CoreError deleting(const std::string& key, CoreError cause) {
  return CoreError(fmt::format("deleting {}", key), std::move(cause));
}

boost::asio::awaitable<Result<RowEnd>> keep(const db::Database& db, const MigrationObject& row, ListedObject now) {
  auto reply = db_jobs::migration_requeue_changed(db, row.id, std::move(now));
  auto answer = reply.result();
  if (auto r = co_await std::move(answer); !r) co_return std::unexpected(std::move(r.error()));
  co_return RowEnd{Fate::Kept, row.key};
}

boost::asio::awaitable<Result<RowEnd>> keep_for_target(const db::Database& db, const MigrationObject& row,
                                                       std::string reason) {
  auto reply = db_jobs::migration_requeue_for_target(db, row.id, std::move(reason));
  auto answer = reply.result();
  if (auto r = co_await std::move(answer); !r) co_return std::unexpected(std::move(r.error()));
  co_return RowEnd{Fate::TargetKept, row.key};
}

ListedObject listed_of(const MigrationObject& row, const storage::ObjectHead& head) {
  ListedObject o;
  o.key = row.key;
  o.size = head.size;
  if (head.etag) o.source_etag = storage::strip_etag_quotes(*head.etag);
  o.source_mtime = head.modified;
  return o;
}

// Why the target is not the copy verification saw; none when it is.
boost::asio::awaitable<std::optional<std::string>> target_doubt(const Sides& sides, const MigrationObject& row) {
  const std::string key = job_target_key(*sides.job, row.key);
  auto stating = sides.target.head(key);
  auto head = co_await std::move(stating);
  if (!head) {
    if (is_not_found(head.error())) co_return std::string(kTargetGone);
    co_return fmt::format("{}：{}", kTargetUnchecked, head.error().full());
  }
  const std::optional<std::string> etag =
      head->etag ? std::optional<std::string>(storage::strip_etag_quotes(*head->etag)) : std::nullopt;
  if (folder_key(row.key) && row.size == 0) {
    if (head->size == 0) co_return std::nullopt;
    co_return std::string(kTargetChanged);
  }
  if (head->size != row.size) co_return std::string(kTargetChanged);
  if (row.target_etag) {
    if (etag == row.target_etag) co_return std::nullopt;
    co_return std::string(kTargetChanged);
  }
  // Verified before the target's ETag was kept: its checksum, or the plain
  // MD5 ETags it passed on.
  if (row.checksum) {
    auto reading = checksum_by_reading(sides.target, key, head->size, sides.job->options.checksum, Pacer(0),
                                       RunControl());
    auto sum = co_await std::move(reading);
    if (!sum) co_return fmt::format("{}：{}", kTargetUnchecked, sum.error().full());
    if (*sum == *row.checksum) co_return std::nullopt;
    co_return std::string(kTargetChanged);
  }
  if (row.source_etag && etag && is_plain_md5_etag(*row.source_etag) && is_plain_md5_etag(*etag)) {
    if (*etag == *row.source_etag) co_return std::nullopt;
    co_return std::string(kTargetChanged);
  }
  co_return std::string(kTargetUnchecked);
}

// One verified row: the source stated again (kept when it is the job's own
// copy or changed since verification), its target stated (kept unless it
// is the copy verification saw), then the source deleted with If-Match on
// its ETag. Already gone (a stat or a conditional delete that finds
// nothing) counts as removed.
boost::asio::awaitable<Result<RowEnd>> retire_row(Sides sides, MigrationObject row) {
  const db::Database& db = sides.db;
  auto stating = sides.source.head(row.key);
  auto stat = co_await std::move(stating);
  if (!stat) {
    if (is_not_found(stat.error())) co_return RowEnd{Fate::Removed, row.key};
    co_return std::unexpected(deleting(row.key, std::move(stat.error())));
  }
  if (carries_mark(stat->user_metadata, *sides.job)) {
    auto keeping = keep_for_target(db, row, std::string(kSameLocation));
    co_return co_await std::move(keeping);
  }
  ListedObject now = listed_of(row, *stat);
  if (changed_since(row, now)) {
    auto keeping = keep(db, row, std::move(now));
    co_return co_await std::move(keeping);
  }
  auto doubting = target_doubt(sides, row);
  if (std::optional<std::string> doubt = co_await std::move(doubting)) {
    auto keeping = keep_for_target(db, row, std::move(*doubt));
    co_return co_await std::move(keeping);
  }
  auto removing = sides.source.remove(row.key, false, now.source_etag);
  auto removed = co_await std::move(removing);
  if (!removed) {
    // Rewritten between the stat and the deletion.
    if (precondition_failed(removed.error())) {
      auto keeping = keep(db, row, std::move(now));
      co_return co_await std::move(keeping);
    }
    co_return std::unexpected(deleting(row.key, std::move(removed.error())));
  }
  co_return RowEnd{Fate::Removed, row.key};
}

boost::asio::awaitable<Result<void>> remove_from_index(const db::Database& db, const std::string& identity,
                                                       std::vector<std::string> files,
                                                       std::vector<std::string> folders) {
  auto reply = db_jobs::retirement_index_removal(db, identity, std::move(files), std::move(folders));
  auto answer = reply.result();
  co_return co_await std::move(answer);
}

boost::asio::awaitable<Result<void>> await_write(db::Reply<void> reply) {
  auto answer = reply.result();
  co_return co_await std::move(answer);
}

}  // namespace retire_local
}  // namespace

std::string retire_confirmation_word(const profiles::Profile& source) {
  const std::string_view word = text::trim_white_space(source.bucket);
  return word.empty() ? std::string(kEmptyBucketWord) : std::string(word);
}

Result<std::int64_t> require_verified_at(std::optional<std::int64_t> verified_at) {
  if (!verified_at) return fail(std::string(kNoVerificationTime));
  return *verified_at;
}

boost::asio::awaitable<Result<RetireCounts>> retire_source(db::Database db, std::int64_t job_id,
                                                           std::string confirmation, storage::StorageClient source,
                                                           std::optional<storage::StorageClient> target) {
  using namespace retire_local;
  auto loading = load_job(db, job_id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return std::unexpected(std::move(job.error()));
  std::int64_t now = 0;
  if (std::optional<CoreError> refused = refusal(*job, confirmation, now)) {
    co_return std::unexpected(std::move(*refused));
  }
  // Checked again here, for jobs stored before creation compared what the
  // endpoints reach. It may ask the resolver: on the blocking pool.
  auto placing = runtime::run_blocking([&job]() {
    const std::string source_location = job->source_items.empty() ? job->source_prefix : job->source_base;
    return same_location(job->source_profile, source_location, job->target_profile, job->target_prefix);
  });
  std::optional<bool> same = co_await std::move(placing);
  if (!same || *same) co_return std::unexpected(CoreError(std::string(kSameLocation)));
  std::optional<storage::StorageClient> target_store = std::move(target);
  if (!target_store) {
    auto built = storage::build_operator(job->target_profile, false);
    if (!built) co_return std::unexpected(CoreError("building the target's client", std::move(built.error())));
    target_store = std::move(*built);
  }
  // Names cannot tell every spelling of one place apart: what the two sides
  // hold can. Nothing is deleted on names alone.
  auto probing = probe_place(*job, source, *target_store, ProbeWay::through_target);
  PlaceVerdict verdict = co_await std::move(probing);
  if (verdict.kind == PlaceVerdict::Kind::one_place) co_return std::unexpected(CoreError(std::string(kSameLocation)));
  if (verdict.why) co_return std::unexpected(std::move(*verdict.why));

  auto marking = await_write(db_jobs::migration_mark_retiring(db, job_id, now));
  if (auto r = co_await std::move(marking); !r) co_return std::unexpected(std::move(r.error()));

  const std::size_t limit = static_cast<std::size_t>(run_concurrency(job->options.concurrency));
  const Sides sides{db, source, *target_store, std::make_shared<const Job>(*job)};
  RetireCounts counts;
  std::optional<CoreError> error;
  std::vector<std::string> files, folders;  // gone from the source, still in the index
  runtime::TaskPool<Result<RowEnd>> rows;
  auto take = [&](runtime::TaskPool<Result<RowEnd>>::Done done) {
    if (!done.value) {
      if (!error) error = runtime::job_cancelled();
      return;
    }
    if (!*done.value) {
      if (!error) error = std::move(done.value->error());
      return;
    }
    RowEnd& end = **done.value;
    if (end.fate == Fate::Kept) {
      ++counts.kept;
      return;
    }
    if (end.fate == Fate::TargetKept) {
      ++counts.target_kept;
      return;
    }
    ++counts.deleted;
    (folder_key(end.key) ? folders : files).push_back(std::move(end.key));
  };

  // Files while paging, then the folder markers in a second pass, so a
  // folder is never deleted before what lies in it.
  static constexpr bool kPasses[] = {false, true};  // is the pass over folder markers
  for (const bool markers : kPasses) {
    std::int64_t cursor = 0;
    while (!error) {
      auto paging = db_jobs::migration_objects_after(db, job_id, cursor);
      auto answer = paging.result();
      auto page = co_await std::move(answer);
      if (!page) {
        error = std::move(page.error());
        break;
      }
      if (page->empty()) break;
      for (MigrationObject& row : *page) {
        cursor = row.id;
        // Only what verification checked; pending, failed and skipped rows
        // keep their source objects.
        if (row.state != object_state::kVerified || folder_key(row.key) != markers) continue;
        while (rows.size() >= limit && !error) {
          auto waiting = rows.next();
          auto done = co_await std::move(waiting);
          if (!done) {
            error = runtime::job_cancelled();
            break;
          }
          take(std::move(*done));
        }
        if (error) break;
        rows.start(row.id, [sides, row = std::move(row)]() { return retire_row(sides, row); });
      }
      // The index follows the deletions a page at a time.
      if (!error && files.size() >= store::kObjectsPage) {
        auto removing = remove_from_index(db, job->source_namespace, std::exchange(files, {}), {});
        if (auto r = co_await std::move(removing); !r) error = std::move(r.error());
      }
    }
    // No deletion starts after a failure; those in flight end as they may.
    auto draining = rows.drain(take);
    if (!co_await std::move(draining) && !error) error = runtime::job_cancelled();
    if (error) break;
  }

  // What left the source leaves the index, a failure or not (the list may
  // be empty).
  auto removing = remove_from_index(db, job->source_namespace, std::move(files), std::move(folders));
  Result<void> removed = co_await std::move(removing);
  if (error) co_return std::unexpected(std::move(*error));
  if (!removed) co_return std::unexpected(std::move(removed.error()));

  if (counts.kept > 0 || counts.target_kept > 0) {
    // The requeued rows need a run and a new verification first.
    auto recounting = await_write(db_jobs::migration_counters(db, job_id, platform::unix_seconds()));
    if (auto r = co_await std::move(recounting); !r) co_return std::unexpected(std::move(r.error()));
    auto ending = write_final_state(db, job_id, std::string(job_state::kPaused), counts);
    co_return co_await std::move(ending);
  }
  auto finishing = await_write(db_jobs::migration_mark_retired(db, job_id, platform::unix_seconds()));
  if (auto r = co_await std::move(finishing); !r) co_return std::unexpected(std::move(r.error()));
  co_return counts;
}

}  // namespace orvo::migrate
