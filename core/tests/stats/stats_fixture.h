#pragma once
// Real metadata databases for the statistics tests, filled through the
// store as the indexer fills them, and a log of the statements a connection
// runs (SQLite's own trace), so tests can tell which statements ran.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/open.h"
#include "db/schema.h"
#include "store/index_run.h"
#include "store/rows.h"
#include "store/totals_rebuild.h"
#include "support/test_env.h"

namespace orvo::test {

template <class T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().full();
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

inline db::Connection stats_db() {
  auto c = db::open_connection(fresh_dir("stats") / "metadata.sqlite");
  EXPECT_TRUE(c) << c.error().full();
  must(db::create_schema(*c));
  return std::move(*c);
}

struct File {
  std::string key;
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;
};

// One complete index run of the namespace `key` holding exactly `files`,
// finished at `at`, then its folder totals rebuilt to exact. Returns the
// namespace id.
inline std::int64_t index_files(db::Connection& c, const std::string& key, const std::vector<File>& files,
                                std::int64_t at = 1'700'000'000) {
  const auto ns = must(store::namespace_id(c, key));
  const auto run = must(store::begin_index_run(c, ns, at));
  store::ShardPage page{0, {}, ""};
  for (const auto& f : files) {
    Entry e;
    e.path = f.key;
    e.name = f.key.substr(f.key.rfind('/') + 1);
    e.size = static_cast<std::uint64_t>(f.size);
    e.modified = f.modified;
    page.entries.push_back(std::move(e));
    page.after = std::max(page.after, f.key);
  }
  must(store::save_index_page(c, ns, run.gen, at, page));
  must(store::save_index_page(c, ns, run.gen, at, store::ShardDone{0}));
  must(store::finish_index_run(c, ns, run.gen, at));
  for (;;) {
    if (must(store::rebuild_totals_step(c, ns)).done) break;
  }
  return ns;
}

inline void exec(db::Connection& c, const char* sql) { must(c.exec(sql)); }

// The number of a statement of the statistics, told by a piece of its text;
// 0 for anything else.
inline int statement_number(std::string_view sql) {
  auto has = [&](std::string_view part) { return sql.find(part) != std::string_view::npos; };
  if (has("FROM namespaces")) return 1;
  if (has("COUNT(o.id)")) return 2;
  if (has("SELECT ns, folders")) return 3;
  if (has("ORDER BY bytes DESC, path ASC")) return 5;
  if (has("objects_files_by_size")) return 6;
  if (has("objects_files_by_modified")) return 7;
  if (has("SUM(CASE WHEN o.size")) return 8;
  if (has("strftime")) return 9;
  if (has("WHEN instr(o.name")) return 4;
  return 0;
}

// Statements run on one connection while the log lives: their number and,
// for statements 2 and 3, how many namespace ids they were given.
class StatementLog {
 public:
  struct Run {
    int number;
    std::size_t ids;
    bool operator==(const Run&) const = default;
  };

  explicit StatementLog(db::Connection& c) : c_(c) {
    sqlite3_trace_v2(c_.raw(), SQLITE_TRACE_STMT, &on_statement, this);
  }
  ~StatementLog() { sqlite3_trace_v2(c_.raw(), 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  std::vector<Run> take() { return std::exchange(runs_, {}); }

 private:
  static int on_statement(unsigned, void* self, void*, void* text) {
    const std::string_view sql(static_cast<const char*>(text));
    static_cast<StatementLog*>(self)->runs_.push_back(
        {statement_number(sql), static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'))});
    return 0;
  }

  db::Connection& c_;
  std::vector<Run> runs_;
};

inline std::ostream& operator<<(std::ostream& o, const StatementLog::Run& r) {
  return o << "#" << r.number << "/" << r.ids;
}

// The statements of a report built from scratch, after its summary line.
inline std::vector<StatementLog::Run> report_statements() {
  return {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}};
}

// Sets the local time zone for the length of a scope (a POSIX TZ text, so
// no zone files are needed).
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> old_;
};

// Unix seconds of a UTC date and time.
inline std::int64_t utc(int year, int month, int day, int hour = 12) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  return static_cast<std::int64_t>(::timegm(&tm));
}

}  // namespace orvo::test
