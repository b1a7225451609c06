#include "jobs/migration_action_jobs.h"

#include <utility>

#include "migrate/export.h"

namespace orvo::jobs {

boost::asio::awaitable<Result<void>> write_export_file(db::Database db, std::int64_t job, std::filesystem::path path) {
  auto writing = migrate::write_export(std::move(db), job, std::move(path));
  co_return co_await std::move(writing);
}

}  // namespace orvo::jobs
