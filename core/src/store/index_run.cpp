#include "store/index_run.h"

#include <cstring>
#include <unordered_set>

#include <fmt/format.h>

#include "db/schema.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::store {

namespace {

struct PageKeys {
  std::unordered_set<std::string> seen;
  bool insert(std::int64_t dir, std::string_view name, bool is_dir) {
    std::string k(sizeof dir + 1 + name.size(), '\0');
    std::memcpy(k.data(), &dir, sizeof dir);
    k[sizeof dir] = is_dir ? '\1' : '\0';
    std::memcpy(k.data() + sizeof dir + 1, name.data(), name.size());
    return seen.insert(std::move(k)).second;
  }
};

struct Described {
  std::int64_t dir;
  std::string_view name;
  bool is_dir;
  std::int64_t size;
  std::optional<std::int64_t> modified;
  const std::optional<std::string>* etag;
};

// One page's writes, with its statements taken from the cache once. A folder
// row the page itself created holds only rows the page inserted (the key set
// knows them), so its entries go straight to the insert.
class PageWriter {
 public:
  static Result<PageWriter> make(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now) {
    PageWriter w(c, ns, gen, now);
    ORVO_TRY(dir, c.prepare("INSERT INTO dirs (ns, path, listed_at, last_used, seen_gen)\n"
                            "VALUES (?1, ?2, NULL, ?3, ?4)\n"
                            "ON CONFLICT(ns, path) DO UPDATE SET last_used = excluded.last_used, "
                            "seen_gen = excluded.seen_gen\n"
                            "RETURNING id"));
    // The kind as a literal: bound, it weighs in the choice among the partial
    // indexes on is_dir, and each change of its value prepares the statement
    // again.
    ORVO_TRY(find_file, c.prepare("SELECT id, size, modified, etag, seen_gen FROM objects "
                                  "WHERE dir = ?1 AND name = ?2 AND is_dir = 0"));
    ORVO_TRY(find_dir, c.prepare("SELECT id, size, modified, etag, seen_gen FROM objects "
                                 "WHERE dir = ?1 AND name = ?2 AND is_dir = 1"));
    // New files stay out of the sort indexes until the run finishes.
    ORVO_TRY(ins, c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, etag, seen_gen, unsorted)\n"
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    w.dir_ = std::move(dir);
    w.find_file_ = std::move(find_file);
    w.find_dir_ = std::move(find_dir);
    w.insert_ = std::move(ins);
    return w;
  }

  // The folder's id, its row created or stamped (last_used, seen_gen) once a
  // page, as store::upsert_dir does.
  Result<std::int64_t> dir(std::string_view path) {
    if (auto it = cache_.find(std::string(path)); it != cache_.end()) return it->second;
    const std::int64_t before = c_.last_insert_rowid();
    dir_.reset();
    dir_.bind_all(ns_, path, now_, gen_);
    auto row = dir_.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return fail(CoreError("reading the directory id", CoreError("query returned no rows")));
    const std::int64_t id = dir_.int64(0);
    // Drained so the upsert is complete before anything reads the folder.
    ORVO_CHECK(dir_.run());
    // The rowid moves only when the row was inserted; when it was already
    // equal the folder is simply treated as an old one.
    const std::int64_t after = c_.last_insert_rowid();
    if (after != before && after == id) fresh_.insert(id);
    cache_.emplace(std::string(path), id);
    return id;
  }

  Result<void> object(const Described& d) {
    if (!keys_.insert(d.dir, d.name, d.is_dir)) return {};
    static const std::optional<std::string> kNone;
    const auto& etag = d.etag != nullptr ? *d.etag : kNone;
    if (!fresh_.contains(d.dir)) {
      db::Statement& find = d.is_dir ? find_dir_ : find_file_;
      find.reset();
      find.bind_all(d.dir, d.name);
      ORVO_TRY(row, find.step());
      if (row) {
        const std::int64_t id = find.int64(0);
        const bool same = find.int64(1) == d.size && find.opt_int64(2) == d.modified &&
                          (find.is_null(3) ? !etag.has_value() : (etag && find.text(3) == *etag));
        const std::int64_t seen = find.int64(4);
        find.reset();
        if (!same) {
          ORVO_TRY(upd,
                   c_.prepare("UPDATE objects SET size = ?1, modified = ?2, etag = ?3, seen_gen = ?4 WHERE id = ?5"));
          ORVO_CHECK(upd.bind_all(d.size, d.modified, etag, gen_, id).run());
        } else if (seen != gen_) {
          ORVO_TRY(upd, c_.prepare("UPDATE objects SET seen_gen = ?1 WHERE id = ?2"));
          ORVO_CHECK(upd.bind_all(gen_, id).run());
        }
        return {};
      }
    }
    insert_.reset();
    ORVO_CHECK(insert_.bind_all(d.dir, d.name, d.is_dir, d.size, d.modified, etag, gen_, !d.is_dir).run());
    added.push_back({std::string(d.name), c_.last_insert_rowid(), d.dir});
    return {};
  }

  std::vector<search::AddedName> added;

 private:
  PageWriter(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now)
      : c_(c), ns_(ns), gen_(gen), now_(now) {}

  Connection& c_;
  std::int64_t ns_, gen_, now_;
  db::Statement dir_, find_file_, find_dir_, insert_;
  DirCache cache_;
  std::unordered_set<std::int64_t> fresh_;
  PageKeys keys_;
};

Result<void> expect_one(Result<std::int64_t> changed, std::int64_t shard) {
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed != 1) return fail(fmt::format("index shard {} is missing", shard));
  return {};
}

// Merging a row costs a random place in each sort index; a fresh build costs
// a sorted pass over every file of the table. Measured on a million rows,
// the two cost the same when the indexes already hold four times the run's
// new files; below that, building wins.
constexpr std::int64_t kRebuildRatio = 4;

// The run's `pending` new files join the sort indexes, inside the finish's
// transaction.
Result<void> merge_unsorted(Connection& c, std::int64_t ns, std::int64_t pending) {
  // A file whose sort indexes went missing gets them back here.
  ORVO_TRY(present, c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                              "AND name IN ('objects_files_by_size', 'objects_files_by_modified')"));
  ORVO_CHECK(present.step());
  const bool whole = present.int64(0) == 2;
  present.reset();
  if (whole && pending == 0) return {};
  bool rebuild = !whole;
  if (!rebuild) {
    // Counted only as far as the choice needs: a small run in a big table
    // stops early.
    const std::int64_t enough = pending * kRebuildRatio;
    ORVO_TRY(sorted, c.prepare("SELECT count(*) FROM (SELECT 1 FROM objects INDEXED BY objects_files_by_size "
                               "WHERE is_dir = 0 AND unsorted = 0 LIMIT ?1)"));
    sorted.bind(1, enough);
    ORVO_CHECK(sorted.step());
    rebuild = sorted.int64(0) < enough;
  }
  if (rebuild) ORVO_CHECK(db::drop_sort_indexes(c));
  ORVO_TRY(merge, c.prepare("UPDATE objects SET unsorted = 0 WHERE unsorted = 1 AND dir IN "
                            "(SELECT id FROM dirs WHERE ns = ?1)"));
  ORVO_CHECK(merge.bind(1, ns).run());
  if (rebuild) ORVO_CHECK(db::create_sort_indexes(c));
  return {};
}

Result<void> save_page(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now, const ShardPage& page,
                       search::NameChanges& changes) {
  ORVO_TRY(w, PageWriter::make(c, ns, gen, now));
  if (!page.entries.empty()) ORVO_CHECK(w.dir(""));
  // Keys come in order, so most entries sit in the folder of the one before:
  // its chain is in place already.
  std::string last_folder;
  std::optional<std::int64_t> last_dir;
  for (const auto& e : page.entries) {
    // Keys ending in "/" are folders whatever their size: the listing cache
    // sees them so, and a key is never stored under another one.
    const bool is_dir = e.is_dir || (!e.path.empty() && e.path.back() == '/');
    if (e.path.empty()) continue;
    std::string_view folder;
    std::string_view file_name;
    std::string dir_path;
    if (is_dir) {
      if (e.path.back() == '/') {
        folder = e.path;
      } else {
        dir_path = e.path + "/";
        folder = dir_path;
      }
    } else {
      const auto slash = e.path.rfind('/');
      folder = slash == std::string::npos ? std::string_view() : std::string_view(e.path).substr(0, slash + 1);
      file_name = std::string_view(e.path).substr(folder.size());
    }
    if (last_dir && folder == last_folder) {
      if (!is_dir) {
        ORVO_CHECK(w.object({*last_dir, file_name, false, stored_size(e.size), e.modified, &e.etag}));
      }
      continue;
    }
    std::string acc;
    for (const auto& seg : folder_segments(folder)) {
      const std::string parent = acc;
      acc.append(seg).push_back('/');
      ORVO_TRY(parent_id, w.dir(parent));
      ORVO_CHECK(w.dir(acc));
      ORVO_CHECK(w.object({parent_id, seg, true, 0, std::nullopt, nullptr}));
    }
    ORVO_TRY(dir, w.dir(folder));
    last_folder.assign(folder);
    last_dir = dir;
    if (!is_dir) {
      ORVO_CHECK(w.object({dir, file_name, false, stored_size(e.size), e.modified, &e.etag}));
    }
  }
  ORVO_TRY(after, c.prepare("UPDATE index_shards SET after = ?1 WHERE ns = ?2 AND shard = ?3"));
  ORVO_CHECK(expect_one(after.bind_all(page.after, ns, page.shard).run(), page.shard));
  ORVO_TRY(count, c.prepare("UPDATE index_runs SET objects = objects + ?1 WHERE ns = ?2"));
  ORVO_CHECK(count.bind_all(static_cast<std::int64_t>(page.entries.size()), ns).run());
  changes.added = std::move(w.added);
  return {};
}

}  // namespace

Result<IndexRun> begin_index_run(Connection& c, std::int64_t ns, std::int64_t started_at) {
  IndexRun run;
  auto r = write_transaction(c, ns, [&](search::NameChanges&) -> Result<void> {
    ORVO_TRY(st, c.prepare("SELECT gen, started_at, objects FROM index_runs WHERE ns = ?1"));
    st.bind(1, ns);
    ORVO_TRY(row, st.step());
    if (row) {
      run.gen = st.int64(0);
      run.started_at = st.int64(1);
      run.objects = st.int64(2);
      run.resumed = true;
    } else {
      ORVO_TRY(raise, c.prepare("UPDATE namespaces SET gen = gen + 1 WHERE id = ?1"));
      ORVO_TRY(changed, raise.bind(1, ns).run());
      if (changed != 1) return fail(fmt::format("namespace {} does not exist", ns));
      ORVO_TRY(gen, namespace_gen(c, ns));
      ORVO_TRY(ins, c.prepare("INSERT INTO index_runs (ns, gen, started_at, objects) VALUES (?1, ?2, ?3, 0)"));
      ORVO_CHECK(ins.bind_all(ns, gen, started_at).run());
      ORVO_TRY(shard, c.prepare("INSERT INTO index_shards (ns, shard, after, until, done) VALUES (?1, 0, NULL, NULL, 0)"));
      ORVO_CHECK(shard.bind(1, ns).run());
      run.gen = gen;
      run.started_at = started_at;
    }
    for (const char* sql : {"DELETE FROM totals_stage WHERE ns = ?1", "DELETE FROM totals_rebuild WHERE ns = ?1",
                            "UPDATE namespaces SET totals_exact = 0 WHERE id = ?1"}) {
      ORVO_TRY(s, c.prepare(sql));
      ORVO_CHECK(s.bind(1, ns).run());
    }
    {
      ORVO_TRY(mx, c.prepare("SELECT COALESCE(MAX(shard), -1) FROM index_shards WHERE ns = ?1"));
      mx.bind(1, ns);
      ORVO_CHECK(mx.step());
      run.max_shard = mx.int64(0);
    }
    ORVO_TRY(shards, c.prepare("SELECT shard, after, until FROM index_shards WHERE ns = ?1 AND done = 0 ORDER BY shard"));
    shards.bind(1, ns);
    for (;;) {
      ORVO_TRY(more, shards.step());
      if (!more) break;
      run.shards.push_back({shards.int64(0), shards.opt_text(1), shards.opt_text(2), false});
    }
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return run;
}

Result<void> save_index_page(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now,
                             const ShardUpdate& update) {
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    if (const auto* done = std::get_if<ShardDone>(&update)) {
      ORVO_TRY(st, c.prepare("UPDATE index_shards SET done = 1 WHERE ns = ?1 AND shard = ?2"));
      return expect_one(st.bind_all(ns, done->shard).run(), done->shard);
    }
    if (const auto* split = std::get_if<ShardSplit>(&update)) {
      ORVO_TRY(cut, c.prepare("UPDATE index_shards SET until = ?1 WHERE ns = ?2 AND shard = ?3"));
      ORVO_CHECK(expect_one(cut.bind_all(split->split_key, ns, split->shard).run(), split->shard));
      ORVO_TRY(ins, c.prepare("INSERT INTO index_shards (ns, shard, after, until, done) VALUES (?1, ?2, ?3, ?4, 0)"));
      ORVO_CHECK(ins.bind_all(ns, split->new_shard, split->split_key, split->old_until).run());
      return {};
    }
    // Only names are added by a page; removals wait for the finish.
    return save_page(c, ns, gen, now, std::get<ShardPage>(update), changes);
  });
}

Result<void> finish_index_run(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now) {
  return write_transaction(c, ns, [&](search::NameChanges& changes) -> Result<void> {
    // One pass over the namespace finds the rows about to disappear and
    // counts the new files waiting for the sort indexes.
    std::int64_t stale_objects = 0;
    std::int64_t pending = 0;
    {
      ORVO_TRY(rows, c.prepare("SELECT o.id, o.seen_gen < ?2, d.seen_gen < ?2, o.unsorted\n"
                               "FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1"));
      rows.bind_all(ns, gen);
      for (;;) {
        ORVO_TRY(more, rows.step());
        if (!more) break;
        const bool stale_object = rows.int64(1) != 0;
        if (stale_object || rows.int64(2) != 0) {
          changes.removed.push_back(rows.int64(0));
          stale_objects += stale_object ? 1 : 0;
        } else if (rows.int64(3) != 0) {
          ++pending;
        }
      }
    }
    // Nothing to find when no entry is stale (a first run): the scan saw
    // every row this delete could touch.
    if (stale_objects != 0) {
      ORVO_TRY(objs,
               c.prepare("DELETE FROM objects WHERE seen_gen < ?1 AND dir IN (SELECT id FROM dirs WHERE ns = ?2)"));
      ORVO_CHECK(objs.bind_all(gen, ns).run());
    }
    ORVO_TRY(dirs, c.prepare("DELETE FROM dirs WHERE ns = ?1 AND seen_gen < ?2"));
    ORVO_CHECK(dirs.bind_all(ns, gen).run());
    ORVO_TRY(listed, c.prepare("UPDATE dirs SET listed_at = ?1 WHERE ns = ?2 AND seen_gen = ?3"));
    ORVO_CHECK(listed.bind_all(now, ns, gen).run());
    ORVO_TRY(stamp, c.prepare("UPDATE namespaces SET indexed_at = ?1 WHERE id = ?2"));
    ORVO_CHECK(stamp.bind_all(now, ns).run());
    ORVO_TRY(drop, c.prepare("DELETE FROM index_runs WHERE ns = ?1"));
    ORVO_CHECK(drop.bind(1, ns).run());
    ORVO_TRY(inexact, c.prepare("UPDATE namespaces SET totals_exact = 0 WHERE id = ?1"));
    ORVO_CHECK(inexact.bind(1, ns).run());
    return merge_unsorted(c, ns, pending);
  });
}

db::Reply<IndexRun> begin_index_run_job(const db::Database& db, std::int64_t ns, std::int64_t started_at) {
  return db.submit_write([ns, started_at](Connection& c) { return begin_index_run(c, ns, started_at); });
}

db::Reply<void> save_index_page_job(const db::Database& db, ShardUpdate update, std::int64_t ns,
                                              std::int64_t gen, std::int64_t now) {
  return db.submit_write([update = std::move(update), ns, gen, now](Connection& c) -> Result<void> {
    ORVO_CHECK(save_index_page(c, ns, gen, now, update));
    return Result<void>{};
  });
}

db::Reply<FinishOutcome> finish_index_run_job(const db::Database& db, std::int64_t ns, std::int64_t gen,
                                              std::int64_t now, bool completed) {
  return db.submit_write([ns, gen, now, completed](Connection& c) -> Result<FinishOutcome> {
    if (!completed) return FinishOutcome::Skipped;
    ORVO_CHECK(finish_index_run(c, ns, gen, now));
    return FinishOutcome::Finished;
  });
}

}  // namespace orvo::store
