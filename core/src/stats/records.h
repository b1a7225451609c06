#pragma once
// The dashboard's statistics as plain records: what one request returns and
// the rows it is assembled from. All numbers are signed 64-bit, times Unix
// seconds, texts UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo::stats {

// The index state of one connection's namespace; the cache trusts a result
// for exactly as long as the stamp it was built from is equal to the current
// one. A key without a namespace has every number 0 and every flag false.
struct ConnectionStamp {
  std::optional<std::int64_t> indexed_at;
  std::string key;
  std::int64_t id = 0;
  std::int64_t gen = 0;
  std::int64_t totals_stamp = 0;
  bool present = false;
  bool running = false;  // an index run is under way
  bool totals_exact = false;
  bool busy = false;  // an index run or a totals rebuild is under way

  bool operator==(const ConnectionStamp&) const = default;
};

// Ordered: the summary takes the largest state of its rows.
enum class TotalsState : std::uint8_t { Exact = 0, Partial = 1, Updating = 2 };

struct TypeRow {
  std::string ext;
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  bool operator==(const TypeRow&) const = default;
};

struct FolderRow {
  std::string path;
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;
  bool operator==(const FolderRow&) const = default;
};

struct FileRow {
  std::optional<std::int64_t> modified;
  std::string key;  // the object's full key: its folder's path and its name
  std::string name;
  std::int64_t size = 0;
  bool operator==(const FileRow&) const = default;
};

struct SizeBucket {
  std::string label;
  std::int64_t count = 0;
  bool operator==(const SizeBucket&) const = default;
};

struct MonthRow {
  std::string key;    // "2024-05"
  std::string label;  // "5月", or "24年5月" when the window spans years
  std::vector<std::int64_t> bytes;   // one per series
  std::vector<std::int64_t> counts;  // one per series
  bool operator==(const MonthRow&) const = default;
};

struct MonthlyByType {
  std::vector<std::string> series;  // at most six extensions, then "其他"
  std::vector<MonthRow> months;     // oldest first, at most twelve
  bool operator==(const MonthlyByType&) const = default;
};

struct ConnectionRow {
  std::optional<std::int64_t> indexed_at;
  std::string key;
  std::int64_t gen = 0;
  // 0 unless the namespace has been indexed.
  std::int64_t objects = 0;
  std::int64_t bytes = 0;
  std::int64_t folders = 0;
  bool present = false;
  bool running = false;
  TotalsState totals = TotalsState::Exact;
  bool operator==(const ConnectionRow&) const = default;
};

// A row is counted in the totals when its namespace exists and has been
// indexed.
struct ConnectionsSummary {
  std::optional<std::int64_t> latest_indexed_at;
  std::vector<ConnectionRow> rows;  // one per requested key, in request order
  std::int64_t objects = 0;
  std::int64_t bytes = 0;
  std::int64_t folders = 0;
  std::int64_t indexed = 0;
  // While not Exact, the folder totals are a lower bound.
  TotalsState totals = TotalsState::Exact;
  bool operator==(const ConnectionsSummary&) const = default;
};

struct ConnectionReport {
  ConnectionRow row;
  std::vector<TypeRow> types_by_bytes;  // at most nine
  std::vector<TypeRow> types_by_count;  // at most nine
  std::vector<FolderRow> largest_folders;
  std::vector<FileRow> largest_files;
  std::vector<FileRow> recent_files;
  std::vector<SizeBucket> size_buckets;  // always eight
  MonthlyByType monthly;
  std::int64_t average_size = 0;
  bool operator==(const ConnectionReport&) const = default;
};

struct DashboardStats {
  ConnectionsSummary summary;
  // None when nothing is selected or the selection was never indexed.
  std::optional<ConnectionReport> report;
  bool database_unavailable = false;
  bool operator==(const DashboardStats&) const = default;
};

}  // namespace orvo::stats
