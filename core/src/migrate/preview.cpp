// g++ 12 pairs the coroutine frame's aligned_alloc with asio's own
// operator delete across inlining and warns, though asio frees it with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "migrate/preview.h"

#include <algorithm>
#include <chrono>

#include "listing/live.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/load.h"
#include "platform/clock.h"

namespace orvo::migrate {

namespace {

bool preview_is_object_root(std::string_view root) { return !root.empty() && root.back() != '/'; }

}  // namespace

boost::asio::awaitable<Result<double>> probe_throughput(storage::StorageClient client, std::string key,
                                                        std::uint64_t size) {
  const auto start = platform::monotonic_now();
  auto reading = client.get(std::move(key), storage::ByteRange{0, std::min(size, kProbeBytes)});
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  const double elapsed =
      std::max(std::chrono::duration<double>(platform::monotonic_now() - start).count(), 0.001);
  co_return static_cast<double>(bytes->size()) / elapsed;
}

boost::asio::awaitable<Result<std::optional<std::pair<std::string, std::uint64_t>>>> first_file_under(
    storage::StorageClient client, std::string root) {
  using Found = std::optional<std::pair<std::string, std::uint64_t>>;
  // Dropped on every way out, which ends the walk.
  listing::ListingReceiver walk = listing::spawn_walk(std::move(client), listing_root(root));
  for (;;) {
    auto receiving = walk.next();
    std::optional<listing::Batch> batch = co_await std::move(receiving);
    if (!batch) co_return Found();
    if (!*batch) co_return std::unexpected(std::move(batch->error()));
    for (const Entry& e : **batch) {
      if (!e.is_dir && e.size != 0) co_return Found(std::in_place, e.path, e.size);
    }
  }
}

boost::asio::awaitable<Result<std::optional<double>>> probe_root(storage::StorageClient client, std::string root) {
  using Measured = std::optional<double>;
  std::string key;
  std::uint64_t size = 0;
  if (preview_is_object_root(root)) {
    auto stating = client.head(root);
    auto head = co_await std::move(stating);
    if (!head) {
      if (head.error().kind() == ErrorKind::NotFound) co_return Measured();
      co_return std::unexpected(std::move(head.error()));
    }
    if (head->size == 0) co_return Measured();
    key = std::move(root);
    size = head->size;
  } else {
    auto finding = first_file_under(client, std::move(root));
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return Measured();
    key = std::move((*found)->first);
    size = (*found)->second;
  }
  auto probing = probe_throughput(std::move(client), std::move(key), size);
  auto rate = co_await std::move(probing);
  if (!rate) co_return std::unexpected(std::move(rate.error()));
  co_return Measured(*rate);
}

Preview estimate(const store::PreviewCounts& counts, std::optional<double> bytes_per_sec, const CostRates& rates) {
  Preview p;
  p.objects = counts.objects;
  p.bytes = counts.bytes;
  p.bytes_per_sec = bytes_per_sec;
  const double bytes = static_cast<double>(counts.bytes);
  if (bytes_per_sec && *bytes_per_sec > 1.0) p.seconds = bytes / *bytes_per_sec;
  p.egress_usd = (bytes / 1e9) * rates.egress_per_gb;
  p.request_usd = ((static_cast<double>(counts.objects) * 2) / 1000) * rates.requests_per_thousand;
  p.conflicts = counts.conflicts;
  p.conflict_sample = counts.conflict_sample;
  p.rejected = counts.rejected;
  p.rejected_sample = counts.rejected_sample;
  p.rates = rates;
  return p;
}

boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id) {
  db::Database writes = db;
  auto previewing = preview(std::move(db), std::move(source), id, std::move(writes));
  co_return co_await std::move(previewing);
}

boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                                db::Database writes) {
  auto loading = load_job(db, id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return std::unexpected(std::move(job.error()));

  auto counting = count_preview(db, store::PreviewScope::of(*job));
  auto counts = co_await std::move(counting);
  if (!counts) co_return std::unexpected(std::move(counts.error()));

  std::optional<double> bytes_per_sec;
  for (const auto& root : source_roots(*job)) {
    auto probing = probe_root(source, root);
    auto measured = co_await std::move(probing);
    // A root that cannot be probed only leaves the estimate to the next.
    if (measured && *measured) {
      bytes_per_sec = *measured;
      break;
    }
  }

  Preview p = estimate(*counts, bytes_per_sec, job->options.rates);
  // The run is paced to the job's limit: it cannot be quicker than that,
  // whatever one read measured.
  if (const std::uint64_t limit = job->options.bandwidth_bps.value_or(0); limit > 0 && counts->bytes > 0) {
    const double paced = static_cast<double>(counts->bytes) / static_cast<double>(limit);
    p.seconds = std::max(p.seconds.value_or(0.0), paced);
  }
  const std::int64_t now = std::max<std::int64_t>(platform::unix_seconds(), 0);
  auto saving = db_jobs::migration_save_preview(writes, id, p.to_json(), now);
  if (auto saved = co_await saving.result(); !saved) co_return std::unexpected(std::move(saved.error()));
  co_return p;
}

boost::asio::awaitable<void> run_preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                         runtime::Sender<Result<Preview>> reply) {
  auto previewing = preview(std::move(db), std::move(source), id);
  Result<Preview> result = co_await std::move(previewing);
  reply.send(std::move(result));
}

}  // namespace orvo::migrate
