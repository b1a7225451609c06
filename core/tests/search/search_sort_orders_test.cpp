/*
 * Pins the ranking of file types by bytes or count, the folding of types beyond a fixed number
 * into one last row, the series order of the monthly chart and the order of moved folders. Each
 * test feeds small rows with deliberate ties, so a change in a tie-break shows up as a different
 * label or id sequence.
 */
#include <gtest/gtest.h>

#include <limits>

#include "search/sort_orders.h"

namespace orvo::search {
namespace {

std::vector<std::string> labels(const std::vector<FileTypeRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

TEST(FileTypeOrder, ByMeasureThenLabel) {
  // "doc" and "docx" tie on both measures, so only the label separates them; "b" and "c" tie on
  // bytes alone, and c's higher count must not lift it there.
  std::vector<FileTypeRow> rows = {{"a", 10, 1}, {"b", 30, 1}, {"c", 30, 5}, {"docx", 1, 9}, {"doc", 1, 9}};
  auto by_bytes = rows;
  sort_file_type_rows(by_bytes, TypeMeasure::Bytes);
  EXPECT_EQ(labels(by_bytes), (std::vector<std::string>{"b", "c", "a", "doc", "docx"}));
  auto by_count = rows;
  sort_file_type_rows(by_count, TypeMeasure::Count);
  EXPECT_EQ(labels(by_count), (std::vector<std::string>{"doc", "docx", "c", "a", "b"}));
}

TEST(FileTypeOrder, OtherRowGathersTheRestSaturating) {
  std::vector<FileTypeRow> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({std::string(1, static_cast<char>('a' + i)), 100 - i, 1});
  EXPECT_EQ(top_file_type_rows(eight, TypeMeasure::Bytes).size(), 8u);

  auto nine = eight;
  nine.push_back({"z", 5, 3});
  auto top = top_file_type_rows(nine, TypeMeasure::Bytes);
  ASSERT_EQ(top.size(), 9u);
  EXPECT_EQ(top[8].label, "其他");
  EXPECT_EQ(top[8].bytes, 5);
  EXPECT_EQ(top[8].count, 3);

  const auto max = std::numeric_limits<std::int64_t>::max();
  auto huge = eight;
  for (auto& r : huge) r.bytes = max;
  // Both rows rank behind the eight at max and fold together; their byte sum would overflow, so it
  // stops at max, while the counts still add to 2.
  huge.push_back({"y", max - 1, 1});
  huge.push_back({"z", max - 1, 1});
  top = top_file_type_rows(huge, TypeMeasure::Bytes);
  EXPECT_EQ(top.back().bytes, max);
  EXPECT_EQ(top.back().count, 2);
}

TEST(MonthlySeries, SixThenOther) {
  std::vector<MonthlyTypeTotal> totals = {{"png", 5}, {"jpg", 9}, {"doc", 5}, {"a", 1}, {"b", 2}, {"c", 3}};
  EXPECT_EQ(monthly_series_labels(totals), (std::vector<std::string>{"jpg", "doc", "png", "c", "b", "a"}));
  // A seventh type adds the gathering label even though its total is 0.
  totals.push_back({"d", 0});
  EXPECT_EQ(monthly_series_labels(totals), (std::vector<std::string>{"jpg", "doc", "png", "c", "b", "a", "其他"}));
}

TEST(MovedFolderOrder, DeeperFirstThenPathDescending) {
  std::vector<MovedFolderRow> rows = {{1, "a/b/"}, {2, "a/x/"}, {3, "a/b/c/"}, {4, "a/y/"}, {5, "a/\xC3\xA9/"}};
  sort_moved_folder_rows(rows);
  std::vector<std::int64_t> ids;
  for (auto& r : rows) ids.push_back(r.id);
  // "a/é/" is one byte longer than "a/b/"; bytes compare unsigned.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 5, 4, 2, 1}));
}

}  // namespace
}  // namespace orvo::search
