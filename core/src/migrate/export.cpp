/*
 * Builds a job's CSV report in a memory buffer and hands it in chunks to a temporary file that
 * replaces the chosen path at the end. The coroutine write_export drives it: load the job, create
 * the file, page through the rows, flush, add the note, commit. File work goes through the
 * blocking pool, while rows come from the database reader. ExportFile owns the descriptor and the
 * temporary name, so leaving early at any step removes the unfinished file through its destructor.
 */
#include "migrate/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "migrate/jobs.h"
#include "migrate/keys.h"
#include "migrate/load.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "runtime/runtime.h"

namespace orvo::migrate {

namespace {

// Enough to keep the blocking pool's round trips rare, small beside the
// memory a whole report would take.
constexpr std::size_t kExportFlushBytes = 1 << 20;

// Looks at the first character only, so a harmless key such as "-old.txt" is guarded too. The
// empty check must come first, because front() on an empty view is undefined.
bool export_runs_as_formula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

}  // namespace

// The apostrophe goes in before quoting so that it ends up inside the cell: "=1,2" becomes "'=1,2"
// and is then passed to csv_field.
std::string export_cell(std::string_view text) {
  if (!export_runs_as_formula(text)) return csv_field(text);
  std::string guarded = "'";
  guarded += text;
  return csv_field(guarded);
}

// The order of the cells must match kExportHeader. Absent values still keep their commas: with no
// checksum and 2 attempts, the state is followed by ",,2,".
void append_export_line(std::string& out, const Job& job, const MigrationObject& row) {
  out += export_cell(row.key);
  out += ',';
  out += export_cell(job_target_key(job, row.key));
  out += ',';
  fmt::format_to(std::back_inserter(out), "{},", row.size);
  out += row.state;
  out += ',';
  if (row.checksum) out += csv_field(*row.checksum);
  fmt::format_to(std::back_inserter(out), ",{},", row.attempts);
  if (row.last_error) out += export_cell(*row.last_error);
  out += '\n';
}

// Fills the same seven columns as an object line: empty key and dest, size 0, state "note", empty
// checksum and attempts, and the text in the error column.
std::string export_note_line(const Options& options) {
  std::string note = "未迁移：ACL、对象版本、Object Lock、桶策略、CORS、生命周期规则";
  if (options.copy_tags) note += "；标签未能读取，未迁移";
  if (options.storage_class) note += fmt::format("；存储类型 {} 未写入（写接口不携带 storage class）", *options.storage_class);
  return ",,0,note,,," + csv_field(note) + "\n";
}

// --- The file --------------------------------------------------------------

ExportFile::ExportFile(std::filesystem::path path, std::filesystem::path tmp, int fd)
    : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}

ExportFile::ExportFile(ExportFile&& other) noexcept
    : path_(std::move(other.path_)), tmp_(std::move(other.tmp_)), fd_(std::exchange(other.fd_, -1)) {
  // A moved-from path has no guaranteed value. Were the name still there, the destructor of the
  // emptied object would unlink the file that now belongs to this one.
  other.tmp_.clear();
}

// Drops this object's own unfinished file before taking over the other's; the self check keeps
// that from deleting the file being moved.
ExportFile& ExportFile::operator=(ExportFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    tmp_ = std::exchange(other.tmp_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ExportFile::~ExportFile() { discard(); }

// Can be called repeatedly: the descriptor becomes -1 and the name empty, so a second call does
// nothing. After a successful commit both are already in that state.
void ExportFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

Result<ExportFile> ExportFile::create(const std::filesystem::path& path) {
  // A report replacing the user's file keeps that file's permissions.
  mode_t mode = 0666;
  struct stat st {};
  // Takes the permission bits of an existing regular file; for a new path or anything else the
  // mode stays 0666, reduced by the umask.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::filesystem::path tmp;
  int fd = -1;
  // Only a name that already exists leads to another attempt; other errors return at once. For
  // report.csv, process 42 and time 1000, the names are report.csv.42.1000.tmp, then
  // report.csv.42.1000-1.tmp.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path;
    tmp += attempt == 0 ? fmt::format(".{}.{}.tmp", platform::process_id(), nanos)
                        : fmt::format(".{}.{}-{}.tmp", platform::process_id(), nanos, attempt);
    // Exclusive and without following links: the folder may be a shared one
    // such as /tmp, where anyone could have placed a link under that name.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(platform::os_error(errno));
  }
  if (fd < 0) return fail(platform::os_error(EEXIST));
  // The umask applies at creation only; a copied mode is set as it was.
  if (mode != 0666) ::fchmod(fd, mode);
  return ExportFile(path, std::move(tmp), fd);
}

// A failed write ends the export for good: the temporary file is removed, and a later append or
// commit gets EBADF.
Result<void> ExportFile::append(std::string_view bytes) {
  if (fd_ < 0) return fail(platform::os_error(EBADF));
  if (auto r = platform::write_all(fd_, bytes); !r) {
    discard();
    return r;
  }
  return {};
}

Result<void> ExportFile::commit() {
  if (fd_ < 0) return fail(platform::os_error(EBADF));
  // The error number arrives by value, so it is read before discard() runs close and unlink, which
  // may change errno.
  auto failed = [this](int err) -> Result<void> {
    discard();
    return fail(platform::os_error(err));
  };
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd_) != 0) return failed(errno);
  // close() reports late write errors (NFS).
  if (::close(std::exchange(fd_, -1)) != 0) return failed(errno);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return failed(errno);
  // The temporary name no longer exists, so the destructor must not try to unlink it.
  tmp_.clear();
  // A bare name such as report.csv has an empty parent path, which stands for the current
  // directory.
  const auto dir = path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path();
  // Syncing the folder makes the rename itself last through a crash. Its outcome is ignored, since
  // the report is already in place.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// --- The export ------------------------------------------------------------

namespace {

// Hands `buffer` to the blocking pool and clears it; an aborted pool task
// reads as the cancelled I/O task.
boost::asio::awaitable<Result<void>> export_flush(ExportFile& file, std::string& buffer) {
  // The lambda holds references, so the file and buffer must stay alive and untouched until the
  // await returns; both live in write_export's frame.
  auto written = runtime::run_blocking([&file, &buffer] { return file.append(buffer); });
  std::optional<Result<void>> r = co_await std::move(written);
  buffer.clear();
  if (!r) co_return fail(CoreError("the I/O task was cancelled"));
  co_return std::move(*r);
}

}  // namespace

boost::asio::awaitable<Result<void>> write_export(db::Database db, std::int64_t id, std::filesystem::path path) {
  auto loading = load_job(db, id);
  Result<Job> job = co_await std::move(loading);
  if (!job) co_return fail(std::move(job.error()));

  auto creating = runtime::run_blocking([&path] { return ExportFile::create(path); });
  std::optional<Result<ExportFile>> created = co_await std::move(creating);
  if (!created) co_return fail(CoreError("the I/O task was cancelled"));
  if (!*created) co_return fail(std::move(created->error()));
  ExportFile file = std::move(**created);

  std::string buffer(kExportHeader);
  // The size is checked after a whole page, so the buffer can pass the flush limit; the extra 64
  // KiB leaves room for that without growing.
  buffer.reserve(kExportFlushBytes + 64 * 1024);
  std::int64_t cursor = 0;
  for (;;) {
    auto reply = db_jobs::migration_objects_after(db, id, cursor);
    Result<std::vector<MigrationObject>> page = co_await reply.result();
    if (!page) co_return fail(std::move(page.error()));
    // Paging ends only at an empty page: a short one may be followed by rows
    // added meanwhile.
    if (page->empty()) break;
    for (const MigrationObject& row : *page) {
      // The next page is requested after the last row appended, so the cursor must move with every
      // row.
      cursor = row.id;
      append_export_line(buffer, *job, row);
    }
    if (buffer.size() >= kExportFlushBytes) {
      auto flushing = export_flush(file, buffer);
      Result<void> flushed = co_await std::move(flushing);
      if (!flushed) co_return flushed;
    }
  }
  // Also written for a job with no rows, whose report is then the header and this line.
  buffer += export_note_line(job->options);
  auto flushing = export_flush(file, buffer);
  Result<void> flushed = co_await std::move(flushing);
  if (!flushed) co_return flushed;

  auto committing = runtime::run_blocking([&file] { return file.commit(); });
  std::optional<Result<void>> committed = co_await std::move(committing);
  if (!committed) co_return fail(CoreError("the I/O task was cancelled"));
  co_return std::move(*committed);
}

}  // namespace orvo::migrate
