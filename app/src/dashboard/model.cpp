/*
 * Turns the statistics and profiles of the workspace into the texts, colours, shares and bar
 * heights that the dashboard shows, without touching any widget. The overview values come straight
 * from the summary. For a single connection, page_source picks the row and report first, and the
 * cards, type entries, buckets and lists are derived from its result. That result points into the
 * statistics it was given, so they must outlive it. Many functions take a flag that switches
 * between object counts and bytes.
 */
#include "dashboard/model.h"

#include <algorithm>
#include <cstdio>

#include "format/format.h"
#include "profiles/profile.h"
#include "profiles/providers.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

namespace {

std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Writes the number as it is, without clamping or grouping, after the prefix, which is either
// empty or the "≥" mark of a figure that may still grow.
std::string plus(std::int64_t a, std::string_view prefix) { return std::string(prefix) + std::to_string(a); }

// The pointer refers into stats, and null means that the key has no row.
const stats::ConnectionRow* find_row(const stats::DashboardStats& stats, const std::string& key) {
  for (const auto& r : stats.summary.rows) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

std::string measure_text(std::int64_t v, bool counts) { return counts ? std::to_string(v) : size_text(v); }

}  // namespace

std::string size_text(std::int64_t bytes) { return format::human_size(non_negative(bytes)); }

// A total of zero or less gives 0.0% instead of a division by zero; 1 of 3 gives 33.3%.
std::string share_text(std::int64_t part, std::int64_t total) {
  const double share = total > 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(total) : 0.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", share);
  return buf;
}

// Connections are counted from the profiles but the indexed ones from the summary. The folder
// count carries "≥" unless the totals are exact.
std::string totals_line(const workspace_model::Workspace& w, const stats::DashboardStats& stats) {
  const auto& s = stats.summary;
  const std::string folders =
      (s.totals != stats::TotalsState::Exact ? "≥" : "") + std::to_string(std::max<std::int64_t>(s.folders, 0));
  return format::group_thousands(non_negative(s.objects)) + " 个对象 · " + folders + " 个文件夹 · " +
         std::to_string(w.profiles.size()) + " 个连接（" + std::to_string(s.indexed) + " 个已索引）";
}

// The index must be below the number of profiles. A profile without a row is still listed, with
// zero size and objects and the not-indexed status.
StorageRow storage_row(const workspace_model::Workspace& w, const stats::DashboardStats& stats, std::size_t i,
                       std::int64_t now) {
  const auto& p = w.profiles[i];
  const stats::ConnectionRow* r = find_row(stats, profiles::storage_identity(p));
  StorageRow out;
  out.label = profiles::display_name(p);
  out.bucket = p.bucket;
  out.size = size_text(r ? r->bytes : 0);
  out.objects = format::group_thousands(non_negative(r ? r->objects : 0)) + " 个对象";
  out.share = share_text(r ? r->bytes : 0, stats.summary.bytes);
  std::string status = "未索引";
  // Running is tested first, so a connection being indexed again shows that rather than the age of
  // its last index.
  if (r && r->running) {
    status = "索引中";
  } else if (r && r->indexed_at) {
    status = format::relative_time(*r->indexed_at, std::max<std::int64_t>(now, 0));
  }
  out.status = "● " + status;
  return out;
}

// Gives one value per profile even when the summary has fewer rows: three profiles and two rows
// end in a 0.
std::vector<std::int64_t> bar_values(const workspace_model::Workspace& w, const stats::DashboardStats& stats) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < w.profiles.size(); ++i) {
    out.push_back(i < stats.summary.rows.size() ? stats.summary.rows[i].bytes : 0);
  }
  return out;
}

theme::Hsla avatar_color(const workspace_model::Workspace& w, std::size_t i) {
  // Id 0 is used when the saved state has no connection at this index.
  const std::uint64_t id = i < w.state.connections.size() ? w.state.connections[i].id : 0;
  const auto a = providers::avatar("letter", id, "");
  return theme::to_hsla(theme::rgb_hex(a.color));
}

// Empty when no connection is selected or when the selected key no longer belongs to a profile. If
// several profiles share the key, the first one is taken.
std::optional<PageSource> page_source(const workspace_model::Workspace& w, const stats::DashboardStats& stats) {
  if (!w.dashboard->key) return std::nullopt;
  std::optional<std::size_t> profile;
  for (std::size_t i = 0; i < w.profiles.size(); ++i) {
    if (profiles::storage_identity(w.profiles[i]) == *w.dashboard->key) {
      profile = i;
      break;
    }
  }
  if (!profile) return std::nullopt;
  PageSource src;
  src.profile = *profile;
  if (stats.report) {
    src.report = &*stats.report;
    src.row = &stats.report->row;
  } else {
    // Without a report only a running row is of use here, since its counts can be shown while
    // indexing goes on. Otherwise row stays null.
    for (const auto& r : stats.summary.rows) {
      if (r.key == *w.dashboard->key && r.running) {
        src.row = &r;
        break;
      }
    }
  }
  // False for a null row. The functions below that read src.row do not test it, so they need a
  // source whose row is set.
  src.panels = src.row && ((src.row->present && src.row->indexed_at) || src.row->running);
  return src;
}

// Objects and bytes are marked as lower bounds while indexing runs, whereas folders follow the
// state of the totals. Without a report the average is a whole-number division, so 10 bytes in 3
// objects give 3, and no objects give 0.
std::vector<StatCard> stat_cards(const PageSource& src) {
  const auto& r = *src.row;
  const char* grow = r.running ? "≥" : "";
  const std::int64_t average = src.report ? src.report->average_size : (r.objects > 0 ? r.bytes / r.objects : 0);
  return {
      {"对象", plus(r.objects, grow)},
      {"体积", grow + size_text(r.bytes)},
      {"文件夹", plus(r.folders, r.totals != stats::TotalsState::Exact ? "≥" : "")},
      {"平均大小", size_text(average)},
  };
}

std::int64_t type_total(const PageSource& src, bool counts) { return counts ? src.row->objects : src.row->bytes; }

// Lists at most six types and puts the rest of the row's total into one last entry. If the six add
// up to 90 of 100, that entry holds 10 at position 6. Without a report the sum stays 0, so a
// positive total becomes that single entry.
std::vector<TypeEntry> type_entries(const PageSource& src, bool counts) {
  std::vector<TypeEntry> out;
  std::int64_t sum = 0;
  if (src.report) {
    const auto& list = counts ? src.report->types_by_count : src.report->types_by_bytes;
    for (std::size_t i = 0; i < list.size() && i < 6; ++i) {
      const std::int64_t v = counts ? list[i].count : list[i].bytes;
      out.push_back({list[i].ext.empty() ? "无扩展名" : list[i].ext, v, static_cast<int>(i)});
      sum += v;
    }
  }
  const std::int64_t total = type_total(src, counts);
  if (sum < total) out.push_back({std::string(kOther), total - sum, 6});
  return out;
}

theme::Hsla type_colour(const theme::Theme& t, int position) {
  const theme::Hsla colours[] = {t.accent, t.success, t.warning, t.error, t.info, t.muted_foreground, t.hover_tint};
  // Positions 0 to 5 are the listed types and 6 is the remainder; clamping keeps an outside value
  // within the table.
  return colours[std::clamp(position, 0, 6)];
}

theme::Hsla series_colour(const theme::Theme& t, std::size_t i, const std::string& name) {
  if (name == kOther) return t.muted_foreground;
  // The remainder by six leaves out the seventh colour, so series 7 gets the colour of series 1.
  return type_colour(t, static_cast<int>(i % 6));
}

std::vector<MonthRecord> month_records(const stats::MonthlyByType& monthly, const theme::Theme& t, bool counts) {
  std::vector<MonthRecord> out;
  for (const auto& m : monthly.months) {
    MonthRecord rec;
    rec.label = m.label;
    const auto& values = counts ? m.counts : m.bytes;
    std::int64_t total = 0;
    std::string detail;
    // Zero values still get a segment, so a segment's index equals its series index. Only the
    // tooltip leaves them out. The loop ends at the shorter list if the two differ in length.
    for (std::size_t i = 0; i < values.size() && i < monthly.series.size(); ++i) {
      rec.segments.push_back({values[i], series_colour(t, i, monthly.series[i])});
      total += values[i];
      if (values[i] > 0) detail += "\n" + monthly.series[i] + "  " + measure_text(values[i], counts);
    }
    rec.total = measure_text(total, counts);
    rec.tooltip = total == 0 ? m.label + "  无" : m.label + detail;
    out.push_back(std::move(rec));
  }
  return out;
}

std::int64_t tallest_month(const std::vector<MonthRecord>& months) {
  // Starting at 1 keeps an empty chart from dividing by zero when heights are scaled.
  std::int64_t tallest = 1;
  for (const auto& m : months) {
    std::int64_t sum = 0;
    for (const auto& s : m.segments) sum += s.amount;
    tallest = std::max(tallest, sum);
  }
  return tallest;
}

// Scales one month against the tallest, with 1 px between segments and at least 2 px each before a
// final fit. For illustration, take a chart height of 100, a tallest of 100 and amounts 98, 1, 1.
// The gaps leave 98 px, so the heights shrink to 96.04, 0.98, 0.98. The minimum lifts them to
// 96.04, 2, 2, and the last scaling gives about 94.08, 1.96, 1.96, which together with the gaps is
// 100 again.
std::vector<Height> month_heights(const std::vector<MonthSegment>& segments, std::int64_t tallest) {
  std::vector<Height> out;
  for (std::size_t k = segments.size(); k-- > 0;) {
    if (segments[k].amount <= 0) continue;
    out.push_back({static_cast<int>(k),
                   static_cast<float>(segments[k].amount) / static_cast<float>(std::max<std::int64_t>(tallest, 1)) *
                       kChartHeight});
  }
  // A month with nothing in it gets a 2 px stub, whose index -1 refers to no segment.
  if (out.empty()) return {{-1, 2.0f}};
  const float gaps = static_cast<float>(out.size() - 1);
  const float room = std::max(kChartHeight - gaps, 0.0f);
  auto sum = [&] {
    float s = 0;
    for (const auto& h : out) s += h.px;
    return s;
  };
  const float first = sum();
  if (first > room && first > 0) {
    for (auto& h : out) h.px *= room / first;
  }
  for (auto& h : out) h.px = std::max(h.px, 2.0f);
  const float second = sum();
  if (second > 0 && gaps + second > kChartHeight) {
    for (auto& h : out) h.px *= room / second;
  }
  // Segments were collected from last to first, so this restores series order.
  std::reverse(out.begin(), out.end());
  return out;
}

// Without bucket data the eight labels appear with zero values, so the chart keeps its shape.
std::vector<stats::SizeBucket> shown_buckets(const PageSource& src) {
  if (src.report && !src.report->size_buckets.empty()) return src.report->size_buckets;
  std::vector<stats::SizeBucket> out;
  for (const char* label : {"< 1 KB", "1–16 KB", "16–256 KB", "256 KB–1 MB", "1–16 MB", "16–128 MB", "128 MB–1 GB",
                            "≥ 1 GB"}) {
    out.push_back({label, 0});
  }
  return out;
}

// Rises from 0.3 for the first bucket to 1.0 for the eighth.
float bucket_opacity(std::size_t i) { return 0.3f + 0.1f * static_cast<float>(i); }

// Each list stops at eight rows and is empty without a report. An id other than the two compared
// here yields the recent files.
std::vector<ListRow> list_rows(const PageSource& src, std::string_view list_id, std::int64_t now) {
  std::vector<ListRow> out;
  if (!src.report) return out;
  const auto& rep = *src.report;
  const char* grow = rep.row.totals != stats::TotalsState::Exact ? "≥" : "";
  if (list_id == "largest-folders") {
    for (std::size_t i = 0; i < rep.largest_folders.size() && i < 8; ++i) {
      const auto& f = rep.largest_folders[i];
      out.push_back({f.path, "· " + plus(f.files + f.folders, grow) + " 项", grow + size_text(f.bytes), std::nullopt});
    }
  } else if (list_id == "largest-files") {
    for (std::size_t i = 0; i < rep.largest_files.size() && i < 8; ++i) {
      out.push_back({rep.largest_files[i].key, "", size_text(rep.largest_files[i].size), std::nullopt});
    }
  } else {
    for (std::size_t i = 0; i < rep.recent_files.size() && i < 8; ++i) {
      const auto& f = rep.recent_files[i];
      // A file without a modification time is shown as time 0.
      const std::int64_t at = f.modified.value_or(0);
      out.push_back({f.key, "", format::relative_time(at, std::max<std::int64_t>(now, 0)), format::local_datetime(at)});
    }
  }
  return out;
}

// Trailing slashes are dropped before the split, as the name would otherwise be empty: "a/b/"
// gives name "b", folder "a" and is_folder true. A path without a slash has an empty folder. The
// slash test uses the untrimmed path, because trimming removes the evidence.
RowName row_name(std::string_view list_id, std::string_view path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  RowName out;
  const auto slash = trimmed.rfind('/');
  out.name = std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
  out.folder = slash == std::string_view::npos ? std::string() : std::string(trimmed.substr(0, slash));
  out.is_folder = list_id == "largest-folders" || (!path.empty() && path.back() == '/');
  return out;
}

}  // namespace orvo::dashboard
