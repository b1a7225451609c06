#pragma once
// The CSV report of a job: a header, one line per object row in id order and
// a note on what a migration does not carry over. UTF-8 without a byte-order
// mark, every line ended by a line feed.
//
// The report is written page by page into a temporary file beside the chosen
// one and renamed over it only when complete, so a failed export never
// empties or tears a file the user already has, and a million rows never sit
// in memory at once.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/database.h"
#include "error/error.h"
#include "migrate/records.h"
#include "migrate/store.h"

namespace orvo::migrate {

inline constexpr std::string_view kExportHeader = "key,dest,size,state,checksum,attempts,error\n";

// A text cell as written: a "'" put before a text that a spreadsheet
// program would run as a formula (one starting with "=", "+", "-", "@", a tab
// or a carriage return), then quoted by csv_field.
std::string export_cell(std::string_view text);

// Appends the object's line: key, dest (its target key, or the key itself
// when it maps to none), size, state, checksum, attempts, error.
void append_export_line(std::string& out, const Job& job, const MigrationObject& row);

// ",,0,note,,," and the note text, with its line feed.
std::string export_note_line(const Options& options);

// A file that appears at `path` whole or not at all. The bytes go to
// "<name>.<pid>.<nanos>.tmp" beside it (created exclusively, links not
// followed, with the mode of the file it replaces, else 0666 under the
// umask); commit() fsyncs it and renames it over `path`. Until then, and on
// any failure, the temporary file is removed and `path` left as it was.
// Errors carry the system's message. Blocking: use it on the blocking pool.
class ExportFile {
 public:
  static Result<ExportFile> create(const std::filesystem::path& path);
  ExportFile(ExportFile&& other) noexcept;
  ExportFile& operator=(ExportFile&& other) noexcept;
  ExportFile(const ExportFile&) = delete;
  ~ExportFile();

  Result<void> append(std::string_view bytes);
  Result<void> commit();
  const std::filesystem::path& temporary() const { return tmp_; }

 private:
  ExportFile(std::filesystem::path path, std::filesystem::path tmp, int fd);
  void discard();

  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// The whole export of job `id` into `path`, on the core runtime: the job is
// loaded, its rows read through the database reader in pages of 200 by id
// cursor and appended as they come, the file written on the blocking pool.
// Fails with the load's error, a page's error ("database reader stopped" or
// the query's) or the file system's; the file is then left as it was.
boost::asio::awaitable<Result<void>> write_export(db::Database db, std::int64_t id, std::filesystem::path path);

}  // namespace orvo::migrate
