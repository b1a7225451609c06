/*
 * Answers one dashboard request from index stamps: the stamps are read fresh each time, and they
 * decide whether the cached summary and the cached report of the selected key still hold. What no
 * longer matches is rebuilt through the queries and stored only once its build has succeeded.
 * report_locked runs this on the one process-wide cache, while connection_report takes any cache
 * its caller passes.
 */
#include "stats/report.h"

#include <algorithm>

#include "runtime/guarded.h"
#include "stats/queries.h"
#include "store/rows.h"

namespace orvo::stats {

namespace {

// Runs the detail queries one after another on the same connection; the first failure ends the
// build, so a half-filled report never reaches the cache.
Result<ConnectionReport> build_report(db::Connection& c, const ConnectionStamp& stamp) {
  ConnectionReport out;
  {
    // One stamp in gives one row out, which is why front() is valid here.
    ORVO_TRY(one, summarize(c, {stamp}));
    out.row = std::move(one.rows.front());
  }
  // The test keeps an indexed but empty namespace from dividing by zero. The division drops the
  // fraction: 10 bytes in 4 objects average 2.
  if (out.row.objects >= 1) out.average_size = out.row.bytes / out.row.objects;
  {
    // One statement feeds both rankings, and the full list is released at the end of this block.
    ORVO_TRY(types, file_types(c, stamp.id));
    out.types_by_bytes = top_types(types, TypeOrder::Bytes);
    out.types_by_count = top_types(types, TypeOrder::Count);
  }
  ORVO_TRY(folders, largest_folders(c, stamp.id));
  out.largest_folders = std::move(folders);
  ORVO_TRY(largest, file_list(c, stamp.id, FileList::Largest));
  out.largest_files = std::move(largest);
  ORVO_TRY(recent, file_list(c, stamp.id, FileList::Recent));
  out.recent_files = std::move(recent);
  ORVO_TRY(buckets, size_buckets(c, stamp.id));
  out.size_buckets = std::move(buckets);
  ORVO_TRY(monthly, monthly_by_type(c, stamp.id));
  out.monthly = std::move(monthly);
  return out;
}

runtime::Guarded<ReportCache>& shared_cache() {
  // Leaked on purpose: a reader job may still hold it while the process ends.
  static auto* cache = new runtime::Guarded<ReportCache>;
  return *cache;
}

}  // namespace

Result<DashboardStats> connection_report(db::Connection& c, const std::vector<std::string>& keys,
                                         const std::optional<std::string>& selected, ReportCache& cache) {
  auto found = request_stamps(c, keys);
  if (!found) return std::unexpected(std::move(found.error()).context("reading index stamps"));
  auto stamps = std::move(*found);

  DashboardStats out;
  // Vector equality covers order and length too, so the same keys in another order rebuild the
  // summary.
  if (cache.summary && cache.stamps == stamps) {
    out.summary = *cache.summary;
  } else {
    auto summary = summarize(c, stamps);
    if (!summary) return std::unexpected(std::move(summary.error()).context("summarizing connections"));
    out.summary = *summary;
    // Summary and stamps are replaced together, after the last early return of this branch;
    // otherwise old numbers could be matched to new stamps.
    cache.summary = std::move(*summary);
    cache.stamps = std::move(stamps);
  }
  // The list now lives in the cache whichever branch ran.
  const auto& request = cache.stamps;

  if (selected) {
    const auto s = std::find_if(request.begin(), request.end(),
                                [&](const ConnectionStamp& st) { return st.key == *selected; });
    // A selected key that was not requested, or was never indexed, is no error: the report just
    // stays empty.
    if (s != request.end() && s->indexed_at) {
      if (auto hit = cache.reports.find(*selected); hit != cache.reports.end() && hit->second.first == *s) {
        out.report = hit->second.second;
      } else {
        auto report = build_report(c, *s);
        if (!report) return std::unexpected(std::move(report.error()).context("reading a connection report"));
        out.report = *report;
        // Overwrites a report whose stamp has gone stale; reports of other keys stay as they are.
        cache.reports.insert_or_assign(*selected, std::pair{*s, std::move(*report)});
      }
    }
  }
  return out;
}

Result<DashboardStats> report_locked(db::Connection& c, const std::vector<std::string>& keys,
                                     const std::optional<std::string>& selected) {
  return shared_cache().with([&](ReportCache& cache) { return connection_report(c, keys, selected, cache); });
}

DashboardStats unavailable_stats(const std::vector<std::string>& keys) {
  DashboardStats out;
  out.summary.rows.reserve(keys.size());
  for (const auto& key : keys) {
    ConnectionRow row;
    row.key = key;
    // Zeros here mean unknown, so the row must not claim the default Exact.
    row.totals = TotalsState::Partial;
    out.summary.rows.push_back(std::move(row));
  }
  out.database_unavailable = true;
  return out;
}

}  // namespace orvo::stats
