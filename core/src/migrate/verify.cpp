#include "migrate/verify.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "migrate/checksum.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/load.h"
#include "migrate/read.h"
#include "migrate/runner.h"
#include "platform/clock.h"
#include "runtime/run_on_core.h"
#include "runtime/steps.h"
#include "storage/objects.h"

namespace orvo::migrate {

namespace {
// File-local names of their own: a unity batch shares one anonymous
// namespace among the files of this folder.
namespace verify_local {

bool is_folder_key(std::string_view key) { return !key.empty() && key.back() == '/'; }

// What one pass shares with every row it checks.
struct Pass {
  db::Database db;
  std::shared_ptr<const Job> job;
  RunStores stores;
  Pacer pacer;
  bool retired = false;
};

// The outcome of one row's check: a pass with the checksum to store, or a
// failure with its reason.
struct Verdict {
  std::optional<std::string> reason;
  std::optional<std::string> checksum;
  // The checksum replaces the stored one even when none (a skipped row,
  // whose stored checksum may be an older copy's).
  bool exact = false;
  // The target's ETag as this pass saw it, which a retirement asks for again.
  std::optional<std::string> target_etag;
};

Verdict failed(std::string reason) { return {std::move(reason), std::nullopt, false, std::nullopt}; }

boost::asio::awaitable<Result<std::string>> read_sum(const Pass& pass, const storage::StorageClient& client,
                                                     std::string key, std::uint64_t size) {
  // A control of the row's own, never signalled: nothing stops the read.
  auto reading = checksum_by_reading(client, std::move(key), size, pass.job->options.checksum, pass.pacer,
                                     RunControl());
  co_return co_await std::move(reading);
}

bool plain_and_equal(const std::optional<std::string>& source, const std::optional<std::string>& target) {
  if (!source || !target) return false;
  const std::string t = storage::strip_etag_quotes(*target);
  return is_plain_md5_etag(*source) && is_plain_md5_etag(t) && *source == t;
}

bool plain_and_different(const std::optional<std::string>& source, const std::optional<std::string>& target) {
  if (!source || !target) return false;
  const std::string t = storage::strip_etag_quotes(*target);
  return is_plain_md5_etag(*source) && is_plain_md5_etag(t) && *source != t;
}

// The checks after the target's stat found it.
boost::asio::awaitable<Verdict> check_found(const Pass& pass, const MigrationObject& row,
                                            const std::string& target_key, const storage::ObjectHead& head);

boost::asio::awaitable<Verdict> check(const Pass& pass, const MigrationObject& row) {
  const std::string target_key = job_target_key(*pass.job, row.key);
  auto stating = pass.stores.target.head(target_key);
  auto head = co_await std::move(stating);
  if (!head) co_return failed(is_not_found(head.error()) ? std::string(kMissing) : head.error().full());

  auto judging = check_found(pass, row, target_key, *head);
  Verdict v = co_await std::move(judging);
  if (!v.reason && head->etag) v.target_etag = storage::strip_etag_quotes(*head->etag);
  co_return v;
}

boost::asio::awaitable<Verdict> check_found(const Pass& pass, const MigrationObject& row,
                                            const std::string& target_key, const storage::ObjectHead& head) {
  // A key ending in "/" is a marker unless its copy recorded bytes.
  if (is_folder_key(row.key) && row.size == 0) {
    if (head.is_dir || head.size == 0) co_return Verdict{};
    co_return failed(std::string(kSizeDiffers));
  }
  if (head.size != row.size) co_return failed(std::string(kSizeDiffers));

  const bool skipped = row.state == object_state::kSkipped;
  // A retired job's sources are gone: a row without a stored checksum is
  // judged by the target's ETag as the last verification saw it.
  if (pass.retired && !row.checksum) {
    if (row.target_etag && head.etag && storage::strip_etag_quotes(*head.etag) == *row.target_etag) {
      co_return Verdict{};
    }
  }
  // A skipped row was never copied by the job: it is judged as the
  // conflict check judged it, without the stored checksum.
  if (skipped && plain_and_equal(row.source_etag, head.etag)) {
    co_return Verdict{std::nullopt, std::nullopt, true, std::nullopt};
  }

  auto reading_target = read_sum(pass, pass.stores.target, target_key, head.size);
  auto target_sum = co_await std::move(reading_target);
  if (!target_sum) co_return failed(target_sum.error().full());

  if (!skipped && row.checksum) {
    if (*target_sum == *row.checksum) co_return Verdict{std::nullopt, std::move(*target_sum), false, std::nullopt};
    co_return failed(std::string(kChecksumDiffers));
  }
  auto reading_source = read_sum(pass, pass.stores.source, row.key, row.size);
  auto source_sum = co_await std::move(reading_source);
  if (!source_sum) co_return failed(source_sum.error().full());
  if (*source_sum != *target_sum) co_return failed(std::string(kChecksumDiffers));
  if (!skipped && plain_and_different(row.source_etag, head.etag)) co_return failed(std::string(kEtagDiffers));
  co_return Verdict{std::nullopt, std::move(*target_sum), skipped, std::nullopt};
}

// Checks one row and writes its outcome; true when it passed. The error is
// the write's.
boost::asio::awaitable<Result<bool>> verify_row(Pass pass, MigrationObject row) {
  auto checking = check(pass, row);
  Verdict v = co_await std::move(checking);
  db::Reply<void> reply =
      v.reason  ? db_jobs::migration_object_failed(pass.db, row.id, std::move(*v.reason))
      : v.exact ? db_jobs::migration_mark_verified_as(pass.db, row.id, std::move(v.checksum), std::move(v.target_etag))
                : db_jobs::migration_mark_verified(pass.db, row.id, std::move(v.checksum), std::move(v.target_etag));
  auto answer = reply.result();
  auto written = co_await std::move(answer);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return !v.reason;
}

boost::asio::awaitable<Result<std::vector<MigrationObject>>> page_after(const db::Database& db, std::int64_t id,
                                                                        std::int64_t cursor) {
  auto reply = db_jobs::migration_objects_after(db, id, cursor);
  auto answer = reply.result();
  co_return co_await std::move(answer);
}

}  // namespace verify_local
}  // namespace

boost::asio::awaitable<Result<bool>> verify_job(db::Database db, std::int64_t job_id, RunStores stores) {
  using namespace verify_local;
  auto loading = load_job(db, job_id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return std::unexpected(std::move(job.error()));
  // A retired job stays "retired": the verdict is reported beside it.
  const bool retired = job->state == job_state::kRetired;
  if (!retired) {
    auto marking = db_jobs::migration_mark_verifying(db, job_id, platform::unix_seconds());
    auto marked_answer = marking.result();
    if (auto r = co_await std::move(marked_answer); !r) co_return std::unexpected(std::move(r.error()));
  }

  const std::size_t limit = static_cast<std::size_t>(run_concurrency(job->options.concurrency));
  const Pacer pacer(job->options.bandwidth_bps.value_or(0));
  const Pass pass{db, std::make_shared<const Job>(std::move(*job)), std::move(stores), pacer, retired};

  std::uint64_t failures = 0;
  std::optional<CoreError> error;
  runtime::TaskPool<Result<bool>> rows;
  auto take = [&](runtime::TaskPool<Result<bool>>::Done done) {
    if (!done.value) {
      if (!error) error = runtime::job_cancelled();
    } else if (!*done.value) {
      if (!error) error = std::move(done.value->error());
    } else if (!**done.value) {
      ++failures;
    }
  };
  std::int64_t cursor = 0;
  while (!error) {
    auto paging = page_after(db, job_id, cursor);
    auto page = co_await std::move(paging);
    if (!page) {
      error = std::move(page.error());
      break;
    }
    if (page->empty()) break;
    for (MigrationObject& row : *page) {
      cursor = row.id;
      if (row.state == object_state::kFailed || row.state == object_state::kPending) {
        ++failures;
        continue;
      }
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
      const std::int64_t id = row.id;
      rows.start(id, [pass, row = std::move(row)]() { return verify_row(pass, row); });
    }
  }
  // The rows in flight finish their writes whatever happened.
  auto draining = rows.drain(take);
  if (!co_await std::move(draining) && !error) error = runtime::job_cancelled();
  if (error) co_return std::unexpected(std::move(*error));

  auto recounting = db_jobs::migration_counters(db, job_id, platform::unix_seconds());
  auto recounted = recounting.result();
  if (auto r = co_await std::move(recounted); !r) co_return std::unexpected(std::move(r.error()));
  const bool verified = failures == 0;
  if (retired) co_return verified;
  auto ending = write_final_state(db, job_id,
                                  std::string(verified ? job_state::kVerified : job_state::kVerifyFailed), verified);
  co_return co_await std::move(ending);
}

}  // namespace orvo::migrate
