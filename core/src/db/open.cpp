#include "db/open.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "db/schema.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/thread.h"
#include "runtime/runtime.h"

namespace orvo::db {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// wal_autocheckpoint: a page of 1,000 index keys dirties about as many
// pages of the by-size index, so at the default 1,000 nearly every commit
// checkpointed and synced; at 10,000 (about 40 MB of log) one checkpoint
// serves several commits.
constexpr const char* kPragmas =
    "\nPRAGMA journal_mode = WAL;"
    "\nPRAGMA synchronous = NORMAL;"
    "\nPRAGMA foreign_keys = ON;"
    "\nPRAGMA temp_store = MEMORY;"
    "\nPRAGMA cache_size = -32000;"
    "\nPRAGMA busy_timeout = 5000;"
    "\nPRAGMA wal_autocheckpoint = 10000;";

// A path for messages: a NUL byte would cut a diagnostic line short.
std::string shown(const fs::path& p) {
  std::string out;
  for (char c : p.native()) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

CoreError io_error(std::string context, const std::error_code& ec) {
  return CoreError(std::move(context), CoreError(ec.message()));
}

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.native() + suffix); }

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// "<prefix><secs>", else "<prefix><secs>-<pid>" when taken. Renaming onto a
// name that is still taken would destroy the file there (an earlier
// quarantine of this same process and second), so a counter follows.
fs::path aside_name(const fs::path& db_path, const char* prefix) {
  fs::path folder = db_path.parent_path();
  if (folder.empty()) folder = ".";
  const std::int64_t secs = platform::unix_seconds();
  fs::path p = folder / fmt::format("{}{}", prefix, secs);
  if (!entry_exists(p)) return p;
  const int pid = platform::process_id();
  p = folder / fmt::format("{}{}-{}", prefix, secs, pid);
  for (int n = 2; entry_exists(p); ++n) p = folder / fmt::format("{}{}-{}-{}", prefix, secs, pid, n);
  return p;
}

// The index names every object and the audit trail what agents did: the
// file is the user's alone. SQLite makes a new file 0644 less the umask and
// gives its -wal and -shm files the database file's mode, so the file is
// made 0600 before SQLite sees it, and a file of ours that is wider (an
// earlier release made it so) is narrowed. Best effort: a file that cannot
// be made or changed here cannot be opened either, and the open that
// follows says why in SQLite's words.
void make_private(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The umask may have taken bits the owner needs.
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  for (const char* s : {"", "-wal", "-shm"}) {
    const fs::path file = with_suffix(path, s);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if ((st.st_mode & 077) != 0) (void)::chmod(file.c_str(), st.st_mode & 0600);
  }
}

Result<Connection> recreate(const fs::path& path) {
  make_private(path);
  auto conn = open_connection(path);
  if (!conn) return std::unexpected(std::move(conn.error()).context("recreating the metadata database"));
  if (auto r = create_schema(*conn); !r) {
    return std::unexpected(std::move(r.error()).context("creating the metadata schema"));
  }
  return conn;
}

// A damaged file goes to "metadata.sqlite.corrupt-<secs>"; its log files are
// no use without it.
Result<Connection> quarantine(const fs::path& path) {
  const fs::path target = aside_name(path, "metadata.sqlite.corrupt-");
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return std::unexpected(io_error(fmt::format("quarantining {}", shown(path)), ec));
  for (const char* s : {"-wal", "-shm"}) {
    // A log file left behind cannot be replayed into the new file: SQLite
    // checks its salts. Failing to delete it is not worth failing the open.
    fs::remove(with_suffix(path, s), ec);
  }
  return recreate(path);
}

// A file of a newer release is kept, under "metadata.sqlite.newer-<secs>",
// with its log files beside it under the same name, so that release can
// still open it.
Result<Connection> move_newer_aside(const fs::path& path) {
  const fs::path target = aside_name(path, "metadata.sqlite.newer-");
  for (const char* s : {"-wal", "-shm", ""}) {
    const fs::path from = with_suffix(path, s);
    if (!entry_exists(from)) continue;
    std::error_code ec;
    fs::rename(from, with_suffix(target, s), ec);
    if (ec) return std::unexpected(io_error(fmt::format("moving aside {}", shown(from)), ec));
  }
  log::warn("orvo::db", "metadata database of a newer version moved to {}", shown(target));
  return recreate(path);
}

Result<int> read_user_version(Connection& conn) {
  auto st = conn.prepare("PRAGMA user_version");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return fail("no row");
  if (!st->is_integer(0)) return fail("not an integer");
  const std::int64_t v = st->int64(0);
  if (v < INT32_MIN || v > INT32_MAX) return fail("out of range");
  return static_cast<int>(v);
}

// Brings the first connection's file to the current schema.
Result<void> settle_schema(Connection& conn, const fs::path& path, bool shared) {
  auto version = read_user_version(conn);
  if (!version) return std::unexpected(std::move(version.error()).context("reading user_version"));
  const int v = *version;
  if (v == kSchemaVersion) return {};
  if (v == 0) {
    auto r = create_schema(conn);
    if (!r && !shared) return std::unexpected(std::move(r.error()).context("creating the metadata schema"));
    return r;
  }
  if (v > kSchemaVersion) {
    conn.close();
    if (shared) return fail("shared metadata schema is newer than supported");
    auto fresh = move_newer_aside(path);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    conn = std::move(*fresh);
    return {};
  }
  auto r = upgrade_schema(conn, v);
  if (!r && !shared) return std::unexpected(std::move(r.error()).context("migrating the metadata schema"));
  return r;
}

void print_disabled(const char* prefix, const CoreError& e) {
  log::warn("orvo::db", "{}{}", prefix, e.full());
}

}  // namespace

Result<Connection> open_connection(const fs::path& path) {
  if (has_nul(path)) {
    return fail(CoreError(fmt::format("opening {}", shown(path)), CoreError("path contains a NUL character")));
  }
  auto conn = Connection::open(path.native(), kOpenFlags);
  if (!conn) return std::unexpected(std::move(conn.error()).context(fmt::format("opening {}", shown(path))));
  if (auto r = conn->exec(kPragmas); !r) return std::unexpected(std::move(r.error()));
  auto probe = conn->prepare("SELECT count(*) FROM sqlite_master");
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto row = probe->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return fail(sqlite_error(SQLITE_ERROR, "the probe query returned no row"));
  return conn;
}

bool is_corruption(const CoreError& error) {
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->code_domain() != kSqliteDomain) continue;
    const int primary = e->code() & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return true;
    std::string lower = e->text();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("not a database") != std::string::npos || lower.find("malformed") != std::string::npos ||
        lower.find("corrupt") != std::string::npos) {
      return true;
    }
  }
  return false;
}

Result<Database> open(const fs::path& path, bool shared) {
  // Checked before any folder is made: a path cut at its NUL byte would
  // make a folder somewhere else.
  if (has_nul(path)) return std::unexpected(open_connection(path).error());

  // The folder holds the database and its logs: the user's alone too.
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto r = platform::create_private_dirs(parent); !r) {
      return fail(CoreError(fmt::format("creating {}", shown(parent)), std::move(r.error())));
    }
  }
  make_private(path);

  auto writer = open_connection(path);
  if (!writer) {
    if (shared || !is_corruption(writer.error())) return std::unexpected(std::move(writer.error()));
    writer = quarantine(path);
    if (!writer) return std::unexpected(std::move(writer.error()));
  } else if (auto r = settle_schema(*writer, path, shared); !r) {
    return std::unexpected(std::move(r.error()));
  }

  auto reader = open_connection(path);
  if (!reader) return std::unexpected(std::move(reader.error()).context("opening the metadata reader"));
  return DatabaseBuilder::start(std::move(*writer), std::move(*reader));
}

std::optional<fs::path> default_path() {
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / "tavik" / "metadata.sqlite";
}

std::optional<Database> open_default() {
  auto path = default_path();
  if (!path) {
    log::warn("orvo::db", "metadata database disabled: no cache directory");
    return std::nullopt;
  }
  auto db = open(*path, false);
  if (!db) {
    print_disabled("metadata database disabled: ", db.error());
    return std::nullopt;
  }
  return std::move(*db);
}

std::optional<Database> open_shared_default() {
  auto path = default_path();
  if (!path) return std::nullopt;
  auto db = open(*path, true);
  if (!db) {
    print_disabled("shared metadata database disabled: ", db.error());
    return std::nullopt;
  }
  return std::move(*db);
}

void OpenSlot::set(std::optional<Database> db) {
  std::optional<Database> released;
  value_.modify([&](std::optional<std::optional<Database>>& value) {
    if (value) {
      released = std::move(db);
    } else {
      value = std::move(db);
    }
  });
  // `released` goes here, outside the lock: its release may wait for its threads.
}

std::optional<std::optional<Database>> OpenSlot::get() const { return value_.get(); }

boost::asio::awaitable<bool> OpenSlot::wait_set() const {
  return value_.wait_until([](const std::optional<std::optional<Database>>& value) { return value.has_value(); });
}

OpenSlot& process_slot() {
  // Never destroyed: the database threads live until the process ends, and
  // nothing may join them from an exit handler.
  static OpenSlot* slot = new OpenSlot();
  return *slot;
}

void open_thread_main(AfterOpen after_open) {
  platform::set_current_thread_name("orvo-db-open");
  auto db = open_default();
  process_slot().set(db);
  if (!db) return;
  // Published first: other users may queue their work behind the upkeep.
  if (after_open) after_open(*db);
}

void spawn_open(AfterOpen after_open) {
  try {
    std::thread(open_thread_main, std::move(after_open)).detach();
  } catch (const std::system_error&) {
    log::error("orvo::db", "metadata database disabled: failed to start the open thread");
    process_slot().set(std::nullopt);
  }
}

boost::asio::awaitable<std::optional<Database>> wait_ready(const OpenSlot& slot, std::chrono::milliseconds limit) {
  if (auto value = slot.get()) co_return std::move(*value);
  // A cancelled wait ends both sides with false and says nothing.
  std::variant<bool, bool> first = co_await (slot.wait_set() || runtime::sleep_for(limit));
  if (auto value = slot.get()) co_return std::move(*value);
  if (first.index() == 1 && std::get<1>(first)) {
    log::warn("orvo::db", "metadata database was not ready; continuing without persistence");
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<Database>> wait_ready(std::chrono::milliseconds limit) {
  return wait_ready(process_slot(), limit);
}

}  // namespace orvo::db
