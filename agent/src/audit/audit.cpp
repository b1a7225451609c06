#include "audit/audit.h"

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>

#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "workspace/path.h"

namespace orvo::audit {
namespace {

constexpr const char* kInsert =
    "INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, bytes, result, trash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kRetention = "DELETE FROM agent_audit WHERE at < ?1";

struct Pending {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
};

Pending& pending() {
  static Pending* p = new Pending;  // outlives every task, even at exit
  return *p;
}

// Counts one audit task from its start to its end.
struct PendingGuard {
  PendingGuard() {
    std::lock_guard lock(pending().mutex);
    ++pending().count;
  }
  PendingGuard(PendingGuard&& o) noexcept : armed(std::exchange(o.armed, false)) {}
  PendingGuard& operator=(PendingGuard&&) = delete;
  ~PendingGuard() {
    if (!armed) return;
    std::lock_guard lock(pending().mutex);
    if (--pending().count == 0) pending().idle.notify_all();
  }
  bool armed = true;
};

// Every commit another connection makes drops the whole page cache of the
// database reader, so a row written per call would cost each following
// call's read a refill. The rows of a burst of calls therefore go to the
// writer in one job, each still its own insert and retention delete. A row
// after a quiet spell goes at once; one in a burst waits at most this long.
constexpr auto kBatchWindow = std::chrono::milliseconds(50);

struct Queued {
  db::Database database;
  Stamped row;
  PendingGuard guard;
};

struct Batches {
  std::mutex mutex;
  std::vector<Queued> rows;
  bool scheduled = false;
  std::chrono::steady_clock::time_point last_taken{};
};

Batches& batches() {
  static Batches* b = new Batches;  // outlives every task, even at exit
  return *b;
}

// Writes batch after batch, at most one every kBatchWindow, until none is
// left. Only one runs at a time, so rows reach the writer in the order
// they came.
boost::asio::awaitable<void> flush_batches() {
  Batches& b = batches();
  for (;;) {
    std::vector<Queued> rows;
    std::chrono::steady_clock::time_point taken;
    {
      std::lock_guard lock(b.mutex);
      if (b.rows.empty()) {
        b.scheduled = false;
        co_return;
      }
      rows.swap(b.rows);
      taken = b.last_taken = std::chrono::steady_clock::now();
    }
    // One job per run of rows for the same database.
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t end = i + 1;
      while (end < rows.size() && rows[end].database == rows[i].database) ++end;
      std::vector<Stamped> run;
      run.reserve(end - i);
      for (std::size_t k = i; k < end; ++k) run.push_back(std::move(rows[k].row));
      co_await send_audit(rows[i].database, std::move(run));
      i = end;
    }
    rows.clear();  // with their guards: each row counted as pending until written
    const auto next = taken + kBatchWindow;
    if (const auto now = std::chrono::steady_clock::now(); now < next) co_await runtime::sleep_for(next - now);
  }
}

std::string capped(std::string text) {
  if (text.size() <= kMaxTextBytes) return text;
  std::size_t n = kMaxTextBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void report(const CoreError& error) {
  std::string line = "agent audit write failed: " + error.full() + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::vector<std::string> paths_from_arguments(const nlohmann::json& arguments) {
  std::vector<std::string> out;
  if (!arguments.is_object()) return out;
  for (const char* key : {"path", "from", "to"}) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) continue;
    auto parsed = workspace::path::parse(it->get_ref<const std::string&>());
    if (!parsed) continue;
    if (parsed->mount.empty()) {
      out.push_back("/");
    } else {
      out.push_back("/" + parsed->mount + "/" + parsed->rest);
    }
  }
  return out;
}

Result<void> write_audit(const AuditRecord& record, std::int64_t at, db::Connection& connection) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& p : record.paths) paths.push_back(capped(p));
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto bytes = static_cast<std::int64_t>(record.bytes > max ? max : record.bytes);
  auto insert = connection.prepare(kInsert);
  if (!insert) return std::unexpected(std::move(insert.error()));
  insert->bind(1, at)
      .bind(2, record.workspace)
      .bind(3, capped(record.client_name))
      .bind(4, capped(record.client_version))
      .bind(5, capped(record.tool))
      .bind(6, compact(paths))
      .bind(7, bytes)
      .bind(8, capped(record.result))
      .bind(9, compact(record.trash));
  if (auto r = insert->run(); !r) return std::unexpected(std::move(r.error()));
  auto retention = connection.prepare(kRetention);
  if (!retention) return std::unexpected(std::move(retention.error()));
  retention->bind(1, at - kRetentionSeconds);
  if (auto r = retention->run(); !r) return std::unexpected(std::move(r.error()));
  return {};
}

boost::asio::awaitable<void> send_audit(db::Database database, std::vector<Stamped> rows) {
  const std::size_t count = rows.size();
  auto channel = runtime::oneshot<std::vector<Result<void>>>();
  auto rx = std::move(channel.second);
  db::Job job = [rows = std::move(rows), tx = std::move(channel.first)](db::Connection& c) mutable {
    std::vector<Result<void>> written;
    written.reserve(rows.size());
    for (const Stamped& r : rows) written.push_back(write_audit(r.record, r.at, c));
    tx.send(std::move(written));
  };
  Result<void> sent = co_await database.send_write_job(std::move(job));
  if (!sent) {
    for (std::size_t i = 0; i < count; ++i) report(sent.error());
    co_return;
  }
  std::optional<std::vector<Result<void>>> answer = co_await rx.receive();
  if (!answer) {
    for (std::size_t i = 0; i < count; ++i) report(CoreError(db::kWriterStopped));
    co_return;
  }
  for (const Result<void>& r : *answer) {
    if (!r) report(r.error());
  }
}

void spawn_audit(const std::optional<db::Database>& database, AuditRecord record) {
  if (!database) return;
  Queued queued{*database, Stamped{std::move(record), unix_seconds(std::chrono::system_clock::now())}, PendingGuard{}};
  std::chrono::steady_clock::duration wait{};
  {
    Batches& b = batches();
    std::lock_guard lock(b.mutex);
    b.rows.push_back(std::move(queued));
    if (b.scheduled) return;
    b.scheduled = true;
    const auto now = std::chrono::steady_clock::now();
    if (now < b.last_taken + kBatchWindow) wait = b.last_taken + kBatchWindow - now;
  }
  runtime::spawn([wait]() -> boost::asio::awaitable<bool> {
    if (wait > std::chrono::steady_clock::duration::zero()) co_await runtime::sleep_for(wait);
    co_await flush_batches();
    co_return true;
  }).detach();
}

bool wait_for_pending(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(pending().mutex);
  return pending().idle.wait_for(lock, bound, [] { return pending().count == 0; });
}

}  // namespace orvo::audit
