/*
 * Keeps a database record of each partial file while it is being written, and clears up after
 * processes that ended without removing theirs. remember_partial takes the file's identity from
 * the open descriptor and stores it with the owning process; forget_partial drops the row by the
 * id it returned. remove_abandoned_partials later compares each stored identity with what is now
 * at the path before it deletes anything. All database access goes through submit_write.
 */
#include "transfer/partials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process_stamp.h"
#include "store/paths.h"

namespace orvo::transfer {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kPartialsTarget = "orvo::transfer";

// What tells one file from another made later under the same name: an
// inode number is handed out again once its file is deleted, its birth
// time is not.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::int64_t> born_ns;
  std::uint64_t size = 0;
  bool regular = false;
  bool ours = false;  // this user's
};

Identity identity_of(const struct statx& sx) {
  Identity id;
  // Major and minor numbers share one 64-bit value: major 8, minor 1 gives 0x800000001.
  id.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  id.inode = sx.stx_ino;
  // Not every file system reports a birth time, so the reply's mask decides. Without it `born_ns`
  // stays empty, which is kept apart from a real time of 0. Otherwise 2 s and 5 ns become
  // 2000000005.
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    id.born_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  }
  id.size = sx.stx_size;
  id.regular = S_ISREG(sx.stx_mode);
  id.ours = sx.stx_uid == ::geteuid();
  return id;
}

constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_UID | STATX_BTIME;

Result<Identity> identity_of_fd(int fd) {
  struct statx sx {};
  // Asking the descriptor describes the file that was opened, even if its name has since passed to
  // another file.
  if (::statx(fd, "", AT_EMPTY_PATH, kWanted, &sx) != 0) return fail(platform::os_error(errno));
  return identity_of(sx);
}

// The path itself, links not followed; none when nothing is there. Other
// failures are errors: the file may be there.
Result<std::optional<Identity>> identity_at(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &sx) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Identity>();
    return fail(platform::os_error(errno));
  }
  return std::optional<Identity>(identity_of(sx));
}

struct Record {
  std::int64_t id = 0;
  std::string path;
  Identity written;
  std::uint64_t size_bound = 0;
  platform::ProcessStamp owner;
};

// Size is compared as an upper bound because the file was recorded before it was written: with a
// bound of 1000, a file of 400 bytes still matches and one of 1001 does not. Two empty birth times
// count as equal, so device and inode then have to carry the match; an empty one against a known
// one is a mismatch.
bool still_written_file(const Identity& now, const Record& r) {
  return now.regular && now.ours && now.device == r.written.device && now.inode == r.written.inode &&
         now.born_ns == r.written.born_ns && now.size <= r.size_bound;
}

Result<void> drop_record(db::Connection& c, std::int64_t id) {
  ORVO_TRY(st, c.prepare("DELETE FROM partial_downloads WHERE id = ?1"));
  ORVO_CHECK(st.bind(1, id).run());
  return Result<void>{};
}

Result<std::vector<Record>> read_records(db::Connection& c) {
  ORVO_TRY(st, c.prepare("SELECT id, path, device, inode, born_ns, size_bound, pid, pid_started"
                         " FROM partial_downloads ORDER BY id"));
  std::vector<Record> out;
  for (;;) {
    ORVO_TRY(row, st.step());
    if (!row) break;
    Record r;
    r.id = st.int64(0);
    r.path = std::string(st.text(1));
    // Device and inode are stored as signed 64-bit integers, and the cast back restores the same
    // bits, even for values that went in as negative.
    r.written.device = static_cast<std::uint64_t>(st.int64(2));
    r.written.inode = static_cast<std::uint64_t>(st.int64(3));
    if (!st.is_null(4)) r.written.born_ns = st.int64(4);
    r.size_bound = static_cast<std::uint64_t>(st.int64(5));
    r.owner = platform::ProcessStamp{st.int64(6), static_cast<std::uint64_t>(st.int64(7))};
    out.push_back(std::move(r));
  }
  return out;
}

Result<PartialCleanup> clean(db::Connection& c) {
  // The rows are read in full first, so no SELECT is still stepping through the table while rows
  // are deleted from it.
  ORVO_TRY(records, read_records(c));
  PartialCleanup out;
  for (const Record& r : records) {
    if (platform::process_running(r.owner)) continue;
    const std::string shown = store::one_line(r.path);
    auto now = identity_at(r.path);
    if (!now) {
      // Not known to be gone: looked at again next time.
      log::warn(kPartialsTarget, "partial file {} left by process {} not looked at: {}", shown, r.owner.pid,
                now.error().full());
      continue;
    }
    if (*now && still_written_file(**now, r)) {
      // ENOENT means the file vanished after identity_at saw it. The goal is reached all the same,
      // so it counts as removed and its record goes too.
      if (::unlink(r.path.c_str()) != 0 && errno != ENOENT) {
        log::warn(kPartialsTarget, "partial file {} left by process {} not deleted, tried again next time: {}", shown,
                  r.owner.pid, platform::os_error(errno).full());
        continue;
      }
      log::emit(log::Level::Info, kPartialsTarget, "deleted the partial file {} left by process {}", shown,
                r.owner.pid);
      ++out.removed;
    } else if (*now) {
      log::emit(log::Level::Info, kPartialsTarget, "kept {}: it is no longer the partial file process {} was writing",
                shown, r.owner.pid);
      ++out.kept;
    }
    // Reached when the file was deleted, was kept as someone else's, or was already gone. The two
    // failure branches above skip it, so their records survive for another try. An error here ends
    // the whole pass.
    ORVO_CHECK(drop_record(c, r.id));
  }
  return out;
}

}  // namespace

asio::awaitable<std::optional<std::int64_t>> remember_partial(const objects::Namespace& ns, const fs::path& path,
                                                              int fd, std::uint64_t size_bound) {
  // Recording is optional: without a database the caller gets no id, and forget_partial later does
  // nothing for it.
  if (!ns.db || !*ns.db) co_return std::nullopt;
  const std::string shown = store::one_line(path.native());
  // Taken before the write is queued, so the writer's callback needs only copied values and never
  // touches `fd`.
  const Result<Identity> id = identity_of_fd(fd);
  if (!id) {
    log::warn(kPartialsTarget, "partial file {} not recorded: {}", shown, id.error().full());
    co_return std::nullopt;
  }
  const platform::ProcessStamp owner = platform::current_process();
  // A record of the same path is an older download's whose file this one
  // has just truncated and taken over.
  auto reply = ns.db->submit_write(
      [path = path.native(), id = *id, size_bound, owner](db::Connection& c) -> Result<std::int64_t> {
        ORVO_TRY(st, c.prepare("INSERT OR REPLACE INTO partial_downloads"
                               " (path, device, inode, born_ns, size_bound, pid, pid_started, started_at)"
                               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        ORVO_CHECK(st.bind_all(path, static_cast<std::int64_t>(id.device), static_cast<std::int64_t>(id.inode),
                               id.born_ns, static_cast<std::int64_t>(size_bound), owner.pid,
                               static_cast<std::int64_t>(owner.started), platform::unix_seconds())
                       .run());
        // Read inside the same callback as the insert, so no other queued write can change the
        // connection's last row id in between.
        return c.last_insert_rowid();
      });
  auto r = co_await reply.result();
  if (!r) {
    log::warn(kPartialsTarget, "partial file {} not recorded: {}", shown, r.error().full());
    co_return std::nullopt;
  }
  co_return *r;
}

asio::awaitable<void> forget_partial(const objects::Namespace& ns, std::optional<std::int64_t> id) {
  if (!id || !ns.db || !*ns.db) co_return;
  // Deleting an id that no longer has a row is not an error in SQL, so a record that is already
  // gone does no harm.
  auto reply = ns.db->submit_write([id = *id](db::Connection& c) { return drop_record(c, id); });
  auto r = co_await reply.result();
  if (!r) log::warn(kPartialsTarget, "record of a partial file not removed: {}", r.error().full());
}

asio::awaitable<Result<PartialCleanup>> remove_abandoned_partials(db::Database db) {
  if (!db) co_return PartialCleanup{};
  // The whole pass is a single callback on the writer, file deletions included, so other writes
  // wait until it ends.
  auto reply = db.submit_write([](db::Connection& c) { return clean(c); });
  co_return co_await reply.result();
}

}  // namespace orvo::transfer
