/*
 * Reads and writes single rows of the namespaces, dirs and objects tables in SQLite, each call
 * preparing its statements on the connection it is given. Ids chain the calls: a namespace id is
 * needed to reach a folder, and a folder id to reach an object. Lookups give an empty optional
 * when there is no row and keep errors for real failures. Folder totals are only read here:
 * upsert_object returns the change as a delta, and applying it is left to the caller.
 */
#include "store/rows.h"

#include <fmt/format.h>

#include "store/paths.h"

namespace orvo::store {

namespace {

// Passes a success through untouched and adds `context` to an error, so a bare "query returned no
// rows" says which read it came from.
template <class T>
Result<T> under(Result<T> r, const char* context) {
  if (!r) return std::unexpected(std::move(r.error()).context(context));
  return r;
}

// The first column of the single row, as an integer; no row is an error.
Result<std::int64_t> one_int(Connection& c, std::string_view sql, auto... args) {
  ORVO_TRY(st, c.prepare(sql));
  st.bind_all(args...);
  ORVO_TRY(row, st.step());
  if (!row) return fail("query returned no rows");
  return st.int64(0);
}

}  // namespace

// Inserts first and reads the id back afterwards. When the key exists the insert does nothing and
// leaves last_insert_rowid at some earlier row, so only the SELECT gives the right id in both
// cases.
Result<std::int64_t> namespace_id(Connection& c, std::string_view key) {
  ORVO_TRY(ins, c.prepare("INSERT INTO namespaces (key) VALUES (?1) ON CONFLICT(key) DO NOTHING"));
  ORVO_CHECK(ins.bind(1, key).run());
  return under(one_int(c, "SELECT id FROM namespaces WHERE key = ?1", key), "reading the namespace id");
}

// Unlike namespace_id this writes nothing, so it suits read jobs; an unknown key gives none.
Result<std::optional<std::int64_t>> lookup_namespace_id(Connection& c, std::string_view key) {
  ORVO_TRY(st, c.prepare("SELECT id FROM namespaces WHERE key = ?1"));
  st.bind(1, key);
  ORVO_TRY(row, st.step());
  if (!row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st.int64(0));
}

// An id without a row is an error here, not none: the caller must hold an id that exists.
Result<std::int64_t> namespace_gen(Connection& c, std::int64_t ns) {
  return under(one_int(c, "SELECT gen FROM namespaces WHERE id = ?1", ns), "reading the namespace generation");
}

// An existing folder keeps its listed_at and gets only last_used and seen_gen renewed; a new one
// starts with listed_at NULL, as never listed.
Result<std::int64_t> upsert_dir(Connection& c, DirCache& cache, std::int64_t ns, std::string_view path,
                                std::int64_t last_used, std::int64_t seen_gen) {
  std::string key(path);
  // A hit skips the write too, so last_used and seen_gen stay as the first call set them. The key
  // is the path alone: one cache must serve a single namespace and generation, and must be dropped
  // if the transaction rolls back, or it would hand out ids of rows that are gone.
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  ORVO_TRY(up, c.prepare("INSERT INTO dirs (ns, path, listed_at, last_used, seen_gen)\n"
                         "VALUES (?1, ?2, NULL, ?3, ?4)\n"
                         "ON CONFLICT(ns, path) DO UPDATE SET last_used = excluded.last_used, "
                         "seen_gen = excluded.seen_gen"));
  ORVO_CHECK(up.bind_all(ns, path, last_used, seen_gen).run());
  // Read back by path because an upsert that took the UPDATE branch does not set
  // last_insert_rowid.
  ORVO_TRY(id, under(one_int(c, "SELECT id FROM dirs WHERE ns = ?1 AND path = ?2", ns, path),
                     "reading the directory id"));
  cache.emplace(std::move(key), id);
  return id;
}

Result<std::optional<std::int64_t>> dir_id(Connection& c, std::int64_t ns, std::string_view path) {
  ORVO_TRY(st, c.prepare("SELECT id FROM dirs WHERE ns = ?1 AND path = ?2"));
  st.bind_all(ns, path);
  ORVO_TRY(row, st.step());
  if (!row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(st.int64(0));
}

// For callers to whom a missing folder is a failure; dir_id itself reports it as none.
Result<std::int64_t> require_dir_id(Connection& c, std::int64_t ns, std::string_view path) {
  ORVO_TRY(id, dir_id(c, ns, path));
  if (!id) return fail(fmt::format("directory {} is missing", path));
  return *id;
}

// A row of the other kind under the same name does not match, so a file "a" is never taken for a
// folder "a". The size comes along because upsert_object needs the old value for its delta.
Result<std::optional<ObjectRef>> object_by_name(Connection& c, std::int64_t dir, std::string_view name,
                                                bool is_dir) {
  // The kind as a literal, as in find_object.
  ORVO_TRY(st, c.prepare(is_dir ? "SELECT id, size FROM objects WHERE dir = ?1 AND name = ?2 AND is_dir = 1"
                                : "SELECT id, size FROM objects WHERE dir = ?1 AND name = ?2 AND is_dir = 0"));
  st.bind_all(dir, name);
  ORVO_TRY(row, st.step());
  if (!row) return std::optional<ObjectRef>();
  return std::optional<ObjectRef>(ObjectRef{st.int64(0), st.int64(1)});
}

Result<ObjectUpsert> upsert_object(Connection& c, std::int64_t dir, std::string_view name, bool is_dir,
                                   std::int64_t size, std::optional<std::int64_t> modified, std::int64_t seen_gen) {
  ORVO_TRY(found, object_by_name(c, dir, name, is_dir));
  ObjectUpsert out;
  if (found) {
    // A file written over is another object: the ETag a listing saw of the
    // old one goes (none is known until the next listing), so nothing that
    // answers from the index offers it as current.
    ORVO_TRY(st, c.prepare(is_dir ? "UPDATE objects SET size = ?1, modified = ?2, seen_gen = ?3 WHERE id = ?4"
                                  : "UPDATE objects SET size = ?1, modified = ?2, seen_gen = ?3, etag = NULL"
                                    " WHERE id = ?4"));
    ORVO_CHECK(st.bind_all(size, modified, seen_gen, found->id).run());
    // The difference to the old size: a file going from 100 to 40 bytes gives -60. The file count
    // stays, and a folder written over gives a zero delta. inserted_id is left empty, which is how
    // a caller tells an update from an insert.
    if (!is_dir) out.delta.bytes = sat_add(size, -found->size);
    return out;
  }
  ORVO_TRY(st, c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, etag, seen_gen)\n"
                         "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)"));
  ORVO_CHECK(st.bind_all(dir, name, is_dir, size, modified, seen_gen).run());
  // Must be read before another insert runs on this connection, which would replace it.
  out.inserted_id = c.last_insert_rowid();
  if (is_dir) {
    // A new folder counts as one folder, and its `size` is stored but not added to the bytes.
    out.delta.folders = 1;
  } else {
    out.delta.bytes = size;
    out.delta.files = 1;
  }
  return out;
}

// None means the folder has no row, which differs from a row whose totals are zero.
Result<std::optional<DirTotals>> dir_totals(Connection& c, std::int64_t ns, std::string_view path) {
  ORVO_TRY(st, c.prepare("SELECT bytes, files, folders FROM dirs WHERE ns = ?1 AND path = ?2"));
  st.bind_all(ns, path);
  ORVO_TRY(row, st.step());
  if (!row) return std::optional<DirTotals>();
  return std::optional<DirTotals>(DirTotals{st.int64(0), st.int64(1), st.int64(2)});
}

// The trailing slash picks the kind: "a/b/" is looked up as a folder, "a/b" as a file. An empty
// path, or a folder path that split_path cannot split, gives none without a query.
Result<std::optional<FoundObject>> find_object(Connection& c, std::int64_t ns, std::string_view path) {
  if (path.empty()) return std::optional<FoundObject>();
  const bool is_dir = path.back() == '/';
  Split s;
  if (is_dir) {
    auto sp = split_path(path);
    if (!sp) return std::optional<FoundObject>();
    s = std::move(*sp);
  } else {
    s = split_file(path);
  }
  // is_dir as a literal: bound, it lets the planner weigh the partial
  // indexes on is_dir against its value, and every new binding re-prepares
  // the statement (a page of the change feed looks up thousands of paths).
  ORVO_TRY(st, c.prepare(is_dir ? "SELECT o.id, d.id FROM objects o JOIN dirs d ON d.id = o.dir "
                                  "WHERE d.ns = ?1 AND d.path = ?2 AND o.name = ?3 AND o.is_dir = 1"
                                : "SELECT o.id, d.id FROM objects o JOIN dirs d ON d.id = o.dir "
                                  "WHERE d.ns = ?1 AND d.path = ?2 AND o.name = ?3 AND o.is_dir = 0"));
  st.bind_all(ns, s.parent, s.name);
  ORVO_TRY(row, st.step());
  if (!row) return std::optional<FoundObject>();
  return std::optional<FoundObject>(FoundObject{s.name, st.int64(0), st.int64(1)});
}

}  // namespace orvo::store
