/*
 * Runs SQL through SQLite with prepared statements kept by their text. prepare() lends a statement
 * out of the cache, the caller binds, steps and reads it, and its destructor passes it to
 * give_back(), which resets it and keeps or finalizes it. Failures come back as CoreError values
 * with SQLite's result code. Transaction sends its opening and committing statements through the
 * same cache, and its destructor rolls back what was not committed.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <utility>

namespace orvo::db {

namespace {
// Enough for every statement text the store uses; beyond it statements are
// finalized instead of kept, so text built at run time cannot grow the cache.
constexpr std::size_t kCacheLimit = 256;
}  // namespace

CoreError sqlite_error(int rc, std::string message) {
  // SQLite may leave no message, for example when no handle exists; the generic text for the code
  // stands in.
  if (message.empty()) message = sqlite3_errstr(rc);
  CoreError e(std::move(message));
  e.with_code(kSqliteDomain, rc);
  return e;
}

// ---- Statement

Statement::Statement(Statement&& o) noexcept
    : conn_(std::exchange(o.conn_, nullptr)),
      stmt_(std::exchange(o.stmt_, nullptr)),
      sql_(std::move(o.sql_)),
      bind_rc_(std::exchange(o.bind_rc_, 0)) {}

// The old statement goes back to its connection before the new one is taken over. Rebuilding in
// place relies on the move constructor being noexcept: nothing can leave the object destroyed
// halfway.
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    this->~Statement();
    new (this) Statement(std::move(o));
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (conn_ != nullptr) {
    conn_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

// Keeps the first failure, so bind calls can be chained without checks; step() then refuses to run
// until reset() clears it.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_rc_ == SQLITE_OK) bind_rc_ = rc;
}

Statement& Statement::bind(int index, std::int64_t v) {
  note_bind(sqlite3_bind_int64(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, double v) {
  note_bind(sqlite3_bind_double(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the call. A view
  // with a null data pointer binds NULL, not empty text.
  note_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Result<bool> Statement::step() {
  if (bind_rc_ != SQLITE_OK) return std::unexpected(conn_->error(bind_rc_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->error(rc));
}

// Rows are stepped over unread. SQLite updates the change count only for INSERT, UPDATE and
// DELETE; after other statements the number is left over from an earlier one.
Result<std::int64_t> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
  }
  return sqlite3_changes64(sqlite3_db_handle(stmt_));
}

// The result of sqlite3_reset() repeats the failure of the last step, which step() has already
// reported, so it is dropped.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_rc_ = SQLITE_OK;
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
bool Statement::is_integer(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }
bool Statement::is_text(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_TEXT; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
// The text must be fetched before its length, as fetching may convert the value and change its
// size. The view lasts until the next step, reset or return of the statement; NULL gives an empty
// view, so use opt_text() to tell the two apart or to keep a copy.
std::string_view Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}
std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return std::string(text(col));
}

// ---- Connection

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), cached_(std::exchange(o.cached_, 0)) {}

// The old handle and its idle statements are released first, since the cache holds raw pointers
// that nothing else would finalize.
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    cached_ = std::exchange(o.cached_, 0);
  }
  return *this;
}

Connection::~Connection() { close(); }

// With db_ null a second call does nothing, and a statement handed back later is finalized, not
// cached.
void Connection::close() {
  for (auto& [sql, stmts] : cache_) {
    for (auto* s : stmts) sqlite3_finalize(s);
  }
  cache_.clear();
  cached_ = 0;
  if (db_ != nullptr) {
    // Statements still borrowed would keep it open; sqlite3_close_v2 then
    // closes it when the last one is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  // SQLite's allocation statistics take a global lock on every allocation,
  // and nothing here reads them. Only possible before SQLite initialises.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection c;
  // SQLite usually returns a handle even when opening fails. Owning it before the check lets the
  // destructor close it on the error path; the message is copied out before that.
  c.db_ = raw;
  if (rc != SQLITE_OK) {
    std::string msg = raw != nullptr ? sqlite3_errmsg(raw) : "";
    return std::unexpected(sqlite_error(rc, std::move(msg)));
  }
  // From here on codes carry detail in their upper bits, so a caller comparing with a primary code
  // such as SQLITE_BUSY must mask with 0xFF.
  sqlite3_extended_result_codes(raw, 1);
  return c;
}

CoreError Connection::error(int rc) const {
  return sqlite_error(rc, db_ != nullptr ? sqlite3_errmsg(db_) : "");
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed.
    std::string m = msg != nullptr ? msg : "";
    sqlite3_free(msg);
    return std::unexpected(sqlite_error(rc, std::move(m)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // An entry stays in the map when its last statement is lent out, so a known text can have an
  // empty list.
  if (auto it = cache_.find(sql); it != cache_.end() && !it->second.empty()) {
    sqlite3_stmt* s = it->second.back();
    it->second.pop_back();
    --cached_;
    return Statement(this, s, it->first);
  }
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s,
                                    nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return Statement(this, s, std::string(sql));
}

// Resetting comes first: an unfinished statement could hold a lock or keep a transaction from
// ending, and old bindings would leak into the next use.
void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (db_ == nullptr || cached_ >= kCacheLimit) {
    sqlite3_finalize(stmt);
    return;
  }
  // One text can hold several idle statements, after nested use of the same SQL; cached_ counts
  // statements, not texts.
  cache_[std::move(sql)].push_back(stmt);
  ++cached_;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---- Transaction

namespace {

// BEGIN and COMMIT as kept statements: a read of a stored page opens a
// transaction per call, and parsing them each time showed in its cost.
Result<void> run_kept(Connection& conn, std::string_view sql) {
  // The statement returns to the cache, reset, when this function ends.
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(std::move(st.error()));
  auto r = st->run();
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
  // The outer transaction already holds whatever lock it took.
  const bool nested = !conn.autocommit();
  // All savepoints share one name. SQLite resolves it to the innermost, so nested guards must end
  // in reverse order of their start. The mode is ignored when nested.
  auto r = run_kept(conn, nested ? "SAVEPOINT nested" : mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(std::move(r.error()));
  return Transaction(&conn, nested);
}

Transaction::~Transaction() {
  // conn_ is null after commit() or a move. SQLite also rolls back by itself on some errors, and
  // then there is nothing left to end.
  if (conn_ != nullptr && !conn_->autocommit()) {
    // Nothing to report to: the failure that got us here is what the caller sees.
    (void)conn_->exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
  }
}

Result<void> Transaction::commit() {
  // Clearing conn_ first keeps the destructor from rolling back afterwards; it also means commit()
  // may be called only once per guard.
  Connection* c = std::exchange(conn_, nullptr);
  // Releasing an inner savepoint makes nothing permanent yet: its changes still depend on the
  // outer transaction's commit.
  if (nested_) return run_kept(*c, "RELEASE nested");
  auto r = run_kept(*c, "COMMIT");
  if (!r) {
    // A failed COMMIT (busy) can leave the transaction open: end it here.
    if (!c->autocommit()) (void)c->exec("ROLLBACK");
    return r;
  }
  return {};
}

}  // namespace orvo::db
