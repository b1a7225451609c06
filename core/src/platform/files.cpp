#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "platform/thread.h"

namespace orvo::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // close() reports late write errors (NFS); the caller must see them.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

ErrorKind kind_of(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EACCES:
    case EPERM:
      return ErrorKind::AccessDenied;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace

CoreError os_error(int err) {
  return CoreError(fmt::format("{} (os error {})", std::strerror(err), err), kind_of(err)).with_detail(OsErrno{err});
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    // Taking nothing of a non-empty buffer would repeat for ever.
    if (n == 0) return fail(os_error(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

namespace {

// The missing folders of `dir`, each made 0700; existing ones are left as
// they are (they may be shared, like ~/.local/share).
Result<void> create_missing_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return fail(os_error(errno));
  const auto parent = dir.parent_path();
  if (parent != dir) {
    if (auto r = create_missing_dirs(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
  return {};
}

}  // namespace

namespace {

Result<void> make_private_dirs(const std::filesystem::path& dir, bool trusted) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
    // What another user could have put there stays there: narrowing the
    // folder now would not take it out.
    if (trusted && (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)) return fail(os_error(EPERM));
    // Made wider by an earlier release or by hand: ours is narrowed.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
      if (::chmod(dir.c_str(), st.st_mode & 0700) != 0) return fail(os_error(errno));
    }
    return {};
  }
  if (errno != ENOENT) return fail(os_error(errno));
  const auto parent = dir.parent_path();
  if (parent != dir) {
    if (auto r = create_missing_dirs(parent); !r) return r;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return make_private_dirs(dir, trusted);
    return fail(os_error(errno));
  }
  // The umask may have taken bits the owner needs.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

Result<void> create_private_dirs(const std::filesystem::path& dir) { return make_private_dirs(dir, false); }

Result<void> create_trusted_dirs(const std::filesystem::path& dir) { return make_private_dirs(dir, true); }

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // A folder someone else owns could swap the file under us between writes.
  struct stat dst {};
  if (::lstat(dir.c_str(), &dst) != 0) return fail(os_error(errno));
  if (!S_ISDIR(dst.st_mode) || dst.st_uid != ::geteuid()) return fail(os_error(EPERM));

  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  if (nanos < 0) return fail(CoreError("system clock is before the Unix epoch"));
  std::filesystem::path tmp;
  int raw = -1;
  // The name is unique per process and instant; the counter only matters
  // for two saves within one clock tick.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = path;
    tmp += attempt == 0 ? fmt::format(".{}.{}.tmp", process_id(), nanos)
                        : fmt::format(".{}.{}-{}.tmp", process_id(), nanos, attempt);
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST) return fail(os_error(errno));
  }
  if (raw < 0) return fail(os_error(EEXIST));
  Fd fd(raw);
  auto cleanup = [&](CoreError e) -> Result<void> {
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  };
  if (auto r = write_all(fd.get(), bytes); !r) return cleanup(r.error());
  if (::fsync(fd.get()) != 0) return cleanup(os_error(errno));
  if (fd.close() != 0) return cleanup(os_error(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup(os_error(errno));
  // The rename is durable only once the folder entry is on disk.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return {};
}

Result<std::filesystem::path> move_aside(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path target = path;
  target += std::string(suffix);
  // link + unlink never replaces an existing target; fall back to a rename
  // only where the file system has no hard links.
  if (::link(path.c_str(), target.c_str()) == 0) {
    ::unlink(path.c_str());
    return target;
  }
  if (errno == EEXIST) return fail(os_error(EEXIST));
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(os_error(errno));
  }
  return target;
}

}  // namespace orvo::platform
