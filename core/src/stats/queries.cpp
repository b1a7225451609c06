/*
 * Reads the dashboard's figures over one connection and shapes them into rows. request_stamps
 * gives one stamp per requested key, and summarize joins those stamps with object, byte and folder
 * totals. The per-namespace readers take an id and run one query each, passing their cells through
 * the typed column readers so that a wrong type ends the call with an error. top_types ranks rows
 * already read and needs no connection.
 */
#include "stats/queries.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "store/rows.h"

namespace orvo::stats {

namespace {

// The lower-cased text after the last dot of o.name; empty without a dot,
// for a dot-file's only dot, and for a name ending in a dot. The ELSE branch
// strips from the right every character the name holds besides its dots,
// which leaves the name up to its last dot, and removes that prefix.
constexpr const char* kExtension =
    "CASE\n  WHEN instr(o.name, '.') = 0 THEN ''\n  WHEN o.name LIKE '.%' AND instr(substr(o.name, 2), '.') = 0 THEN "
    "''\n  WHEN o.name LIKE '%.' THEN ''\n  ELSE lower(replace(o.name, rtrim(o.name, replace(o.name, '.', '')), "
    "''))\nEND";

// There is no WHERE clause: the whole table is read and request_stamps picks its rows by key. The
// two EXISTS columns give 0 or 1. Column positions are fixed by the reads there, so both must
// change together.
constexpr const char* kStamps =
    "SELECT id, key, gen, indexed_at,\n"
    "                EXISTS(SELECT 1 FROM index_runs r WHERE r.ns = namespaces.id),\n"
    "                totals_exact,\n"
    "                totals_stamp,\n"
    "                EXISTS(SELECT 1 FROM totals_rebuild b WHERE b.ns = namespaces.id)\n"
    "         FROM namespaces";

// The inner join gives no row to a namespace without files, whose counts then stay at the zero
// defaults of Totals.
constexpr const char* kObjectCounts =
    "SELECT d.ns, COUNT(o.id), COALESCE(SUM(o.size), 0)\n"
    "         FROM dirs d\n"
    "         JOIN objects o ON o.dir = d.id AND o.is_dir = 0\n"
    "         WHERE d.ns IN ({})\n"
    "         GROUP BY d.ns";

// The folder count comes from the folders column of the row with the empty path, the namespace's
// root.
constexpr const char* kRootFolders = "SELECT ns, folders FROM dirs WHERE path = '' AND ns IN ({})";

// GROUP BY 1 groups on the computed extension, after lower-casing, so "A.JPG" and "b.jpg" share
// the row "jpg".
constexpr const char* kFileTypes =
    "SELECT {}, COUNT(*), COALESCE(SUM(o.size), 0)\n"
    "         FROM objects o\n"
    "         JOIN dirs d ON d.id = o.dir\n"
    "         WHERE d.ns = ?1 AND o.is_dir = 0\n"
    "         GROUP BY 1";

// The root is left out of the ranking, and ties in bytes go by path.
constexpr const char* kLargestFolders =
    "SELECT path, bytes, files, folders\n"
    "         FROM dirs\n"
    "         WHERE ns = ?1 AND path != ''\n"
    "         ORDER BY bytes DESC, path ASC\n"
    "         LIMIT {}";

// INDEXED BY makes SQLite refuse to prepare the statement when the named index is missing or
// cannot serve it. A change to that index or to these conditions therefore shows up as an error
// and not as a slow scan.
constexpr const char* kLargestFiles =
    "SELECT d.path, o.name, o.size, o.modified\n"
    "         FROM objects o INDEXED BY objects_files_by_size\n"
    "         JOIN dirs d ON d.id = o.dir\n"
    "         WHERE o.is_dir = 0 AND o.unsorted = 0 AND d.ns = ?1\n"
    "         ORDER BY o.size DESC, o.name ASC\n"
    "         LIMIT 10";

// Files without a modification time are left out here, while the list by size keeps them.
constexpr const char* kRecentFiles =
    "SELECT d.path, o.name, o.size, o.modified\n"
    "         FROM objects o INDEXED BY objects_files_by_modified\n"
    "         JOIN dirs d ON d.id = o.dir\n"
    "         WHERE o.is_dir = 0 AND o.modified IS NOT NULL AND o.unsorted = 0 AND d.ns = ?1\n"
    "         ORDER BY o.modified DESC, o.name ASC\n"
    "         LIMIT 10";

// The ranges are half-open, so a size of exactly 1024 falls in the second bucket. A NULL size
// meets none of the conditions and is counted nowhere. COALESCE turns the NULL that SUM gives over
// no rows into 0.
constexpr const char* kSizeHistogram =
    "SELECT\n"
    "            COALESCE(SUM(CASE WHEN o.size < {0} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {0} AND o.size < {1} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {1} AND o.size < {2} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {2} AND o.size < {3} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {3} AND o.size < {4} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {4} AND o.size < {5} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {5} AND o.size < {6} THEN 1 ELSE 0 END), 0),\n"
    "            COALESCE(SUM(CASE WHEN o.size >= {6} THEN 1 ELSE 0 END), 0)\n"
    "         FROM objects o\n"
    "         JOIN dirs d ON d.id = o.dir\n"
    "         WHERE d.ns = ?1 AND o.is_dir = 0";

// Months are cut in the machine's local time zone, so a file modified near midnight on the first
// may fall in a different month than it would in UTC.
constexpr const char* kMonthly =
    "SELECT strftime('%Y-%m', o.modified, 'unixepoch', 'localtime'),\n"
    "                {},\n"
    "                COUNT(*),\n"
    "                COALESCE(SUM(o.size), 0)\n"
    "         FROM objects o\n"
    "         JOIN dirs d ON d.id = o.dir\n"
    "         WHERE d.ns = ?1 AND o.is_dir = 0 AND o.modified IS NOT NULL\n"
    "         GROUP BY 1, 2";

// Seven bounds make eight buckets. The labels below must keep the order of the columns in
// kSizeHistogram, since size_buckets pairs them by position.
constexpr std::array<std::int64_t, 7> kBucketBounds = {1024,     16384,     262144,    1048576,
                                                       16777216, 134217728, 1073741824};
constexpr std::array<const char*, 8> kBucketLabels = {
    "< 1 KB",         "1 KB \u2013 16 KB",   "16 KB \u2013 256 KB",  "256 KB \u2013 1 MB",
    "1 MB \u2013 16 MB", "16 MB \u2013 128 MB", "128 MB \u2013 1 GB", "\u2265 1 GB"};

// The two file queries spell out their LIMIT of 10, and file_list stops at this constant too, so a
// longer list needs both raised.
constexpr std::size_t kTopFiles = 10;
constexpr std::size_t kTopFolders = 10;
constexpr std::size_t kMonthSeries = 6;
constexpr std::size_t kTypeRows = 8;
constexpr std::int64_t kWindowMonths = 12;

// The texts with fixed parts filled in, built once so that the connection's
// statement cache sees one text each.
const std::string& file_types_sql() {
  static const std::string sql = fmt::format(fmt::runtime(kFileTypes), kExtension);
  return sql;
}
const std::string& largest_folders_sql() {
  static const std::string sql = fmt::format(fmt::runtime(kLargestFolders), kTopFolders);
  return sql;
}
const std::string& size_histogram_sql() {
  static const std::string sql =
      fmt::format(fmt::runtime(kSizeHistogram), kBucketBounds[0], kBucketBounds[1], kBucketBounds[2],
                  kBucketBounds[3], kBucketBounds[4], kBucketBounds[5], kBucketBounds[6]);
  return sql;
}
const std::string& monthly_sql() {
  // The strftime pattern passes through fmt unchanged because only braces are special to it.
  static const std::string sql = fmt::format(fmt::runtime(kMonthly), kExtension);
  return sql;
}

// For n = 3 the marks are "?, ?, ?". The text depends on n, so each different number of ids is a
// separate statement to prepare.
std::string with_placeholders(const char* sql, std::size_t n) {
  std::string marks;
  marks.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) marks.append(i == 0 ? "?" : ", ?");
  return fmt::format(fmt::runtime(sql), marks);
}

// Column readers that refuse a value of another type instead of letting
// SQLite convert it: a text where a size belongs means a damaged row, and a
// silent 0 would hide it. Columns are 0-based here, 1-based in the texts.
Result<std::int64_t> integer(const db::Statement& st, int col) {
  if (!st.is_integer(col)) return fail(fmt::format("column {} is not an integer", col + 1));
  return st.int64(col);
}
Result<std::optional<std::int64_t>> optional_integer(const db::Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  if (!st.is_integer(col)) return fail(fmt::format("column {} is neither an integer nor NULL", col + 1));
  return st.int64(col);
}
Result<std::string> text(const db::Statement& st, int col) {
  if (!st.is_text(col)) return fail(fmt::format("column {} is not text", col + 1));
  return std::string(st.text(col));
}
Result<std::string> extension(const db::Statement& st, int col) {
  ORVO_TRY(ext, text(st, col));
  // Files without an extension get a visible label here, so the rows and series built from them
  // carry one too.
  if (ext.empty()) return std::string(kNoExtension);
  return ext;
}

// Larger number first, then the extension in byte order (a prefix first).
bool before(std::int64_t a_num, const std::string& a_ext, std::int64_t b_num, const std::string& b_ext) {
  if (a_num != b_num) return a_num > b_num;
  return a_ext < b_ext;
}

// The zero defaults matter: namespace_totals fills these fields from two queries, and either may
// have no row for a namespace.
struct Totals {
  std::int64_t objects = 0;
  std::int64_t bytes = 0;
  std::int64_t folders = 0;
};

// The first query sets objects and bytes, the second folders, and out[ns] creates the entry in
// whichever comes first. An id listed twice does not double its counts, because IN only tests
// membership.
Result<std::unordered_map<std::int64_t, Totals>> namespace_totals(db::Connection& c,
                                                                  const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, Totals> out;
  {
    ORVO_TRY(st, c.prepare(with_placeholders(kObjectCounts, ids.size())));
    for (std::size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 1), ids[i]);
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      ORVO_TRY(ns, integer(st, 0));
      ORVO_TRY(objects, integer(st, 1));
      ORVO_TRY(bytes, integer(st, 2));
      auto& t = out[ns];
      t.objects = objects;
      t.bytes = bytes;
    }
  }
  ORVO_TRY(st, c.prepare(with_placeholders(kRootFolders, ids.size())));
  for (std::size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 1), ids[i]);
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) break;
    ORVO_TRY(ns, integer(st, 0));
    ORVO_TRY(folders, integer(st, 1));
    out[ns].folders = folders;
  }
  return out;
}

TotalsState state_of(const ConnectionStamp& s) {
  // Busy is tested first, so a namespace being indexed or rebuilt reads as Updating even while its
  // totals are marked exact.
  if (s.busy) return TotalsState::Updating;
  if (!s.totals_exact) return TotalsState::Partial;
  return TotalsState::Exact;
}

// Months as one number, so that the window is plain arithmetic.
std::int64_t month_index(std::int32_t year, std::uint32_t month) {
  // May 2024 becomes 2024 * 12 + 5 - 1 = 24292; dividing by 12 gives back 2024, and the remainder
  // 4 plus 1 gives month 5.
  return static_cast<std::int64_t>(year) * 12 + static_cast<std::int64_t>(month) - 1;
}

template <class T>
bool parse_whole(std::string_view s, T& out) {
  // from_chars stops at the first character that does not fit, so the end check is what rejects
  // "05x". Empty text and values too large for T fail through ec.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "2024-05" -> 2024, 5; nothing for a text that does not read as a month.
std::optional<std::pair<std::int32_t, std::uint32_t>> parse_month(std::string_view text) {
  // A text with a leading minus splits into an empty year, which parse_whole rejects, so negative
  // years end as nullopt.
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::int32_t year = 0;
  std::uint32_t month = 0;
  if (!parse_whole(text.substr(0, dash), year) || !parse_whole(text.substr(dash + 1), month)) return std::nullopt;
  if (month < 1 || month > 12) return std::nullopt;
  return std::pair{year, month};
}

struct CountBytes {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

}  // namespace

Result<std::vector<ConnectionStamp>> request_stamps(db::Connection& c, const std::vector<std::string>& keys) {
  // Every request with nothing changed pays for this pass alone, so rows are
  // matched to the keys without copying the texts of the others.
  std::vector<ConnectionStamp> out(keys.size());
  // The views point into keys, which outlives this map.
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out[i].key = keys[i];
    // try_emplace keeps the first position of a repeated key; the rows fill that one, and the loop
    // at the end copies it to the others.
    first.try_emplace(keys[i], i);
  }
  ORVO_TRY(st, c.prepare(kStamps));
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) break;
    if (!st.is_text(1)) return fail("column 2 is not text");
    ORVO_TRY(id, integer(st, 0));
    ORVO_TRY(gen, integer(st, 2));
    ORVO_TRY(indexed_at, optional_integer(st, 3));
    ORVO_TRY(run, integer(st, 4));
    ORVO_TRY(exact, integer(st, 5));
    ORVO_TRY(stamp, integer(st, 6));
    ORVO_TRY(rebuild, integer(st, 7));
    // The cells have been checked by now, so a damaged row fails the request even when its key was
    // not asked for.
    const auto at = first.find(st.text(1));
    if (at == first.end()) continue;
    auto& s = out[at->second];
    s.indexed_at = indexed_at;
    s.id = id;
    s.gen = gen;
    s.totals_stamp = stamp;
    // Set for keys that have a namespace row; the others keep the defaults of ConnectionStamp
    // apart from their key.
    s.present = true;
    s.running = run != 0;
    s.totals_exact = exact != 0;
    // Wider than running: a totals rebuild without an index run also makes the namespace busy.
    s.busy = run != 0 || rebuild != 0;
  }
  // A key asked for twice reads the same namespace.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::size_t at = first.find(keys[i])->second;
    if (at != i) out[i] = out[at];
  }
  return out;
}

Result<ConnectionsSummary> summarize(db::Connection& c, const std::vector<ConnectionStamp>& stamps) {
  std::vector<std::int64_t> ids;
  for (const auto& s : stamps) {
    // Namespaces without an index time are not counted, and with none left the totals queries are
    // skipped altogether.
    if (s.indexed_at) ids.push_back(s.id);
  }
  std::unordered_map<std::int64_t, Totals> totals;
  if (!ids.empty()) {
    ORVO_TRY(t, namespace_totals(c, ids));
    totals = std::move(t);
  }
  ConnectionsSummary out;
  out.rows.reserve(stamps.size());
  for (const auto& s : stamps) {
    ConnectionRow row;
    row.indexed_at = s.indexed_at;
    row.key = s.key;
    row.gen = s.gen;
    row.present = s.present;
    row.running = s.running;
    row.totals = state_of(s);
    if (s.indexed_at) {
      if (auto it = totals.find(s.id); it != totals.end()) {
        row.objects = it->second.objects;
        row.bytes = it->second.bytes;
        row.folders = it->second.folders;
      }
    }
    // Each stamp yields a row, but a namespace that is absent or has no index time adds nothing to
    // the sums.
    if (row.present && row.indexed_at) {
      out.objects = store::sat_add(out.objects, row.objects);
      out.bytes = store::sat_add(out.bytes, row.bytes);
      out.folders = store::sat_add(out.folders, row.folders);
      out.indexed += 1;
      if (!out.latest_indexed_at || *row.indexed_at > *out.latest_indexed_at) out.latest_indexed_at = row.indexed_at;
      // std::max compares the enumerators' values, so the declaration order of TotalsState decides
      // which state the summary shows for a mix.
      out.totals = std::max(out.totals, row.totals);
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<TypeRow>> file_types(db::Connection& c, std::int64_t ns) {
  std::vector<TypeRow> out;
  ORVO_TRY(st, c.prepare(file_types_sql()));
  st.bind(1, ns);
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) break;
    ORVO_TRY(ext, extension(st, 0));
    ORVO_TRY(count, integer(st, 1));
    ORVO_TRY(bytes, integer(st, 2));
    // The query returns the count before the bytes, while TypeRow takes the bytes first. The rows
    // leave here in no promised order; top_types does the ranking.
    out.push_back({std::move(ext), bytes, count});
  }
  return out;
}

Result<std::vector<FolderRow>> largest_folders(db::Connection& c, std::int64_t ns) {
  std::vector<FolderRow> out;
  ORVO_TRY(st, c.prepare(largest_folders_sql()));
  st.bind(1, ns);
  for (;;) {
    ORVO_TRY(more, st.step());
    if (!more) break;
    ORVO_TRY(path, text(st, 0));
    ORVO_TRY(bytes, integer(st, 1));
    ORVO_TRY(files, integer(st, 2));
    ORVO_TRY(folders, integer(st, 3));
    out.push_back({std::move(path), bytes, files, folders});
  }
  return out;
}

Result<std::vector<FileRow>> file_list(db::Connection& c, std::int64_t ns, FileList which) {
  std::vector<FileRow> out;
  ORVO_TRY(st, c.prepare(which == FileList::Largest ? kLargestFiles : kRecentFiles));
  st.bind(1, ns);
  while (out.size() < kTopFiles) {
    ORVO_TRY(more, st.step());
    if (!more) break;
    ORVO_TRY(folder, text(st, 0));
    // The name is used twice below. Braced initialisers are evaluated left to right, so the key is
    // joined before the name is moved away.
    ORVO_TRY(name, text(st, 1));
    ORVO_TRY(size, integer(st, 2));
    ORVO_TRY(modified, optional_integer(st, 3));
    // Folder paths end in "/" (the root is ""), so the key needs nothing
    // between them.
    out.push_back({modified, folder + name, std::move(name), size});
  }
  return out;
}

Result<std::vector<SizeBucket>> size_buckets(db::Connection& c, std::int64_t ns) {
  ORVO_TRY(st, c.prepare(size_histogram_sql()));
  st.bind(1, ns);
  ORVO_TRY(row, st.step());
  // An aggregate without GROUP BY yields one row even for an empty namespace, so a missing row is
  // an error and not an empty histogram.
  if (!row) return fail("query returned no rows");
  std::vector<SizeBucket> out;
  out.reserve(kBucketLabels.size());
  for (std::size_t k = 0; k < kBucketLabels.size(); ++k) {
    ORVO_TRY(count, integer(st, static_cast<int>(k)));
    out.push_back({kBucketLabels[k], count});
  }
  return out;
}

// Groups the sums by month and extension, picks the window and its largest extensions, then writes
// one row per month with a value for each series.
Result<MonthlyByType> monthly_by_type(db::Connection& c, std::int64_t ns) {
  // (month index) -> extension -> sums; ordered, so the ends are the window's.
  std::map<std::int64_t, std::map<std::string, CountBytes>> months;
  {
    ORVO_TRY(st, c.prepare(monthly_sql()));
    st.bind(1, ns);
    for (;;) {
      ORVO_TRY(more, st.step());
      if (!more) break;
      // strftime gives NULL for a time it cannot represent; such files, and months that do not
      // parse, are left out of the chart.
      if (st.is_null(0)) continue;
      ORVO_TRY(month_text, text(st, 0));
      const auto month = parse_month(month_text);
      if (!month) continue;
      ORVO_TRY(ext, extension(st, 1));
      ORVO_TRY(count, integer(st, 2));
      ORVO_TRY(bytes, integer(st, 3));
      auto& slot = months[month_index(month->first, month->second)][std::move(ext)];
      slot.count = store::sat_add(slot.count, count);
      slot.bytes = store::sat_add(slot.bytes, bytes);
    }
  }
  MonthlyByType out;
  if (months.empty()) return out;

  const std::int64_t last = months.rbegin()->first;
  // The window ends at the newest month that has files, not at today. With data from January 2022
  // to May 2024, last is 24292 and first is 24281, June 2023; data that starts later makes it
  // shorter.
  const std::int64_t first = std::max(months.begin()->first, last - (kWindowMonths - 1));
  const auto window = months.lower_bound(first);

  // Extensions are ranked by their bytes inside the window, so one that was large only in earlier
  // months takes no series.
  std::map<std::string, std::int64_t> ext_bytes;
  for (auto it = window; it != months.end(); ++it) {
    for (const auto& [ext, v] : it->second) {
      auto& sum = ext_bytes[ext];
      sum = store::sat_add(sum, v.bytes);
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> order(ext_bytes.begin(), ext_bytes.end());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return before(a.second, a.first, b.second, b.first); });
  std::unordered_map<std::string, std::size_t> slot_of;
  // The position in series is also the column in each row's bytes and counts.
  for (std::size_t i = 0; i < order.size() && i < kMonthSeries; ++i) {
    out.series.push_back(order[i].first);
    slot_of.emplace(order[i].first, i);
  }
  const bool other = order.size() > kMonthSeries;
  if (other) out.series.emplace_back(kOther);

  // A year never parses negative (the text is split at its first "-"), so
  // plain division takes the index apart again.
  const bool span_years = first / 12 != last / 12;
  // Walks month by month and not over the map, so a month without files still gets a row of zeros
  // and the axis has no gaps.
  for (std::int64_t idx = first; idx <= last; ++idx) {
    const std::int64_t year = idx / 12;
    const std::int64_t month = idx % 12 + 1;
    MonthRow row;
    row.key = fmt::format("{}-{:02}", year, month);
    // May 2024 is labelled 24年5月 when the window crosses a year boundary, otherwise 5月.
    row.label = span_years ? fmt::format("{}年{}月", year % 100, month) : fmt::format("{}月", month);
    row.bytes.assign(out.series.size(), 0);
    row.counts.assign(out.series.size(), 0);
    if (auto it = months.find(idx); it != months.end()) {
      for (const auto& [ext, v] : it->second) {
        const auto s = slot_of.find(ext);
        // An extension is missing from slot_of only when there are more than six, and then the
        // last series is kOther.
        const std::size_t at = s != slot_of.end() ? s->second : out.series.size() - 1;
        row.bytes[at] = store::sat_add(row.bytes[at], v.bytes);
        row.counts[at] = store::sat_add(row.counts[at], v.count);
      }
    }
    out.months.push_back(std::move(row));
  }
  return out;
}

std::vector<TypeRow> top_types(const std::vector<TypeRow>& rows, TypeOrder by) {
  std::vector<TypeRow> out = rows;
  if (out.size() < 2) return out;
  auto num = [by](const TypeRow& r) { return by == TypeOrder::Bytes ? r.bytes : r.count; };
  std::stable_sort(out.begin(), out.end(),
                   [&](const TypeRow& a, const TypeRow& b) { return before(num(a), a.ext, num(b), b.ext); });
  if (out.size() <= kTypeRows) return out;
  TypeRow rest{kOther, 0, 0};
  // The remainder is summed before resize removes it: eleven rows fold indexes 8 to 10 into one
  // and leave nine.
  for (std::size_t i = kTypeRows; i < out.size(); ++i) {
    rest.count = store::sat_add(rest.count, out[i].count);
    rest.bytes = store::sat_add(rest.bytes, out[i].bytes);
  }
  out.resize(kTypeRows);
  out.push_back(std::move(rest));
  return out;
}

}  // namespace orvo::stats
