#pragma once
// A thin RAII layer over the SQLite C library: a connection that owns its
// prepared statements through a cache, statements that bind and read by
// position, and a transaction guard that rolls back unless committed.
//
// A connection is used by one thread at a time (it is opened without
// SQLite's own mutex). Statements borrowed from the cache go back to it,
// reset and unbound, when they are destroyed; they must not outlive the
// connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvo::db {

inline constexpr const char* kSqliteDomain = "sqlite";

class Connection;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  ~Statement();

  // Parameters are 1-based, as in SQL.
  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    if (v) return bind(index, *v);
    return bind(index, nullptr);
  }
  // Binds the arguments to parameters 1, 2, ...
  template <class... A>
  Statement& bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // One step: true when a row is there, false when the statement is done.
  // A bind error found earlier is reported here.
  Result<bool> step();
  // Runs to the end, returning the number of rows changed.
  Result<std::int64_t> run();
  // Rewinds for another run with new bindings (the cache does this too).
  void reset();

  // Columns are 0-based.
  int column_count() const;
  bool is_null(int col) const;
  bool is_integer(int col) const;
  bool is_text(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string_view text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;

  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string sql) : conn_(conn), stmt_(stmt), sql_(std::move(sql)) {}
  void note_bind(int rc);

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  int bind_rc_ = 0;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  // Opens `path` with the given SQLite open flags. The error carries
  // SQLite's code and message; the caller adds what it was doing.
  static Result<Connection> open(const std::string& path, int flags);

  // Runs a batch of statements separated by semicolons, ignoring rows.
  Result<void> exec(std::string_view sql);
  // A statement from the cache, prepared on first use.
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // True outside any transaction.
  bool autocommit() const;
  // The error of the last failed call on this connection, for result code `rc`.
  CoreError error(int rc) const;

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }
  void close();

 private:
  friend class Statement;
  void give_back(std::string sql, sqlite3_stmt* stmt);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* db_ = nullptr;
  // Idle prepared statements by SQL text. A statement in use is out of the
  // cache, so a nested use of the same SQL prepares a second one.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> cache_;
  std::size_t cached_ = 0;
};

// BEGIN ... COMMIT, rolled back when the guard goes without commit() (an
// error return or an exception unwinding through the job). Begun inside
// another transaction it is a savepoint, so a step that keeps its own
// transaction can also run as part of a caller's and commit with it.
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  static Result<Transaction> begin(Connection& conn, Mode mode);
  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)), nested_(o.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  Transaction(Connection* conn, bool nested) : conn_(conn), nested_(nested) {}
  Connection* conn_ = nullptr;
  bool nested_ = false;
};

// A plain SQLite failure with code and message (no context).
CoreError sqlite_error(int rc, std::string message);

}  // namespace orvo::db
