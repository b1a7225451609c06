/*
 * Forwards retirement and CSV export to the migrate engine. Parameters are taken by value, so they
 * live in the coroutine's frame until the engine has finished.
 */
#include "jobs/migration_action_jobs.h"

#include <utility>

#include "migrate/export.h"

namespace orvo::jobs {

boost::asio::awaitable<Result<migrate::RetireCounts>> migration_retire(db::Database db, std::int64_t job,
                                                                       storage::StorageClient source,
                                                                       std::string typed) {
  auto retiring = migrate::retire_source(std::move(db), job, std::move(typed), std::move(source));
  // An awaitable is move-only and can be awaited once, so the named local is moved into co_await.
  Result<migrate::RetireCounts> out = co_await std::move(retiring);
  co_return out;
}

boost::asio::awaitable<Result<void>> write_export_file(db::Database db, std::int64_t job, std::filesystem::path path) {
  auto writing = migrate::write_export(std::move(db), job, std::move(path));
  co_return co_await std::move(writing);
}

}  // namespace orvo::jobs
