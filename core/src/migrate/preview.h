#pragma once
// The estimate made before a run: counts from the local index (or a live
// listing where the index falls short), a probe of the source's round trip
// and throughput, time and cost, stored in the job's row. A preview that
// fails keeps the row's older preview.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "migrate/preview_counts.h"
#include "migrate/records.h"
#include "runtime/oneshot.h"
#include "storage/client.h"

namespace orvo::migrate {

// The probe's bounds: this many bytes read from the largest sample object,
// and at most this many sample objects, each stat-ed once for the round trip.
inline constexpr std::uint64_t kProbeBytes = 4 << 20;
inline constexpr std::size_t kProbeSamples = 8;
// A read shorter than this times the round trip rather than the bytes.
inline constexpr std::uint64_t kProbeEnough = 64 << 10;

// What the probe measured: one request's round trip (the quickest stat),
// and one ranged read of `bytes_read` bytes, its bytes per second with that
// round trip taken out.
struct Measurement {
  double request_seconds = 0;
  double bytes_per_sec = 0;
  std::uint64_t bytes_read = 0;
};

// Bytes per second of one ranged read of the first min(size, kProbeBytes)
// bytes, `round_trip` seconds taken out of its time (at least 1 ms is
// counted), and the bytes read.
boost::asio::awaitable<Result<std::pair<double, std::uint64_t>>> probe_throughput(storage::StorageClient client,
                                                                                  std::string key, std::uint64_t size,
                                                                                  double round_trip = 0);

// The first `limit` listed files under the folder root that are not empty,
// as (key, size); when none of them holds `enough` bytes, the first later
// file that does follows them. The walk stops once they are found.
boost::asio::awaitable<Result<std::vector<std::pair<std::string, std::uint64_t>>>> files_under(
    storage::StorageClient client, std::string root, std::size_t limit, std::uint64_t enough = 0);

// A measurement for one source root: an object root is stat-ed (missing or
// empty: none), a folder root stats its first files (none without one) and
// looks on for one of `enough` bytes; the largest of them is read.
boost::asio::awaitable<Result<std::optional<Measurement>>> probe_root(storage::StorageClient client, std::string root,
                                                                       std::uint64_t enough = 0);

// The Preview of the counts, the measurement and the job's rates. The time
// is the requests' round trips (two an object, `concurrency` at a time)
// plus the bytes at the measured throughput; after a read too short to
// time the bytes, the round trips alone when the objects are that small
// on average, else unknown.
Preview estimate(const store::PreviewCounts& counts, const std::optional<Measurement>& measured,
                 const CostRates& rates, std::uint64_t concurrency);

// The counts of a live listing of the job's roots.
boost::asio::awaitable<Result<store::PreviewCounts>> count_live(db::Database db, storage::StorageClient source,
                                                                 const Job& job);

// Loads the job, refuses one place under two names ("源和目标是同一位置",
// also when a probe written through the target is seen through the source;
// place_probe.h), counts, probes the roots in order until one measures,
// stores the estimate (a "draft" becomes "previewed") and returns it. The
// job's state is not checked. `source` is the source connection's client,
// built without checksums.
boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id);

// The same, with the stored estimate written through `writes` (the same
// database's handle, or an empty one standing for a writer that is gone),
// and the one-place probe written through `target` (a client of the job's
// target profile when none).
boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                                db::Database writes,
                                                std::optional<storage::StorageClient> target = std::nullopt);

// The task body the migration page starts on the core runtime: the
// preview's result goes to `reply`; dropped when nobody waits any more.
boost::asio::awaitable<void> run_preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                         runtime::Sender<Result<Preview>> reply);

}  // namespace orvo::migrate
