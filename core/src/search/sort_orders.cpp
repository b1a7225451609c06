/*
 * Orders rows with stable sorts whose ties fall back to a byte comparison, so equal figures come
 * out in the same order each time. The two functions that cut a list short take their rows by
 * value, sort that copy and gather what lies beyond the limit under kOtherLabel.
 */
#include "search/sort_orders.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace orvo::search {

namespace {

// std::string's operator< compares through char_traits<char>, which is
// unsigned byte order; a proper prefix comes first.
bool label_less(const std::string& a, const std::string& b) { return std::string_view(a) < std::string_view(b); }

// An overflow needs both operands to have the same sign, so the sign of b alone tells which limit
// was passed: max + 1 gives max, min + -1 gives min.
std::int64_t add_saturating_signed(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

constexpr std::size_t kTopTypes = 8;
constexpr std::size_t kTopSeries = 6;

}  // namespace

void sort_file_type_rows(std::vector<FileTypeRow>& rows, TypeMeasure measure) {
  auto value = [measure](const FileTypeRow& r) { return measure == TypeMeasure::Bytes ? r.bytes : r.count; };
  std::stable_sort(rows.begin(), rows.end(), [&](const FileTypeRow& a, const FileTypeRow& b) {
    if (value(a) != value(b)) return value(a) > value(b);
    return label_less(a.label, b.label);
  });
}

std::vector<FileTypeRow> top_file_type_rows(std::vector<FileTypeRow> rows, TypeMeasure measure) {
  sort_file_type_rows(rows, measure);
  if (rows.size() <= kTopTypes) return rows;
  FileTypeRow other{kOtherLabel, 0, 0};
  // The tail is summed before resize drops it. Ten rows fold indexes 8 and 9 into one, leaving
  // nine.
  for (std::size_t i = kTopTypes; i < rows.size(); ++i) {
    other.bytes = add_saturating_signed(other.bytes, rows[i].bytes);
    other.count = add_saturating_signed(other.count, rows[i].count);
  }
  rows.resize(kTopTypes);
  rows.push_back(std::move(other));
  return rows;
}

void sort_monthly_type_totals(std::vector<MonthlyTypeTotal>& totals) {
  std::stable_sort(totals.begin(), totals.end(), [](const MonthlyTypeTotal& a, const MonthlyTypeTotal& b) {
    if (a.total != b.total) return a.total > b.total;
    return label_less(a.label, b.label);
  });
}

std::vector<std::string> monthly_series_labels(std::vector<MonthlyTypeTotal> totals) {
  sort_monthly_type_totals(totals);
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < totals.size() && i < kTopSeries; ++i) labels.push_back(totals[i].label);
  if (totals.size() > kTopSeries) labels.emplace_back(kOtherLabel);
  return labels;
}

void sort_moved_folder_rows(std::vector<MovedFolderRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const MovedFolderRow& a, const MovedFolderRow& b) {
    // A path is longer than any proper prefix of it, so a folder precedes the folders that contain
    // it.
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return label_less(b.path, a.path);
  });
}

}  // namespace orvo::search
