#pragma once
// Fixed orders of three kinds of rows: the dashboard's file-type rows, the
// series of the monthly additions chart, and the folder rows a folder move
// rewrites (deepest first). All sorts are stable; labels and paths compare as
// bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::search {

struct FileTypeRow {
  std::string label;
  std::int64_t bytes = 0;
  std::int64_t count = 0;
};

struct MonthlyTypeTotal {
  std::string label;
  std::int64_t total = 0;
};

struct MovedFolderRow {
  std::int64_t id = 0;
  std::string path;
};

enum class TypeMeasure { Bytes, Count };

// The label of the row or series that gathers the types beyond the first few.
inline constexpr const char* kOtherLabel = "其他";

// Larger measure first; ties by label.
void sort_file_type_rows(std::vector<FileTypeRow>& rows, TypeMeasure measure);
// Sorted by the measure, the first 8, then one "其他" row summing the rest
// (each sum saturating) when there are more.
std::vector<FileTypeRow> top_file_type_rows(std::vector<FileTypeRow> rows, TypeMeasure measure);

// Larger total first; ties by label.
void sort_monthly_type_totals(std::vector<MonthlyTypeTotal>& totals);
// The chart's series: the labels of the first 6, then "其他" when there are more.
std::vector<std::string> monthly_series_labels(std::vector<MonthlyTypeTotal> totals);

// Longer path first; equal lengths by path descending.
void sort_moved_folder_rows(std::vector<MovedFolderRow>& rows);

}  // namespace orvo::search
