#pragma once
// What the dashboard pages show, worked out from the workspace and the
// statistics before any widget is made: texts, values, colour positions and
// chart heights. Pure functions, so the rules are checked as tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stats/records.h"
#include "theme/theme.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::dashboard {

inline constexpr std::string_view kLoading = "正在读取本地索引…";
inline constexpr std::string_view kUnavailable = "本地数据库不可用，统计暂不可用";
inline constexpr std::string_view kNoData = "暂无数据";
inline constexpr std::string_view kOther = "其他";
inline constexpr float kChartHeight = 96.0f;

// Human size of a signed count, negatives as 0.
std::string size_text(std::int64_t bytes);
// "{:.1}%" of part / total × 100; 0 for a total that is not positive.
std::string share_text(std::int64_t part, std::int64_t total);

// ---- the overview

struct StorageRow {
  std::string label;   // display name
  std::string bucket;  // as stored
  std::string size;
  std::string objects;  // "{} 个对象"
  std::string share;
  std::string status;  // "● …"
};
std::string totals_line(const workspace_model::Workspace& w, const stats::DashboardStats& stats);
// The row of profile `i`, found by its storage identity among the summaries.
StorageRow storage_row(const workspace_model::Workspace& w, const stats::DashboardStats& stats, std::size_t i,
                       std::int64_t now);
// The overview bar: one value per profile, from the summary at the same place.
std::vector<std::int64_t> bar_values(const workspace_model::Workspace& w, const stats::DashboardStats& stats);
// Colour of a connection's avatar (the shell state's id at `i`, else 0).
theme::Hsla avatar_color(const workspace_model::Workspace& w, std::size_t i);

// ---- a connection's page

// Where the page takes its numbers: the report, or the running summary row
// of the selected key; none means the not-indexed card (or nothing at all
// when no profile has the key).
struct PageSource {
  std::size_t profile = 0;
  const stats::ConnectionRow* row = nullptr;
  const stats::ConnectionReport* report = nullptr;  // null for a running row
  bool panels = false;                               // false: the not-indexed card
};
std::optional<PageSource> page_source(const workspace_model::Workspace& w, const stats::DashboardStats& stats);

struct StatCard {
  std::string label;
  std::string value;
};
std::vector<StatCard> stat_cards(const PageSource& src);

// One line of the file-type panel; `colour` is a position in the colour
// list of the panel (0..5 the first six, 6 the "其他" fill).
struct TypeEntry {
  std::string label;
  std::int64_t value = 0;
  int colour = 0;
};
std::vector<TypeEntry> type_entries(const PageSource& src, bool counts);
std::int64_t type_total(const PageSource& src, bool counts);
theme::Hsla type_colour(const theme::Theme& t, int position);
// Series i of the monthly chart ("其他" always secondary text).
theme::Hsla series_colour(const theme::Theme& t, std::size_t i, const std::string& name);

struct MonthSegment {
  std::int64_t amount = 0;
  theme::Hsla colour;
};
struct MonthRecord {
  std::string label;
  std::string total;
  std::string tooltip;
  std::vector<MonthSegment> segments;  // legend order
};
std::vector<MonthRecord> month_records(const stats::MonthlyByType& monthly, const theme::Theme& t, bool counts);
std::int64_t tallest_month(const std::vector<MonthRecord>& months);
// A month's segment heights in px (unzoomed), bottom (first type) first:
// scaled to the 96 px area with 1 px gaps, each positive one at least 2 px.
// A month without a positive amount gets one 2 px segment, marked by a
// negative index.
struct Height {
  int segment = -1;
  float px = 0;
};
std::vector<Height> month_heights(const std::vector<MonthSegment>& segments, std::int64_t tallest);

// The size buckets shown: the report's, or eight empty ones.
std::vector<stats::SizeBucket> shown_buckets(const PageSource& src);
float bucket_opacity(std::size_t i);

// A row of one of the three lists.
struct ListRow {
  std::string path;
  std::string detail;
  std::string value;
  std::optional<std::string> tooltip;
};
std::vector<ListRow> list_rows(const PageSource& src, std::string_view list_id, std::int64_t now);
// The name and folder line of a row's path, and whether it is a folder.
struct RowName {
  std::string name;
  std::string folder;
  bool is_folder = false;
};
RowName row_name(std::string_view list_id, std::string_view path);

}  // namespace orvo::dashboard
