/*
 * Answers two kinds of query from indexed names: globs, read from the database as a key range with
 * a filter, and name searches, scored in an in-memory index. glob_index has index_glob narrow the
 * range, then gathers rows over several reader jobs before the page step. search_names compares
 * the stamp in `fs.name_index` with the database's generation and, if it is stale, has load_index
 * fill the search registry first. Only then does it limit the search to the folder, score the
 * names and turn one page of hits into entries.
 */
#include "workspace/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>

#include "db/connection.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/oneshot.h"
#include "search/hits.h"
#include "search/load.h"
#include "search/registry.h"
#include "search/scope.h"
#include "store/paths.h"
#include "store/query.h"
#include "workspace/error.h"
#include "workspace/glob.h"
#include "workspace/list.h"

namespace orvo::workspace::glob {

namespace {

// Writes do not force a reload at once. An index loaded at second 100 still answers at second 120
// although the latest change has moved on; from second 130 the next search reloads it. A new
// generation or index time is not covered by this.
constexpr auto kJournalGrace = std::chrono::seconds(30);
// Cells of the glob matcher (pattern bytes times key bytes) one reader job
// may spend, counting every key at the longest a key can be: about 30 ms.
constexpr std::size_t kCellsPerJob = std::size_t{1} << 24;

// Source of load tokens: each load_index call takes a number of its own, starting at 1, so the
// registry can tell one load of a namespace from another.
std::atomic<std::uint64_t> g_load_token{0};

// Body of "orvo-search-load": reads the names on its own read-only
// connection, so the reader thread stays free for other jobs.
Result<search::NameIndex> load_worker(const std::string& file, std::int64_t namespace_id) {
  // SQLite takes file names as C strings, so a NUL inside the path would cut it short and name a
  // different file.
  if (file.find('\0') != std::string::npos) return orvo::fail("search database path holds NUL");
  auto conn = db::Connection::open(file, SQLITE_OPEN_READONLY);
  if (!conn) return std::unexpected(std::move(conn.error()).context("opening the search database"));
  sqlite3_busy_timeout(conn->raw(), 5000);
  std::atomic<std::uint64_t> progress{0};
  return search::load_names(*conn, namespace_id, progress);
}

// Loads the names of `ns` and installs them in the search registry. Once begin_load has run, each
// way out must close the load with the same token: install_index on success, abandon_load on every
// error return. A new early return needs its own abandon_load. `fs` is a reference used across
// suspensions, so it must outlive the awaitable.
boost::asio::awaitable<Result<void>> load_index(const WorkspaceFs& fs, std::int64_t ns) {
  const std::uint64_t token = g_load_token.fetch_add(1) + 1;
  search::begin_load(ns, fs.db, token);
  auto path_reply = fs.db.submit_read([](db::Connection& c) { return store::db_open_search(c); });
  auto file = co_await path_reply.result();
  if (!file) {
    search::abandon_load(ns, token);
    co_return std::unexpected(std::move(file.error()));
  }
  auto channel = runtime::oneshot<Result<search::NameIndex>>();
  try {
    // The detached thread owns its path, id and sender, and touches nothing in the coroutine's
    // frame. The std::thread constructor throws std::system_error when no thread can be started,
    // which the catch turns into an ordinary error.
    std::thread([tx = std::move(channel.first), file = std::move(*file), ns]() mutable {
      platform::set_current_thread_name("orvo-search-load");
      tx.send(load_worker(file, ns));
    }).detach();
  } catch (const std::system_error& e) {
    search::abandon_load(ns, token);
    co_return orvo::fail(e.what());
  }
  std::optional<Result<search::NameIndex>> loaded = co_await channel.second.receive();
  if (!loaded || !*loaded) {
    search::abandon_load(ns, token);
    if (!loaded) co_return orvo::fail("search load worker stopped");
    co_return std::unexpected(std::move(loaded->error()));
  }
  search::install_index(ns, token, std::move(**loaded));
  co_return Result<void>();
}

// A decimal offset: an optional "+", then digits, within 64 bits.
std::optional<std::uint64_t> parse_offset(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // Refuses instead of wrapping: 18446744073709551615 is the largest offset read, and one more
    // is no offset at all.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(ch - '0'), &v))
      return std::nullopt;
  }
  return v;
}

}  // namespace

// Example with the mount "docs" and the key prefix "team/": the pattern "/docs/a/b*.txt" has the
// literal part "/docs/a/b", which becomes the key start "team/a/b". Its folder "team/a/" is then
// the lower bound if it lies within `base_key`. A pattern whose wildcard comes before the end of
// "/docs/" leaves only "team/" as its key start.
IndexGlob index_glob(const Mount& mount, const std::string& pattern, const std::string& base_key,
                     const std::optional<std::string>& cursor) {
  const std::string dir = path::dir_prefix(mount.prefix);
  // Only keys that start with the pattern's literal part can match.
  const std::string_view literal =
      std::string_view(pattern).substr(0, std::min(pattern.find_first_of("?*"), pattern.size()));
  const std::string root = "/" + mount.name + "/";
  const std::string_view rest = literal.starts_with(root) ? literal.substr(root.size()) : std::string_view();
  IndexGlob g;
  g.range.literal = dir + std::string(rest);
  const std::size_t slash = g.range.literal.rfind('/');
  const std::string lit_folder = slash == std::string::npos ? std::string() : g.range.literal.substr(0, slash + 1);
  // The narrower of the two folders wins. With `base_key` "team/a/c/" and a literal folder
  // "team/a/", the range must stay at `base_key`, or rows outside the asked folder would be read.
  g.range.lo = lit_folder.starts_with(base_key) ? lit_folder : base_key;
  g.range.hi = prefix_upper_bound(g.range.lo);
  // A cursor of another mount reads the rows from the start.
  if (cursor && cursor->starts_with(root)) g.range.after = dir + cursor->substr(root.size());
  g.range.hidden = objects::kTrashSegment;
  // Captures copies, because the filter runs in reader jobs after this function has returned. The
  // cursor is tested again on the workspace path, which also covers a cursor of another mount,
  // where `range.after` is unset.
  g.keep = [mount, pattern, cursor](std::string_view key) {
    auto wp = path::workspace_path(mount, key);
    if (!wp) return false;
    const std::string text = "/" + wp->mount + "/" + wp->rest;
    return glob_match(pattern, text) && !(cursor && text <= *cursor);
  };
  return g;
}

boost::asio::awaitable<Result<ListPage>> glob_index(const WorkspaceFs& fs, ParsedPath folder, std::string pattern,
                                                   std::optional<std::string> cursor, std::size_t limit) {
  auto resolved = resolve_for_access(fs, folder, false, false);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const Mount mount = *resolved->mount;
  const std::string base_key = store::folder_key(resolved->key);
  IndexGlob g = index_glob(mount, pattern, base_key, cursor);
  // Matching costs the pattern's length per byte of each key: the rows are
  // looked at in reader jobs of bounded work, so an ls or a stat waiting
  // for the reader goes between them.
  const std::size_t rows_per_job =
      std::clamp<std::size_t>(kCellsPerJob / ((pattern.size() + 1) * kMaxKeyBytes), 16, 4096);
  const std::string ns = storage_identity(mount);
  std::vector<Entry> entries;
  std::optional<std::int64_t> age;
  for (;;) {
    // `want` cannot wrap: the loop goes on only while there are at most `limit` entries. At
    // exactly `limit` it asks again with 0, since only an entry beyond the limit, or the end of
    // the range, ends the reading.
    auto reply = fs.db.submit_read([ns, range = g.range, keep = g.keep, want = limit - entries.size(),
                                    rows_per_job](db::Connection& c) {
      return store::db_list_range(c, ns, range, keep, want, rows_per_job);
    });
    auto rows = co_await reply.result();
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    age = rows->age;
    for (Entry& e : rows->entries) entries.push_back(std::move(e));
    if (!rows->resume_after || entries.size() > limit) break;
    g.range.after = std::move(*rows->resume_after);
  }
  auto paging = ops::list_indexed(fs, mount, base_key, std::move(entries), ListSource::Index, age,
                                  std::move(cursor), limit);
  co_return co_await std::move(paging);
}

boost::asio::awaitable<Result<NameSearchPage>> search_names(const WorkspaceFs& fs, ParsedPath folder,
                                                            std::string query, std::optional<std::string> cursor,
                                                            std::size_t limit) {
  auto resolved = resolve_for_access(fs, folder, false, false);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const Mount mount = *resolved->mount;
  const std::string folder_key = store::folder_key(resolved->key);
  if (!fs.db) co_return fail(VfsError::Kind::IndexUnavailable);

  const std::string ns_key = storage_identity(mount);
  auto gen_reply = fs.db.submit_read([ns_key](db::Connection& c) { return store::db_generation(c, ns_key); });
  auto generation = co_await gen_reply.result();
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  // A namespace the database does not know gives an empty page without an age, not an error.
  if (!*generation) co_return NameSearchPage{};
  const store::IndexGeneration g = **generation;
  const std::int64_t indexed_at = g.indexed_at.value_or(0);

  const bool fresh = fs.name_index->with([&](const auto& by_namespace) {
    auto it = by_namespace.find(ns_key);
    if (it == by_namespace.end()) return false;
    const NameIndexStamp& s = it->second;
    return s.generation == g.gen && s.indexed_at == indexed_at &&
           (s.latest_change == g.latest_change || platform::monotonic_now() - s.loaded_at < kJournalGrace);
  });
  // A matching stamp is not enough: the registry must also still hold the index, otherwise there
  // would be nothing to search.
  if (!fresh || !search::index_state(g.ns)) {
    auto loaded = co_await load_index(fs, g.ns);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    // Stamped only after a successful load, with the values read before it. A change that lands
    // during the load therefore differs from `latest_change` and brings a reload once the grace is
    // over.
    fs.name_index->with([&](auto& by_namespace) {
      by_namespace[ns_key] = NameIndexStamp{g.gen, indexed_at, g.latest_change, platform::monotonic_now()};
    });
  }

  auto mask_reply = fs.db.submit_read(
      [ns = g.ns, folder_key](db::Connection& c) { return search::dir_ids_in_scope(c, ns, folder_key); });
  auto mask = co_await mask_reply.result();
  if (!mask) co_return std::unexpected(std::move(mask.error()));

  std::uint64_t offset = 0;
  if (cursor) {
    auto parsed = parse_offset(*cursor);
    if (!parsed) co_return fail(VfsError::Kind::InvalidArgument);
    offset = *parsed;
  }
  if (limit == 0) co_return orvo::fail("limit must be positive");

  const std::vector<search::ScoredId> found = search::find_in_scope(g.ns, query, &*mask);
  std::vector<store::Hit> hits;
  hits.reserve(found.size());
  for (const auto& f : found) hits.push_back({f.id, f.score});
  const std::size_t skip = offset > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                              : static_cast<std::size_t>(offset);
  // Hits outside the mount's prefix, and the trash, show as no entry.
  auto path_of = [mount](std::string_view key) -> std::optional<std::string> {
    if (objects::has_trash_segment(key)) return std::nullopt;
    auto wp = path::workspace_path(mount, key);
    if (!wp) return std::nullopt;
    return "/" + wp->mount + "/" + wp->rest;
  };
  auto rows_reply = fs.db.submit_read([hits = std::move(hits), path_of, skip, limit](db::Connection& c) {
    return store::db_rows_to_entries(c, hits, path_of, skip, limit);
  });
  auto rows = co_await rows_reply.result();
  if (!rows) co_return std::unexpected(std::move(rows.error()));

  NameSearchPage page;
  std::size_t end;
  // `rows` is addressed by position in the whole result, not in the page. With 25 rows and limit
  // 10, the offset 20 gives end 30, five entries and no next cursor. A sum that overflows is
  // capped, so it also reads as the last page.
  if (__builtin_add_overflow(skip, limit, &end)) end = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = skip; i < rows->size() && i < end; ++i) {
    page.entries.emplace_back(std::move((*rows)[i].entry), (*rows)[i].score);
  }
  if (end < rows->size()) page.next_cursor = std::to_string(end);
  if (g.indexed_at) page.age = store::age_since(*g.indexed_at, store::now_seconds());
  co_return page;
}

}  // namespace orvo::workspace::glob
