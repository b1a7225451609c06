#include "store/index_run.h"

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include <fmt/format.h>

#include "db/schema.h"
#include "store/paths.h"
#include "store/rows.h"
#include "store/write.h"

namespace orvo::store {

namespace {

// The entries a page has written, by (folder id, name, kind). A file's name
// is a view of its key in the page, which outlives the page's writes; a
// folder's name is made for the call, so the set keeps a copy.
class PageKeys {
 public:
  explicit PageKeys(std::size_t entries) { seen_.reserve(entries); }
  bool insert(std::int64_t dir, std::string_view name, bool is_dir) {
    if (!is_dir) return seen_.insert({dir, name, false}).second;
    if (seen_.contains({dir, name, true})) return false;
    seen_.insert({dir, folder_names_.emplace_back(name), true});
    return true;
  }

 private:
  struct Key {
    std::int64_t dir;
    std::string_view name;
    bool is_dir;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::string_view>{}(k.name) ^
             (static_cast<std::size_t>(k.dir) * 0x9e3779b97f4a7c15ULL + (k.is_dir ? 1 : 0));
    }
  };
  std::unordered_set<Key, KeyHash> seen_;
  std::deque<std::string> folder_names_;
};

struct Described {
  std::int64_t dir;
  std::string_view name;
  bool is_dir;
  std::int64_t size;
  std::optional<std::int64_t> modified;
  const std::optional<std::string>* etag;
};

// New rows are written many to a statement: one statement opens the cursors
// of the table, its indexes and the folder check once, instead of once a
// row. Sizes largest first; the last one takes any rest.
constexpr std::array<std::size_t, 3> kPageInsertBatches = {64, 8, 1};
constexpr std::size_t kPageInsertColumns = 7;

// ?1 is the generation; each row binds id, dir, name, is_dir, size, modified
// and etag. New files stay out of the sort indexes until the run finishes.
const std::string& page_insert_sql(std::size_t batch) {
  static const auto texts = [] {
    std::array<std::string, kPageInsertBatches.size()> out;
    for (std::size_t b = 0; b < out.size(); ++b) {
      out[b] = "INSERT INTO objects (id, dir, name, is_dir, size, modified, etag, seen_gen, unsorted) VALUES ";
      for (std::size_t r = 0; r < kPageInsertBatches[b]; ++r) {
        const std::size_t p = 2 + r * kPageInsertColumns;
        out[b] += fmt::format("{}(?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?1, ?{} = 0)", r == 0 ? "" : ", ", p, p + 1,
                              p + 2, p + 3, p + 4, p + 5, p + 6, p + 3);
      }
    }
    return out;
  }();
  return texts[batch];
}

// One page's writes, with its statements taken from the cache once. A folder
// row the page itself created holds only rows the page inserted (the key set
// knows them), so its entries go straight to the insert.
class PageWriter {
 public:
  static Result<PageWriter> make(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now,
                                 std::size_t entries) {
    PageWriter w(c, ns, gen, now, entries);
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
    ORVO_TRY(top, c.prepare("SELECT max(id) FROM objects"));
    ORVO_CHECK(top.step());
    w.last_id_ = top.is_null(0) ? 0 : top.int64(0);
    w.dir_ = std::move(dir);
    w.find_file_ = std::move(find_file);
    w.find_dir_ = std::move(find_dir);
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
    // The id SQLite would give (the largest plus one), known before the row
    // is written; past the end of the id range SQLite picks ids at random, so
    // that case writes the row at once and reads its id back.
    if (last_id_ == INT64_MAX) {
      ORVO_CHECK(flush());
      ORVO_TRY(one, c_.prepare(page_insert_sql(kPageInsertBatches.size() - 1)));
      one.bind(1, gen_).bind(2, nullptr).bind(3, d.dir).bind(4, d.name).bind(5, d.is_dir).bind(6, d.size);
      ORVO_CHECK(one.bind(7, d.modified).bind(8, etag).run());
      added.push_back({std::string(d.name), c_.last_insert_rowid(), d.dir});
      return {};
    }
    added.push_back({std::string(d.name), ++last_id_, d.dir});
    waiting_.push_back({added.size() - 1, d.is_dir, d.size, d.modified, &etag});
    if (waiting_.size() == kPageInsertBatches.front()) return flush();
    return {};
  }

  // Writes the rows still waiting; the page's last call before its commit.
  Result<void> flush() {
    std::size_t at = 0;
    for (std::size_t b = 0; b < kPageInsertBatches.size(); ++b) {
      const std::size_t rows = kPageInsertBatches[b];
      while (waiting_.size() - at >= rows) {
        ORVO_TRY(st, c_.prepare(page_insert_sql(b)));
        st.bind(1, gen_);
        for (std::size_t r = 0; r < rows; ++r) {
          const Waiting& w = waiting_[at + r];
          const search::AddedName& a = added[w.added];
          const int p = static_cast<int>(2 + r * kPageInsertColumns);
          st.bind(p, a.id).bind(p + 1, a.dir).bind(p + 2, a.name).bind(p + 3, w.is_dir).bind(p + 4, w.size);
          st.bind(p + 5, w.modified).bind(p + 6, *w.etag);
        }
        ORVO_CHECK(st.run());
        at += rows;
      }
    }
    waiting_.clear();
    return {};
  }

  std::vector<search::AddedName> added;

 private:
  PageWriter(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now, std::size_t entries)
      : c_(c), ns_(ns), gen_(gen), now_(now), keys_(entries) {
    added.reserve(entries);
    waiting_.reserve(kPageInsertBatches.front());
  }

  Connection& c_;
  std::int64_t ns_, gen_, now_;
  // A new row whose name and id are in `added`.
  struct Waiting {
    std::size_t added;
    bool is_dir;
    std::int64_t size;
    std::optional<std::int64_t> modified;
    const std::optional<std::string>* etag;
  };

  db::Statement dir_, find_file_, find_dir_;
  std::int64_t last_id_ = 0;
  std::vector<Waiting> waiting_;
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

// How the finish reaches the namespace's rows. A namespace that holds most
// of the table is read in one pass over the table, which costs less than a
// seek a row through the folders' keys; a small one is read folder by folder.
struct FinishScope {
  std::int64_t run_entries = 0;  // the run's entry count, at least its new files
  bool whole_table = false;
  const char* objects = "objects";  // the table as the statements name it
};

Result<FinishScope> finish_scope(Connection& c, std::int64_t ns) {
  FinishScope s;
  ORVO_TRY(run, c.prepare("SELECT objects FROM index_runs WHERE ns = ?1"));
  run.bind(1, ns);
  ORVO_TRY(has_run, run.step());
  if (has_run) s.run_entries = run.int64(0);
  ORVO_TRY(top, c.prepare("SELECT max(id) FROM objects"));
  ORVO_CHECK(top.step());
  // Ids are handed out one after another, so the largest is about the
  // table's row count.
  const std::int64_t rows = top.is_null(0) ? 0 : top.int64(0);
  s.whole_table = s.run_entries >= rows / 2;
  if (s.whole_table) s.objects = "objects NOT INDEXED";
  return s;
}

// How many of the namespace's rows match `where`, counted no further than
// `limit`.
Result<std::int64_t> count_up_to(Connection& c, const FinishScope& s, std::int64_t ns, const char* where,
                                 std::int64_t limit) {
  ORVO_TRY(st, c.prepare(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {} WHERE {} AND dir IN "
                                     "(SELECT id FROM dirs WHERE ns = ?1) LIMIT ?2)",
                                     s.objects, where)));
  st.bind_all(ns, limit);
  ORVO_CHECK(st.step());
  return st.int64(0);
}

// The run's new files join the sort indexes, inside the finish's
// transaction.
Result<void> merge_unsorted(Connection& c, const FinishScope& s, std::int64_t ns) {
  // A file whose sort indexes went missing gets them back here.
  ORVO_TRY(present, c.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                              "AND name IN ('objects_files_by_size', 'objects_files_by_modified')"));
  ORVO_CHECK(present.step());
  const bool whole = present.int64(0) == 2;
  present.reset();
  bool rebuild = !whole;
  if (!rebuild) {
    // The run's entry count bounds its new files, so a table with enough
    // sorted files merges without counting them; otherwise the new files
    // are counted only as far as the choice needs.
    const std::int64_t enough = s.run_entries * kRebuildRatio;
    ORVO_TRY(sorted, c.prepare("SELECT count(*) FROM (SELECT 1 FROM objects INDEXED BY objects_files_by_size "
                               "WHERE is_dir = 0 AND unsorted = 0 LIMIT ?1)"));
    sorted.bind(1, enough);
    ORVO_CHECK(sorted.step());
    const std::int64_t held = sorted.int64(0);
    sorted.reset();
    if (held < enough) {
      const std::int64_t tipping = held / kRebuildRatio + 1;
      ORVO_TRY(pending, count_up_to(c, s, ns, "unsorted = 1", tipping));
      if (pending == 0) return {};
      rebuild = pending >= tipping;
    }
  }
  if (rebuild) ORVO_CHECK(db::drop_sort_indexes(c));
  ORVO_TRY(merge, c.prepare(fmt::format("UPDATE {} SET unsorted = 0 WHERE unsorted = 1 AND dir IN "
                                        "(SELECT id FROM dirs WHERE ns = ?1)",
                                        s.objects)));
  ORVO_CHECK(merge.bind(1, ns).run());
  if (rebuild) ORVO_CHECK(db::create_sort_indexes(c));
  return {};
}

Result<void> save_page(Connection& c, std::int64_t ns, std::int64_t gen, std::int64_t now, const ShardPage& page,
                       search::NameChanges& changes) {
  ORVO_TRY(w, PageWriter::make(c, ns, gen, now, page.entries.size()));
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
  ORVO_CHECK(w.flush());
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
    ORVO_TRY(scope, finish_scope(c, ns));
    // The entries of folders the run did not see go with their folder below;
    // their own stamps may be new (a listing saved during the run).
    ORVO_TRY(in_gone, c.prepare("SELECT o.id FROM objects o JOIN dirs d ON d.id = o.dir\n"
                                "WHERE d.ns = ?1 AND d.seen_gen < ?2 AND o.seen_gen >= ?2"));
    in_gone.bind_all(ns, gen);
    for (;;) {
      ORVO_TRY(more, in_gone.step());
      if (!more) break;
      changes.removed.push_back(in_gone.int64(0));
    }
    // Entries not seen by the run, found and deleted in the one pass.
    ORVO_TRY(objs, c.prepare(fmt::format("DELETE FROM {} WHERE seen_gen < ?1 AND dir IN "
                                         "(SELECT id FROM dirs WHERE ns = ?2) RETURNING id",
                                         scope.objects)));
    objs.bind_all(gen, ns);
    for (;;) {
      ORVO_TRY(more, objs.step());
      if (!more) break;
      changes.removed.push_back(objs.int64(0));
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
    return merge_unsorted(c, scope, ns);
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
