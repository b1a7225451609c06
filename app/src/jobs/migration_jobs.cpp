/*
 * Connects the two profiles of a migration job and wraps the engine's run, listing and
 * verification as coroutines. migration_stores comes first; the RunStores it gives is taken by
 * value by the other three, which move on what they need.
 */
#include "jobs/migration_jobs.h"

#include <utility>

#include "migrate/list_source.h"
#include "migrate/s3.h"
#include "migrate/verify.h"
#include "objects/connect.h"

namespace orvo::jobs {

Result<migrate::RunStores> migration_stores(const migrate::Job& job) {
  auto source = objects::connect(job.source_profile);
  if (!source) return fail(std::move(source.error()));
  // The target is tried only after the source connected, so with two broken profiles the source's
  // error is the one reported.
  auto target = objects::connect(job.target_profile, {.checksums = true});
  if (!target) return fail(std::move(target.error()));
  return migrate::RunStores{migrate::s3::server_side_copier(job.source_profile, job.target_profile),
                            std::move(*source), std::move(*target)};
}

boost::asio::awaitable<Result<migrate::RunOutcome>> migration_run(migrate::RunStores stores, db::Database db,
                                                                  std::int64_t job, migrate::RunControl control) {
  auto run = migrate::run_job(std::move(stores), std::move(db), std::move(control), job);
  Result<migrate::RunOutcome> out = co_await std::move(run);
  co_return out;
}

boost::asio::awaitable<Result<std::uint64_t>> migration_list_source(migrate::RunStores stores, db::Database db,
                                                                    std::int64_t job) {
  // Listing needs the source client alone; the rest of `stores` stays in this coroutine's frame
  // and is destroyed with it.
  auto listed = migrate::list_source(std::move(db), job, std::move(stores.source));
  Result<std::uint64_t> out = co_await std::move(listed);
  co_return out;
}

boost::asio::awaitable<Result<bool>> migration_verify(migrate::RunStores stores, db::Database db, std::int64_t job) {
  auto verified = migrate::verify_job(std::move(db), job, std::move(stores));
  Result<bool> out = co_await std::move(verified);
  co_return out;
}

}  // namespace orvo::jobs
