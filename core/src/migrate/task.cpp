#include "migrate/task.h"

#include <optional>
#include <string>
#include <utility>

#include "migrate/checksum.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/read.h"
#include "storage/objects.h"

namespace orvo::migrate {

namespace {

// CopyNew: the target was not there, and its copy must not replace what
// another writer may put there meanwhile.
enum class Decision { Copy, CopyNew, Skip, Block };

bool is_folder_key(std::string_view key) { return !key.empty() && key.back() == '/'; }

std::unexpected<CoreError> differs() { return fail(std::string(kTargetDiffers)); }

std::optional<std::string> mapped_key(const Job& job, std::string_view key) {
  if (!job.source_items.empty()) {
    return selected_target_key(job.source_base, job.source_items, job.target_prefix, key);
  }
  return target_key(job.source_prefix, job.target_prefix, key);
}

boost::asio::awaitable<Result<std::string>> read_checksum(const CopyContext& ctx, const storage::StorageClient& client,
                                                          const std::string& key, std::uint64_t size) {
  auto reading = checksum_by_reading(client, key, size, ctx.job->options.checksum, ctx.pacer, ctx.control);
  co_return co_await std::move(reading);
}

boost::asio::awaitable<Result<Decision>> check_conflict(const CopyContext& ctx, const MigrationObject& row,
                                                        const std::string& target_key) {
  const ConflictPolicy policy = ctx.job->options.conflict;
  if (policy == ConflictPolicy::overwrite) co_return Decision::Copy;
  if (ctx.target_keys && !ctx.target_keys->contains(target_key)) co_return Decision::CopyNew;
  auto stating = ctx.stores.target.head(target_key);
  auto head = co_await std::move(stating);
  if (!head) {
    if (is_not_found(head.error())) co_return Decision::CopyNew;
    co_return std::unexpected(std::move(head.error()));
  }

  // The job's own earlier copy is replaced whatever the policy: the target
  // as the job recorded writing it, or carrying the job's mark (a copy made
  // just before a crash, never recorded), folder markers included.
  if (row.target_etag && head->etag && storage::strip_etag_quotes(*head->etag) == *row.target_etag) {
    co_return Decision::Copy;
  }
  if (carries_mark(head->user_metadata, *ctx.job)) co_return Decision::Copy;

  // A key ending in "/" that holds bytes is checked as an object.
  if (is_folder_key(row.key) && row.size == 0) {
    if (policy == ConflictPolicy::stop) co_return Decision::Block;
    // The client calls every key ending in "/" a folder: only the length
    // tells a marker from an object with bytes under that name.
    if (head->size == 0) co_return Decision::Skip;
    co_return differs();
  }
  std::optional<std::string> target_sum;
  if (row.checksum) {
    auto reading = read_checksum(ctx, ctx.stores.target, target_key, head->size);
    auto sum = co_await std::move(reading);
    if (!sum) co_return std::unexpected(std::move(sum.error()));
    if (*sum == *row.checksum) co_return Decision::Copy;
    target_sum = std::move(*sum);
  }
  if (policy == ConflictPolicy::stop) co_return Decision::Block;
  if (head->size != row.size) co_return differs();
  if (head->etag && row.source_etag) {
    const std::string etag = storage::strip_etag_quotes(*head->etag);
    if (is_plain_md5_etag(etag) && is_plain_md5_etag(*row.source_etag) && etag == *row.source_etag) {
      co_return Decision::Skip;
    }
  }
  // The source first: when it cannot be read, the target is not read.
  auto reading_source = read_checksum(ctx, ctx.stores.source, row.key, row.size);
  auto source_sum = co_await std::move(reading_source);
  if (!source_sum) co_return std::unexpected(std::move(source_sum.error()));
  if (!target_sum) {
    auto reading_target = read_checksum(ctx, ctx.stores.target, target_key, head->size);
    auto sum = co_await std::move(reading_target);
    if (!sum) co_return std::unexpected(std::move(sum.error()));
    target_sum = std::move(*sum);
  }
  if (*source_sum == *target_sum) co_return Decision::Skip;
  co_return differs();
}

// The answer of one row update; the counter moves only when it was made.
boost::asio::awaitable<bool> updated(db::Reply<void> reply, const SharedCounter& counter) {
  auto answer = reply.result();
  auto done = co_await std::move(answer);
  if (!done) co_return false;
  counter->fetch_add(1);
  co_return true;
}

boost::asio::awaitable<CopyOutcome> failed(const CopyContext& ctx, db::Reply<void> reply) {
  auto updating = updated(std::move(reply), ctx.control.progress.failed_objects);
  co_await std::move(updating);
  co_return CopyOutcome::Failed;
}

}  // namespace

boost::asio::awaitable<CopyOutcome> process_object(MigrationObject row, CopyContext ctx) {
  if (ctx.control.cancelled()) co_return CopyOutcome::Cancelled;
  if (ctx.control.stop->load(std::memory_order_relaxed)) co_return CopyOutcome::Failed;
  const Job& job = *ctx.job;

  const std::optional<std::string> target = mapped_key(job, row.key);
  if (!target) {
    auto refusing = failed(ctx, db_jobs::migration_object_rejected(ctx.db, row.id));
    co_return co_await std::move(refusing);
  }
  std::optional<std::string_view> reason = key_reject_reason(*target);
  // A copy there would overwrite what the job still has to read.
  if (!reason && target_inside_source(job, *target)) reason = kTargetInSource;
  if (reason) {
    auto refusing = failed(ctx, db_jobs::migration_mark_failed_once(ctx.db, row.id, std::string(*reason)));
    co_return co_await std::move(refusing);
  }

  // A copy that finds another writer's object at its target asks again,
  // with a stat, as for a target that was there from the start.
  constexpr int kRounds = 3;
  Result<Decision> decision = Decision::Copy;
  for (int round = 1;; ++round) {
    auto checking = check_conflict(ctx, row, *target);
    decision = co_await std::move(checking);
    if (!decision || *decision != Decision::CopyNew) break;
    if (round == kRounds) {
      // Gone and back again each time: taken as there.
      decision = job.options.conflict == ConflictPolicy::stop ? Result<Decision>(Decision::Block) : differs();
      break;
    }
    auto copying = copy_new_object(ctx, row, *target);
    std::optional<CopyOutcome> copied = co_await std::move(copying);
    if (copied) co_return *copied;
    ctx.target_keys = nullptr;
  }
  if (!decision) {
    if (ctx.control.cancelled() || is_cancellation(decision.error())) co_return CopyOutcome::Cancelled;
    auto failing =
        failed(ctx, db_jobs::migration_mark_object_failed(ctx.db, row.id, row.attempts, decision.error().full()));
    co_return co_await std::move(failing);
  }
  switch (*decision) {
    case Decision::CopyNew:
    case Decision::Copy: {
      auto copying = copy_object(ctx, row, *target);
      co_return co_await std::move(copying);
    }
    case Decision::Skip: {
      auto updating = updated(db_jobs::migration_skip_object(ctx.db, row.id), ctx.control.progress.skipped_objects);
      co_return co_await std::move(updating) ? CopyOutcome::Skipped : CopyOutcome::Failed;
    }
    case Decision::Block: {
      auto updating =
          updated(db_jobs::migration_mark_conflict(ctx.db, row.id, row.attempts), ctx.control.progress.failed_objects);
      co_return co_await std::move(updating) ? CopyOutcome::Blocked : CopyOutcome::Failed;
    }
  }
  co_return CopyOutcome::Failed;
}

}  // namespace orvo::migrate
