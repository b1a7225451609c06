// The statistics statements on real databases: extensions, size buckets,
// files without a modification time, the monthly window and its series in
// several local time zones, and the type lists.

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "stats/queries.h"
#include "stats/report.h"
#include "stats_fixture.h"

namespace orvo::stats {
namespace {

using test::File;
using test::must;
using test::utc;

TEST(StatsQueries, ExtensionOfEachNameComesFromTheNameAlone) {
  struct Case {
    const char* key;
    const char* ext;
  };
  const std::vector<Case> cases = {
      {"README", "无扩展名"},      {".bashrc", "无扩展名"},       {"archive.", "无扩展名"},
      {"Photo.JPG", "jpg"},        {"a.tar.gz", "gz"},            {".config.json", "json"},
      {"dir.v2/plain", "无扩展名"}, {"dir/..", "无扩展名"},        {"deep/x/Report.Final.PDF", "pdf"},
      {"ÉTÉ.Ü", "Ü"},  // SQLite's lower() folds ASCII letters only
  };
  // Distinct powers of two: each type's bytes tell which files it holds.
  std::vector<File> files;
  // Gathered by extension: the five names without one have sizes 1, 2, 4, 64 and 128, so their row
  // must hold 199 bytes and 5 files. Any other sum shows by its bits which name went astray.
  std::map<std::string, TypeRow> want;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::int64_t size = std::int64_t{1} << i;
    files.push_back({cases[i].key, size, utc(2024, 5, 1)});
    auto& row = want[cases[i].ext];
    row.ext = cases[i].ext;
    row.bytes += size;
    row.count += 1;
  }

  auto c = test::stats_db();
  const auto ns = test::index_files(c, "exts", files);
  std::map<std::string, TypeRow> got;
  for (auto& row : must(file_types(c, ns))) got[row.ext] = row;
  EXPECT_EQ(got, want);

  // All files share one May noon, so there is a single month. The cases form six types, which just
  // fit the six series, so none is folded and the two maps can be compared whole.
  test::LocalZone zone("UTC0");
  const auto monthly = must(monthly_by_type(c, ns));
  ASSERT_EQ(monthly.months.size(), 1u);
  // The monthly statement reads the same expression.
  std::map<std::string, std::int64_t> series, want_series;
  for (std::size_t i = 0; i < monthly.series.size(); ++i) series[monthly.series[i]] = monthly.months[0].bytes[i];
  for (const auto& [ext, row] : want) want_series[ext] = row.bytes;
  EXPECT_EQ(series, want_series);
}

TEST(StatsQueries, SizeBucketsSplitAtTheirBounds) {
  // "b" and "c", "d" and "e", "f" and "g", and "h" and "i" lie on either side of a limit: the
  // lower bound belongs to a bucket, the upper one to the next. No file falls between 16 MB and
  // 128 MB, yet that bucket must be listed with 0, and 5 GiB needs 64-bit sizes.
  const std::int64_t gib = 1073741824;
  auto c = test::stats_db();
  const auto ns = test::index_files(c, "sizes",
                                    {{"a", 0},
                                     {"b", 1023},
                                     {"c", 1024},
                                     {"d", 16383},
                                     {"e", 16384},
                                     {"f", 1048575},
                                     {"g", 1048576},
                                     {"h", gib - 1},
                                     {"i", gib},
                                     {"j", 5 * gib}});
  const std::vector<SizeBucket> want = {
      {"< 1 KB", 2},         {"1 KB – 16 KB", 2},    {"16 KB – 256 KB", 1}, {"256 KB – 1 MB", 1},
      {"1 MB – 16 MB", 1},   {"16 MB – 128 MB", 0},  {"128 MB – 1 GB", 1},  {"≥ 1 GB", 2},
  };
  EXPECT_EQ(must(size_buckets(c, ns)), want);
  // The en dash and the sign are the exact code points.
  EXPECT_EQ(want[1].label, "1 KB \xE2\x80\x93 16 KB");
  // The report's labels were matched against this list above, so fixing its bytes here fixes
  // theirs as well.
  EXPECT_EQ(want[7].label, "\xE2\x89\xA5 1 GB");
}

TEST(StatsQueries, FilesWithoutModifiedTimeCountEverywhereButRecentAndMonthly) {
  test::LocalZone zone("UTC0");
  auto c = test::stats_db();
  const auto t = utc(2024, 6, 1);
  // The undated file is the larger one, so leaving it out by mistake would change the totals, the
  // average (5010 / 2 = 2505) and the first place among the largest files.
  const auto ns = test::index_files(c, "nulls", {{"top/undated.bin", 5000, std::nullopt}, {"top/dated.txt", 10, t}});

  ReportCache cache;
  auto stats = must(connection_report(c, {"nulls"}, "nulls", cache));
  ASSERT_TRUE(stats.report);
  const auto& r = *stats.report;
  EXPECT_EQ(r.row.objects, 2);  // statement 2
  EXPECT_EQ(r.row.bytes, 5010);
  EXPECT_EQ(r.average_size, 2505);
  // Both types have one file, so the extension decides: "bin" before "txt".
  EXPECT_EQ(r.types_by_count, (std::vector<TypeRow>{{"bin", 5000, 1}, {"txt", 10, 1}}));  // statement 4
  EXPECT_EQ(r.largest_files, (std::vector<FileRow>{{std::nullopt, "top/undated.bin", "undated.bin", 5000},
                                                   {t, "top/dated.txt", "dated.txt", 10}}));  // statement 6
  EXPECT_EQ(r.size_buckets[0].count, 1);                                                       // statement 8
  EXPECT_EQ(r.size_buckets[1].count, 1);
  EXPECT_EQ(r.recent_files, (std::vector<FileRow>{{t, "top/dated.txt", "dated.txt", 10}}));    // statement 7
  // The undated file adds neither a series nor a month. With a window inside one year the label
  // carries no year.
  EXPECT_EQ(r.monthly, (MonthlyByType{{"txt"}, {{"2024-06", "6月", {10}, {1}}}}));             // statement 9
  EXPECT_EQ(r.largest_folders, (std::vector<FolderRow>{{"top/", 5010, 2, 0}}));
  (void)ns;
}

TEST(StatsQueries, EmptyNamespaceHasZeroBucketsAndNothingElse) {
  auto c = test::stats_db();
  // A run that finishes without files still counts as indexed, so a report is built rather than
  // left out.
  test::index_files(c, "empty", {});
  ReportCache cache;
  auto stats = must(connection_report(c, {"empty"}, "empty", cache));
  ASSERT_TRUE(stats.report);
  const auto& r = *stats.report;
  EXPECT_EQ(r.row.objects, 0);
  // No objects must give an average of 0 instead of a division by zero.
  EXPECT_EQ(r.average_size, 0);
  ASSERT_EQ(r.size_buckets.size(), 8u);
  for (const auto& b : r.size_buckets) EXPECT_EQ(b.count, 0) << b.label;
  EXPECT_TRUE(r.types_by_bytes.empty() && r.types_by_count.empty() && r.largest_folders.empty());
  EXPECT_TRUE(r.largest_files.empty() && r.recent_files.empty());
  EXPECT_EQ(r.monthly, MonthlyByType{});
}

// One set of files and the month rows expected from it; keys and labels run in parallel, oldest
// month first.
struct MonthCase {
  const char* name;
  std::vector<std::pair<int, int>> data;  // (year, month) of one file each
  std::vector<std::string> keys;
  std::vector<std::string> labels;
};

class StatsMonthWindow : public ::testing::TestWithParam<MonthCase> {};

TEST_P(StatsMonthWindow, KeysAndLabels) {
  test::LocalZone zone("UTC0");
  const auto& p = GetParam();
  std::vector<File> files;
  for (std::size_t i = 0; i < p.data.size(); ++i) {
    // The middle of the month at noon keeps each file away from month edges. The shared extension
    // gives a single series, so counts[0] below holds all files of a month.
    files.push_back({"f" + std::to_string(i) + ".dat", 100, utc(p.data[i].first, p.data[i].second, 15)});
  }
  auto c = test::stats_db();
  const auto ns = test::index_files(c, "months", files);
  const auto m = must(monthly_by_type(c, ns));
  std::vector<std::string> keys, labels;
  std::int64_t counted = 0;
  for (const auto& row : m.months) {
    keys.push_back(row.key);
    labels.push_back(row.label);
    ASSERT_EQ(row.counts.size(), m.series.size());
    counted += row.counts[0];
  }
  EXPECT_EQ(keys, p.keys);
  EXPECT_EQ(labels, p.labels);
  EXPECT_EQ(m.series, std::vector<std::string>{"dat"});
  // Every file inside the window is counted once; the others not at all.
  std::int64_t inside = 0;
  for (const auto& [y, mo] : p.data) {
    const auto key = fmt::format("{}-{:02}", y, mo);
    // Adds 1 for each file whose month is in the window, so two files in April count twice. In the
    // three-year case January 2022 and March 2023 fall outside, leaving 3 of 5.
    inside += std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  EXPECT_EQ(counted, inside);
}

// The window ends at the newest month with a file and goes back at most twelve: from 2024-03 it
// starts at 2023-04, so 2023-03 just misses. A month without files still gets its row, and labels
// name the year only when the window touches two years.
INSTANTIATE_TEST_SUITE_P(
    Windows, StatsMonthWindow,
    ::testing::Values(
        MonthCase{"OneYearWithAGap",
                  {{2024, 3}, {2024, 4}, {2024, 4}, {2024, 6}, {2024, 7}},
                  {"2024-03", "2024-04", "2024-05", "2024-06", "2024-07"},
                  {"3月", "4月", "5月", "6月", "7月"}},
        MonthCase{"AcrossAYearEnd",
                  {{2024, 11}, {2025, 2}, {2024, 12}, {2025, 1}},
                  {"2024-11", "2024-12", "2025-01", "2025-02"},
                  {"24年11月", "24年12月", "25年1月", "25年2月"}},
        MonthCase{"ThreeYearsKeepTheLastTwelveMonths",
                  {{2022, 1}, {2023, 3}, {2023, 4}, {2023, 12}, {2024, 3}},
                  {"2023-04", "2023-05", "2023-06", "2023-07", "2023-08", "2023-09", "2023-10", "2023-11",
                   "2023-12", "2024-01", "2024-02", "2024-03"},
                  {"23年4月", "23年5月", "23年6月", "23年7月", "23年8月", "23年9月", "23年10月", "23年11月",
                   "23年12月", "24年1月", "24年2月", "24年3月"}},
        MonthCase{"CenturyYearLabelsAreNotZeroFilled",
                  {{2099, 12}, {2100, 1}},
                  {"2099-12", "2100-01"},
                  {"99年12月", "0年1月"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatsQueries, MonthFollowsTheLocalZone) {
  // 20:00 UTC on 31 January is already February east of UTC; 02:00 UTC on
  // 1 March is still February west of it.
  struct Case {
    const char* tz;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"UTC0", {"2024-01", "2024-02", "2024-03"}},
      {"XST-8", {"2024-02", "2024-03"}},
      {"YST5", {"2024-01", "2024-02"}},
  };
  auto c = test::stats_db();
  // Indexed once and read under three zones on one connection, so the month has to be worked out
  // when the statement runs. In "YST5", five hours behind UTC, the March file falls on 29 February
  // at 21:00; in UTC the empty February still appears between the two files.
  const auto ns =
      test::index_files(c, "zones", {{"jan.a", 1, utc(2024, 1, 31, 20)}, {"mar.a", 2, utc(2024, 3, 1, 2)}});
  for (const auto& k : cases) {
    test::LocalZone zone(k.tz);
    const auto m = must(monthly_by_type(c, ns));
    std::vector<std::string> keys;
    for (const auto& row : m.months) keys.push_back(row.key);
    EXPECT_EQ(keys, k.keys) << k.tz;
  }
}

TEST(StatsQueries, EightExtensionsLeaveTwoInOther) {
  test::LocalZone zone("UTC0");
  // Equal sums go by extension in byte order: "a" before "ab" before "b",
  // and a non-ASCII text after all of them.
  const std::vector<std::pair<std::string, std::int64_t>> exts = {
      {"b", 500}, {"ab", 500}, {"a", 500}, {"é", 500}, {"big", 900}, {"mid", 700}, {"low", 3}, {"tiny", 2}};
  // June doubles every May size, so window sums are three times the listed numbers: the ties at
  // 500 stay ties at 1500 and the order is unchanged.
  std::vector<File> files;
  for (const auto& [ext, bytes] : exts) {
    files.push_back({"may." + ext, bytes, utc(2024, 5, 3)});
    files.push_back({"june." + ext, 2 * bytes, utc(2024, 6, 3)});
  }
  // Its million bytes would lead the ranking if sums covered the whole history. It also makes the
  // history long enough for a full window of twelve months, 2023-07 to 2024-06.
  files.push_back({"old.gone", 1'000'000, utc(2022, 1, 3)});  // outside the window
  auto c = test::stats_db();
  const auto ns = test::index_files(c, "eight", files);
  const auto m = must(monthly_by_type(c, ns));
  EXPECT_EQ(m.series, (std::vector<std::string>{"big", "mid", "a", "ab", "b", "é", "其他"}));
  ASSERT_EQ(m.months.size(), 12u);
  EXPECT_EQ(m.months.front().key, "2023-07");
  // Index 10 is May: "low" and "tiny" fold to 3 + 2 = 5 bytes in 2 files. June, the last row, has
  // twice the bytes and the same number of files.
  EXPECT_EQ(m.months[10].bytes, (std::vector<std::int64_t>{900, 700, 500, 500, 500, 500, 5}));
  EXPECT_EQ(m.months[10].counts, (std::vector<std::int64_t>{1, 1, 1, 1, 1, 1, 2}));
  EXPECT_EQ(m.months[11].bytes, (std::vector<std::int64_t>{1800, 1400, 1000, 1000, 1000, 1000, 10}));
  EXPECT_EQ(m.months[0].bytes, std::vector<std::int64_t>(7, 0));
}

TEST(StatsTopTypes, KeepsEightAndFoldsTheRestIntoOther) {
  std::vector<TypeRow> ten;
  // Bytes fall from 100 to 91 while counts rise from 1 to 10, so the two orders are exact
  // opposites. By bytes t8 and t9 are folded, by count t1 and t0.
  for (int i = 0; i < 10; ++i) ten.push_back({"t" + std::to_string(i), 100 - i, i + 1});
  const auto by_bytes = top_types(ten, TypeOrder::Bytes);
  ASSERT_EQ(by_bytes.size(), 9u);
  EXPECT_EQ(by_bytes[0].ext, "t0");
  EXPECT_EQ(by_bytes[8], (TypeRow{"其他", 91 + 92, 9 + 10}));
  const auto by_count = top_types(ten, TypeOrder::Count);
  EXPECT_EQ(by_count[0].ext, "t9");
  EXPECT_EQ(by_count[8], (TypeRow{"其他", 100 + 99, 1 + 2}));

  // Exactly eight types must stay as they are, with no gathering row; t0 comes last by its count
  // of 1.
  const std::vector<TypeRow> eight(ten.begin(), ten.begin() + 8);
  const auto kept = top_types(eight, TypeOrder::Count);
  EXPECT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept.back().ext, "t0");

  // Equal numbers by extension in byte order; the other number plays no part.
  const std::vector<TypeRow> ties = {{"b", 5, 1}, {"é", 5, 1}, {"ab", 5, 9}, {"a", 5, 1}};
  auto exts = [](const std::vector<TypeRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.ext);
    return out;
  };
  // All four tie at 5 bytes, so ab's count of 9 gives it no advantage here; by count it moves to
  // the front.
  EXPECT_EQ(exts(top_types(ties, TypeOrder::Bytes)), (std::vector<std::string>{"a", "ab", "b", "é"}));
  EXPECT_EQ(exts(top_types(ties, TypeOrder::Count)), (std::vector<std::string>{"ab", "a", "b", "é"}));

  // Sums past the 64-bit limit stop at it.
  std::vector<TypeRow> huge(8, TypeRow{"x", INT64_MAX, 1});
  // "y" and "z" tie with the eight "x" rows and follow them by extension, so these two are the
  // ones folded, and adding them would overflow.
  huge.push_back({"y", INT64_MAX, 1});
  huge.push_back({"z", INT64_MAX, 1});
  EXPECT_EQ(top_types(huge, TypeOrder::Bytes).back().bytes, INT64_MAX);
}

}  // namespace
}  // namespace orvo::stats
