#pragma once
// The estimate made before a run: counts from the local index, one
// throughput probe against the source, time and cost, stored in the job's
// row. A preview that fails keeps the row's older preview.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/database.h"
#include "migrate/preview_counts.h"
#include "migrate/records.h"
#include "runtime/oneshot.h"
#include "storage/client.h"

namespace orvo::migrate {

inline constexpr std::uint64_t kProbeBytes = 262'144;

// Bytes per second of one ranged read of the first min(size, 256 KiB)
// bytes, the request's round trip included; at least 1 ms is counted.
boost::asio::awaitable<Result<double>> probe_throughput(storage::StorageClient client, std::string key,
                                                        std::uint64_t size);

// The first listed file under the folder root that is not empty, as (key,
// size); the walk stops once it is found.
boost::asio::awaitable<Result<std::optional<std::pair<std::string, std::uint64_t>>>> first_file_under(
    storage::StorageClient client, std::string root);

// A measurement for one source root: an object root is stat-ed (missing or
// empty: none), a folder root probes its first file (none without one).
boost::asio::awaitable<Result<std::optional<double>>> probe_root(storage::StorageClient client, std::string root);

// The Preview of the counts, the measurement and the job's rates.
Preview estimate(const store::PreviewCounts& counts, std::optional<double> bytes_per_sec, const CostRates& rates);

// Loads the job, counts, probes the roots in order until one measures,
// stores the estimate (a "draft" becomes "previewed") and returns it. The
// job's state is not checked. `source` is the source connection's client,
// built without checksums.
boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id);

// The same, with the stored estimate written through `writes` (the same
// database's handle, or an empty one standing for a writer that is gone).
boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                                db::Database writes);

// The task body the migration page starts on the core runtime: the
// preview's result goes to `reply`; dropped when nobody waits any more.
boost::asio::awaitable<void> run_preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                         runtime::Sender<Result<Preview>> reply);

}  // namespace orvo::migrate
