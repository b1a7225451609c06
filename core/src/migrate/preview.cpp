/*
 * Estimates a job's duration and cost before it runs and saves the result. The preview first
 * refuses a job whose two sides are one place, then counts the objects from the index or from a
 * live listing, then measures the source. For the measurement, files_under picks sample files,
 * probe_root times stats on them, and probe_throughput times one read; estimate turns counts and
 * measurement into numbers without I/O. A failed count fails the preview, while a failed
 * measurement only costs it a basis for the time.
 */
#include "migrate/preview.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "listing/live.h"
#include "migrate/create.h"
#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/load.h"
#include "migrate/place_probe.h"
#include "platform/clock.h"
#include "runtime/runtime.h"

namespace orvo::migrate {

namespace {

// The empty root, the whole bucket, counts as a folder and is walked.
bool preview_is_object_root(std::string_view root) { return !root.empty() && root.back() != '/'; }

double seconds_since(platform::MonoTime start) {
  return std::chrono::duration<double>(platform::monotonic_now() - start).count();
}

}  // namespace

boost::asio::awaitable<Result<std::pair<double, std::uint64_t>>> probe_throughput(storage::StorageClient client,
                                                                                  std::string key, std::uint64_t size,
                                                                                  double round_trip) {
  const auto start = platform::monotonic_now();
  auto reading = client.get(std::move(key), storage::ByteRange{0, std::min(size, kProbeBytes)});
  auto bytes = co_await std::move(reading);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  // The request's own round trip is taken off so that only the transfer is timed: 1,000,000 bytes
  // in 0.25 s with a round trip of 0.05 s give 5,000,000 bytes per second. The floor of 1 ms keeps
  // the divisor positive when the read was as quick as the stat.
  const double elapsed = std::max(seconds_since(start) - round_trip, 0.001);
  co_return std::pair<double, std::uint64_t>(static_cast<double>(bytes->size()) / elapsed, bytes->size());
}

// Collects the first `limit` non-empty files, and one more of at least `enough` bytes if none of
// those is that large. With limit 3 and enough 100, sizes 5, 7, 9, 20, 400 give 5, 7, 9 and 400.
// Without such a file the walk runs to the end of the root.
boost::asio::awaitable<Result<std::vector<std::pair<std::string, std::uint64_t>>>> files_under(
    storage::StorageClient client, std::string root, std::size_t limit, std::uint64_t enough) {
  std::vector<std::pair<std::string, std::uint64_t>> found;
  // With enough 0 any file will do, so the walk stops at the limit.
  bool large = enough == 0;
  // Dropped on every way out, which ends the walk.
  listing::ListingReceiver walk = listing::spawn_walk(std::move(client), listing_root(root));
  while (found.size() < limit || !large) {
    auto receiving = walk.next();
    std::optional<listing::Batch> batch = co_await std::move(receiving);
    if (!batch) break;
    if (!*batch) co_return std::unexpected(std::move(batch->error()));
    for (const Entry& e : **batch) {
      if (e.is_dir || e.size == 0) continue;
      if (found.size() < limit) {
        found.emplace_back(e.path, e.size);
        large = large || e.size >= enough;
      } else if (!large && e.size >= enough) {
        found.emplace_back(e.path, e.size);
        large = true;
      }
    }
  }
  co_return found;
}

boost::asio::awaitable<Result<std::optional<Measurement>>> probe_root(storage::StorageClient client, std::string root,
                                                                       std::uint64_t enough) {
  using Measured = std::optional<Measurement>;
  std::vector<std::pair<std::string, std::uint64_t>> samples;
  std::optional<double> round_trip;
  // One stat gives an object root both its size and its round trip, so no walk is needed.
  if (preview_is_object_root(root)) {
    const auto start = platform::monotonic_now();
    auto stating = client.head(root);
    auto head = co_await std::move(stating);
    if (!head) {
      // A missing object, like an empty one, is no measurement rather than an error, and the
      // caller goes on to the next root.
      if (head.error().kind() == ErrorKind::NotFound) co_return Measured();
      co_return std::unexpected(std::move(head.error()));
    }
    round_trip = seconds_since(start);
    if (head->size == 0) co_return Measured();
    samples.emplace_back(std::move(root), head->size);
  } else {
    auto finding = files_under(client, std::move(root), kProbeSamples, enough);
    auto found = co_await std::move(finding);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (found->empty()) co_return Measured();
    samples = std::move(*found);
    // The quickest of a few stats stands for a request's round trip: the
    // slower ones waited on something else.
    for (std::size_t i = 0; i < std::min(samples.size(), kProbeSamples); ++i) {
      const std::string& key = samples[i].first;
      const auto start = platform::monotonic_now();
      auto stating = client.head(key);
      auto head = co_await std::move(stating);
      // A failed stat is skipped, as one good answer is enough. If all fail there is no round trip
      // to subtract from the read, so the root gives no measurement.
      if (!head) continue;
      const double took = seconds_since(start);
      round_trip = round_trip ? std::min(*round_trip, took) : took;
    }
    if (!round_trip) co_return Measured();
  }
  // The largest sample is read because its transfer time stands out most from the request's
  // overhead.
  const auto largest =
      std::max_element(samples.begin(), samples.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  auto probing = probe_throughput(std::move(client), largest->first, largest->second, *round_trip);
  auto rate = co_await std::move(probing);
  if (!rate) co_return std::unexpected(std::move(rate.error()));
  co_return Measured(Measurement{*round_trip, rate->first, rate->second});
}

Preview estimate(const store::PreviewCounts& counts, const std::optional<Measurement>& measured,
                 const CostRates& rates, std::uint64_t concurrency) {
  Preview p;
  p.objects = counts.objects;
  p.bytes = counts.bytes;
  const double bytes = static_cast<double>(counts.bytes);
  // Two requests are counted for each object, for the time as well as for the cost.
  const double requests = static_cast<double>(counts.objects) * 2;
  if (measured) {
    p.bytes_per_sec = measured->bytes_per_sec;
    p.request_seconds = measured->request_seconds;
    // The requests are spread over the concurrent tasks: 1000 objects at 0.05 s with concurrency 8
    // take 2000 * 0.05 / 8 = 12.5 s. A concurrency of 0 counts as 1, which avoids a division by
    // zero.
    const double round_trips = requests * std::max(measured->request_seconds, 0.0) /
                               static_cast<double>(std::max<std::uint64_t>(concurrency, 1));
    // A rate is trusted only from a read of at least kProbeEnough bytes. After a shorter read,
    // objects that are small on average are timed by their round trips alone; for larger ones
    // seconds stays none, since the short read says too little about their transfer.
    if (measured->bytes_read >= kProbeEnough) {
      if (measured->bytes_per_sec > 1.0) p.seconds = round_trips + bytes / measured->bytes_per_sec;
    } else if (bytes <= static_cast<double>(counts.objects) * static_cast<double>(kProbeEnough)) {
      p.seconds = round_trips;
    }
  }
  // A gigabyte is 1e9 bytes here, and requests are priced by the thousand: 1000 objects make 2000
  // requests and cost twice the rate.
  p.egress_usd = (bytes / 1e9) * rates.egress_per_gb;
  p.request_usd = (requests / 1000) * rates.requests_per_thousand;
  p.conflicts = counts.conflicts;
  p.conflict_sample = counts.conflict_sample;
  p.rejected = counts.rejected;
  p.rejected_sample = counts.rejected_sample;
  p.rates = rates;
  return p;
}

// `job` is held by reference, so it must outlive the awaited call.
boost::asio::awaitable<Result<store::PreviewCounts>> count_live(db::Database db, storage::StorageClient source,
                                                                 const Job& job) {
  // One tally is shared by all the database jobs below. Each is awaited before the next is sent,
  // so batches are added one at a time and the counts are complete when read at the end.
  auto counting = std::make_shared<store::PreviewCounting>(store::PreviewScope::of(job));
  const std::vector<std::string> roots = source_roots(job);
  for (const auto& root : roots) {
    // A root inside a selected folder is counted with that folder.
    const bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::string& other) {
      // Only a folder root can contain another: an object root "a" does not hide "a/b".
      return &other != &root && !preview_is_object_root(other) && root != other &&
             root.starts_with(normalize_prefix(other));
    });
    if (inside) continue;
    if (preview_is_object_root(root)) {
      auto stating = source.head(root);
      auto head = co_await std::move(stating);
      if (!head) {
        if (head.error().kind() == ErrorKind::NotFound) continue;
        co_return std::unexpected(std::move(head.error()));
      }
      // A selected object is wrapped as a listing entry so that it passes through the same
      // counting as a walked batch.
      Entry e;
      e.path = root;
      e.size = head->size;
      auto counting_one = db_jobs::migration_count_listed(db, counting, {std::move(e)});
      if (auto done = co_await counting_one.result(); !done) co_return std::unexpected(std::move(done.error()));
      continue;
    }
    listing::ListingReceiver walk = listing::spawn_sized_walk(source, listing_root(root));
    for (;;) {
      auto receiving = walk.next();
      std::optional<listing::Batch> batch = co_await std::move(receiving);
      if (!batch) break;
      if (!*batch) co_return std::unexpected(std::move(batch->error()));
      auto counting_batch = db_jobs::migration_count_listed(db, counting, std::move(**batch));
      if (auto done = co_await counting_batch.result(); !done) co_return std::unexpected(std::move(done.error()));
    }
  }
  co_return counting->counts();
}

boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id) {
  // Copied before db is moved away; this form saves through the same database it reads from.
  db::Database writes = db;
  auto previewing = preview(std::move(db), std::move(source), id, std::move(writes));
  co_return co_await std::move(previewing);
}

boost::asio::awaitable<Result<Preview>> preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                                db::Database writes, std::optional<storage::StorageClient> target) {
  auto loading = load_job(db, id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return std::unexpected(std::move(job.error()));

  // One place is refused: by the names first (they may ask the resolver,
  // on the blocking pool), then by what the two sides hold. A probe that
  // cannot be written or looked for leaves the decision to the retirement,
  // which probes again and refuses where it cannot.
  auto placing = runtime::run_blocking([&job]() {
    const std::string location = normalize_prefix(job->source_items.empty() ? job->source_prefix : job->source_base);
    return (job->source_namespace == job->target_namespace && location == normalize_prefix(job->target_prefix)) ||
           same_location(job->source_profile, location, job->target_profile, job->target_prefix);
  });
  std::optional<bool> named_same = co_await std::move(placing);
  // A check that was dropped without an answer is refused like a match, so the preview goes on
  // only after a definite no.
  if (!named_same || *named_same) {
    co_return std::unexpected(CoreError(std::string(kSameLocation), ErrorKind::InvalidInput));
  }
  if (!target) {
    // If no client can be built, target stays none and the probe is skipped; the preview then
    // rests on the name check alone.
    if (auto built = probe_target_client(*job)) target = std::move(*built);
  }
  if (target) {
    auto probing = probe_place(*job, source, *target, ProbeWay::through_target);
    PlaceVerdict verdict = co_await std::move(probing);
    if (verdict.kind == PlaceVerdict::Kind::one_place) {
      co_return std::unexpected(CoreError(std::string(kSameLocation), ErrorKind::InvalidInput));
    }
  }

  // The index stands for the source only where it has seen it and has
  // not fallen behind it; otherwise the source is listed.
  auto checking = db_jobs::migration_index_covers(db, store::PreviewScope::of(*job));
  Result<bool> covered = co_await checking.result();
  if (!covered) co_return std::unexpected(std::move(covered.error()));
  Result<store::PreviewCounts> counts;
  if (*covered) {
    auto counting = count_preview(db, store::PreviewScope::of(*job));
    counts = co_await std::move(counting);
  } else {
    auto counting = count_live(db, source, *job);
    counts = co_await std::move(counting);
  }
  if (!counts) co_return std::unexpected(std::move(counts.error()));

  // Objects this large on average are timed by their bytes: the probe
  // looks on (past the first files, and to later roots) for one that large.
  const bool timed_by_bytes = counts->bytes > counts->objects * kProbeEnough && counts->objects > 0;
  const std::uint64_t enough = timed_by_bytes ? kProbeEnough : 0;
  std::optional<Measurement> measured;
  for (const auto& root : source_roots(*job)) {
    auto probing = probe_root(source, root, enough);
    auto got = co_await std::move(probing);
    // A root that cannot be probed only leaves the estimate to the next.
    if (!got || !*got) continue;
    // The measurement from the longest read wins, and a tie keeps the earlier root.
    if (!measured || (*got)->bytes_read > measured->bytes_read) measured = **got;
    // With enough 0 the first root that gives a measurement ends the search.
    if (measured->bytes_read >= enough) break;
  }

  Preview p = estimate(*counts, measured, job->options.rates, job->options.concurrency);
  p.counted_from = *covered ? "index" : "live";
  // The run is paced to the job's limit: it cannot be quicker than that,
  // whatever was measured.
  if (const std::uint64_t limit = job->options.bandwidth_bps.value_or(0); limit > 0 && counts->bytes > 0) {
    const double paced = static_cast<double>(counts->bytes) / static_cast<double>(limit);
    // The limit is a lower bound: 1e9 bytes at 1e7 per second take 100 s, so an estimate of 32.5 s
    // is raised to 100. An estimate of none becomes 100 too, so a limited job with bytes to copy
    // has a time even when nothing could be measured.
    p.seconds = std::max(p.seconds.value_or(0.0), paced);
  }
  const std::int64_t now = platform::unix_seconds();
  auto saving = db_jobs::migration_save_preview(writes, id, p.to_json(), now);
  // A failed save fails the preview, so a preview that is returned has also been stored.
  if (auto saved = co_await saving.result(); !saved) co_return std::unexpected(std::move(saved.error()));
  co_return p;
}

boost::asio::awaitable<void> run_preview(db::Database db, storage::StorageClient source, std::int64_t id,
                                         runtime::Sender<Result<Preview>> reply) {
  auto previewing = preview(std::move(db), std::move(source), id);
  Result<Preview> result = co_await std::move(previewing);
  // Errors are sent as well, so the receiver gets an answer whenever the preview finishes.
  reply.send(std::move(result));
}

}  // namespace orvo::migrate
