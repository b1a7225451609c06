#pragma once
// The core-runtime jobs behind the job view's retirement and CSV export.
// Each carries its inputs onto the runtime, calls one engine function and
// hands its result back unchanged.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "migrate/retire.h"  // and the storage client it takes

namespace orvo::jobs {

// The retirement of the job's source with the typed confirmation: how many
// objects were deleted and how many kept because they changed after the
// verification.
boost::asio::awaitable<Result<migrate::RetireCounts>> migration_retire(db::Database db, std::int64_t job,
                                                                       storage::StorageClient source,
                                                                       std::string typed);

// The job's CSV report into `path`, read from the database page by page and
// written through a temporary file: an existing file is replaced whole, or
// left as it was when the export fails.
boost::asio::awaitable<Result<void>> write_export_file(db::Database db, std::int64_t job, std::filesystem::path path);

}  // namespace orvo::jobs
