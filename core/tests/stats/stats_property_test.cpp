// Random namespaces of a few thousand files in one database: every report
// matches a recount of the generated files done here, in a zone east of UTC.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <fmt/format.h>

#include "stats/report.h"
#include "stats_fixture.h"

namespace orvo::stats {
namespace {

using test::File;
using test::must;

std::string name_of(const std::string& key) { return key.substr(key.rfind('/') + 1); }

// The extension as a person would read it: the text after the last dot,
// ASCII letters lowered; none for "README", ".bashrc" or "archive.".
std::string ext_of(const std::string& name) {
  // Only a dot with text on both sides starts an extension: "f00001.tar.gz" gives "gz",
  // ".f00001.txt" gives "txt", while ".f00001" has its last dot at 0 and gives none.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size() || (dot == 0)) return "无扩展名";
  std::string ext = name.substr(dot + 1);
  for (auto& ch : ext) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return ext;
}

std::vector<File> random_files(std::mt19937_64& rng, int n) {
  // "x.y" puts a dot in a folder name, which must not be taken for an extension, and the non-ASCII
  // segment exercises byte order in paths.
  const std::vector<std::string> segments = {"a", "b", "Docs", "x.y", "深"};
  // These endings make twelve distinct types once case is folded and "" and "." both count as no
  // extension. That is more than the eight listed types and the six monthly series, so both
  // folding paths run.
  const std::vector<std::string> exts = {"",     ".txt", ".TXT", ".jpg", ".tar.gz", ".", ".json",
                                         ".md",  ".png", ".mp4", ".log", ".csv",    ".Zip", ".bin"};
  // Each bucket limit appears with the value just below it, and a quarter of the files take one of
  // these sizes, so an off-by-one at a limit changes the counts.
  const std::vector<std::int64_t> bounds = {0, 1023, 1024, 16383, 16384, 262143, 262144, 1048575, 1048576,
                                            16777215, 16777216, 134217727, 134217728, 1073741823, 1073741824};
  std::vector<File> files;
  for (int i = 0; i < n; ++i) {
    std::string key;
    // The depth is drawn once, in the loop's initializer; 0 leaves the file at the root, where it
    // belongs to no listed folder.
    for (int d = std::uniform_int_distribution(0, 3)(rng); d > 0; --d) {
      key += segments[rng() % segments.size()] + "/";
    }
    // Unique names keep the order of equal sizes and times well defined.
    key += (rng() % 10 == 0 ? "." : "") + fmt::format("f{:05}", i) + exts[rng() % exts.size()];
    std::int64_t size;
    if (rng() % 4 == 0) {
      size = bounds[rng() % bounds.size()];
    } else {
      // A uniform exponent spreads the files over all magnitudes instead of crowding them near the
      // top. The largest, about 2^31.5, does not fit a signed 32-bit integer.
      size = static_cast<std::int64_t>(std::exp2(std::uniform_real_distribution(0.0, 31.5)(rng)));
    }
    std::optional<std::int64_t> modified;
    // About one file in ten has no time. The others spread over almost four years, so the
    // twelve-month window has to leave many of them out.
    if (rng() % 10 != 0) modified = std::uniform_int_distribution<std::int64_t>(1'600'000'000, 1'720'000'000)(rng);
    files.push_back({std::move(key), size, modified});
  }
  return files;
}

struct Recount {
  ConnectionsSummary one;  // the row alone
  std::vector<TypeRow> types_by_bytes, types_by_count;
  std::vector<FolderRow> folders;
  std::vector<FileRow> largest, recent;
  std::vector<std::int64_t> buckets;
  MonthlyByType monthly;
};

// Sorts by the chosen measure, largest first, then by extension. Extensions are unique in the
// callers' lists, so the order is total and the unstable std::sort cannot change the result.
std::vector<TypeRow> ranked(std::vector<TypeRow> rows, bool by_bytes) {
  std::sort(rows.begin(), rows.end(), [&](const TypeRow& a, const TypeRow& b) {
    const auto x = by_bytes ? a.bytes : a.count;
    const auto y = by_bytes ? b.bytes : b.count;
    return x != y ? x > y : a.ext < b.ext;
  });
  // With twelve types, rows 8 to 11 are added into one row and the list ends with nine entries.
  // The sums must be taken before resize() drops those rows.
  if (rows.size() > 8) {
    TypeRow other{"其他", 0, 0};
    for (std::size_t i = 8; i < rows.size(); ++i) {
      other.bytes += rows[i].bytes;
      other.count += rows[i].count;
    }
    rows.resize(8);
    rows.push_back(other);
  }
  return rows;
}

Recount recount(const std::vector<File>& files) {
  Recount out;
  std::map<std::string, TypeRow> types;
  std::map<std::string, FolderRow> folders;
  std::set<std::string> all_folders;
  // Exclusive upper limits of the first seven buckets; the eighth has none.
  const std::vector<std::int64_t> bounds = {1024, 16384, 262144, 1048576, 16777216, 134217728, 1073741824};
  out.buckets.assign(8, 0);
  std::map<std::string, std::map<std::string, std::pair<std::int64_t, std::int64_t>>> months;  // "YYYY-MM"
  std::int64_t bytes = 0;
  for (const auto& f : files) {
    const auto name = name_of(f.key);
    bytes += f.size;
    auto& t = types[ext_of(name)];
    t.ext = ext_of(name);
    t.bytes += f.size;
    t.count += 1;
    // Every slash ends one ancestor path, so "a/b/f" adds its size to "a/" and to "a/b/". Folder
    // totals therefore include everything below them.
    for (auto slash = f.key.find('/'); slash != std::string::npos; slash = f.key.find('/', slash + 1)) {
      const auto path = f.key.substr(0, slash + 1);
      all_folders.insert(path);
      auto& row = folders[path];
      row.path = path;
      row.bytes += f.size;
      row.files += 1;
    }
    // k counts the limits that the size has reached: 1023 passes none and lands in bucket 0, 1024
    // passes one and lands in bucket 1, and 1073741824 passes all seven and lands in bucket 7.
    std::size_t k = 0;
    while (k < bounds.size() && f.size >= bounds[k]) ++k;
    out.buckets[k] += 1;
    if (f.modified) {
      // The month is taken in the process's local zone, so the caller must keep its LocalZone
      // alive during the recount.
      const std::time_t t = *f.modified;
      std::tm tm{};
      ::localtime_r(&t, &tm);
      auto& m = months[fmt::format("{}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1)][ext_of(name)];
      m.first += 1;
      m.second += f.size;
    }
  }
  // Counts subfolders at any depth, not just direct children. Paths end in "/", so a prefix match
  // cannot confuse "a/" with a sibling such as "ab/".
  for (auto& [path, row] : folders) {
    for (const auto& other : all_folders) row.folders += other.size() > path.size() && other.starts_with(path);
  }
  // Key and index time are not known here; the test sets them for each namespace before it
  // compares.
  out.one.rows.push_back({0, "", 1, static_cast<std::int64_t>(files.size()), bytes,
                          static_cast<std::int64_t>(all_folders.size()), true, false, TotalsState::Exact});

  std::vector<TypeRow> type_list;
  for (auto& [ext, row] : types) type_list.push_back(row);
  out.types_by_bytes = ranked(type_list, true);
  out.types_by_count = ranked(type_list, false);

  for (auto& [path, row] : folders) out.folders.push_back(row);
  std::sort(out.folders.begin(), out.folders.end(), [](const FolderRow& a, const FolderRow& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
  });
  out.folders.resize(std::min<std::size_t>(10, out.folders.size()));

  for (const auto& f : files) {
    out.largest.push_back({f.modified, f.key, name_of(f.key), f.size});
    if (f.modified) out.recent.push_back({f.modified, f.key, name_of(f.key), f.size});
  }
  // The name settles equal sizes here and equal times below; the running number in each generated
  // name makes that enough.
  std::sort(out.largest.begin(), out.largest.end(),
            [](const FileRow& a, const FileRow& b) { return a.size != b.size ? a.size > b.size : a.name < b.name; });
  std::sort(out.recent.begin(), out.recent.end(), [](const FileRow& a, const FileRow& b) {
    return a.modified != b.modified ? *a.modified > *b.modified : a.name < b.name;
  });
  out.largest.resize(std::min<std::size_t>(10, out.largest.size()));
  out.recent.resize(std::min<std::size_t>(10, out.recent.size()));

  // The last twelve calendar months up to the newest, named by text.
  if (!months.empty()) {
    // "YYYY-MM" keys sort as text in calendar order, so the map's last key is the newest month and
    // its first the oldest.
    int y = std::stoi(months.rbegin()->first.substr(0, 4));
    int m = std::stoi(months.rbegin()->first.substr(5));
    std::vector<std::string> window;
    for (int i = 0; i < 12; ++i) {
      const auto key = fmt::format("{}-{:02}", y, m);
      // Stops before the oldest month with files, so a shorter history gives fewer than twelve
      // rows. Empty months in between stay in the window.
      if (key < months.begin()->first) break;
      window.insert(window.begin(), key);
      // Stepping back from January turns month 0 into December of the year before: 2024-01 is
      // followed by 2023-12.
      if (--m == 0) m = 12, --y;
    }
    // Only files inside the window count towards the ranking, so a type seen only in older months
    // gets no series.
    std::map<std::string, std::int64_t> sums;
    for (const auto& key : window) {
      if (auto it = months.find(key); it != months.end()) {
        for (const auto& [ext, v] : it->second) sums[ext] += v.second;
      }
    }
    std::vector<TypeRow> by_sum;
    for (const auto& [ext, b] : sums) by_sum.push_back({ext, b, 0});
    // ranked() may append its own gathering row at position 8, but just the first six entries are
    // read, so that row never becomes a series here.
    by_sum = ranked(by_sum, true);
    for (std::size_t i = 0; i < by_sum.size() && i < 6; ++i) out.monthly.series.push_back(by_sum[i].ext);
    if (sums.size() > 6) out.monthly.series.push_back("其他");
    const bool years = window.front().substr(0, 4) != window.back().substr(0, 4);
    for (const auto& key : window) {
      // Each month holds one cell per series, and a month without files keeps its zeros.
      MonthRow row{key, "", std::vector<std::int64_t>(out.monthly.series.size()),
                   std::vector<std::int64_t>(out.monthly.series.size())};
      const int month = std::stoi(key.substr(5));
      row.label = years ? fmt::format("{}年{}月", std::stoi(key.substr(2, 2)), month) : fmt::format("{}月", month);
      if (auto it = months.find(key); it != months.end()) {
        for (const auto& [ext, v] : it->second) {
          // An extension outside the first six goes to the last column, which is the gathering
          // one: it can only be missing from the series when there are more than six sums.
          const auto pos = std::find(out.monthly.series.begin(), out.monthly.series.end(), ext);
          const std::size_t at = pos != out.monthly.series.end() && pos - out.monthly.series.begin() < 6
                                     ? static_cast<std::size_t>(pos - out.monthly.series.begin())
                                     : out.monthly.series.size() - 1;
          row.counts[at] += v.first;
          row.bytes[at] += v.second;
        }
      }
      out.monthly.months.push_back(std::move(row));
    }
  }
  return out;
}

TEST(StatsProperty, ReportsMatchARecountOfTheFiles) {
  // POSIX offsets count westward, so "XST-8" is eight hours ahead of UTC. It stays set for the
  // recount and the reports, since both must cut months at the same local midnight.
  test::LocalZone zone("XST-8");
  auto c = test::stats_db();
  // The fixed seed repeats the same files on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937_64 rng(20240601);
  std::vector<std::string> keys;
  std::vector<std::vector<File>> all;
  for (int i = 0; i < 3; ++i) {
    keys.push_back(fmt::format("s3\nns{}", i));
    all.push_back(random_files(rng, 2000 + 700 * i));
    test::index_files(c, keys.back(), all.back(), 1'700'000'000 + i);
  }
  // One cache serves all three selections, so a report stored under the wrong namespace would fail
  // the next round.
  ReportCache cache;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    const auto want = recount(all[i]);
    auto s = must(connection_report(c, keys, keys[i], cache));
    ASSERT_TRUE(s.report);
    const auto& r = *s.report;
    auto row = want.one.rows[0];
    row.key = keys[i];
    row.indexed_at = 1'700'000'000 + static_cast<std::int64_t>(i);
    EXPECT_EQ(r.row, row);
    EXPECT_EQ(s.summary.rows[i], row);
    EXPECT_EQ(r.types_by_bytes, want.types_by_bytes);
    EXPECT_EQ(r.types_by_count, want.types_by_count);
    EXPECT_EQ(r.largest_folders, want.folders);
    EXPECT_EQ(r.largest_files, want.largest);
    EXPECT_EQ(r.recent_files, want.recent);
    std::vector<std::int64_t> buckets;
    for (const auto& b : r.size_buckets) buckets.push_back(b.count);
    EXPECT_EQ(buckets, want.buckets);
    EXPECT_EQ(r.monthly, want.monthly);
    // Integer division, truncated; each namespace has at least 2000 files, so the divisor is not
    // zero.
    EXPECT_EQ(r.average_size, row.bytes / row.objects);
  }
}

}  // namespace
}  // namespace orvo::stats
