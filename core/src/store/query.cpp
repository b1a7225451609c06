#include "store/query.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/clock.h"
#include "search/hits.h"
#include "store/paths.h"
#include "store/rows.h"
#include "text/text.h"

namespace orvo::store {

namespace {

constexpr std::string_view kMaxChar = "\xF4\x8F\xBF\xBF";  // U+10FFFF
constexpr std::size_t kHitBatch = 500;
constexpr int kFolderChunk = 256;
constexpr int kDirChunk = 256;

std::string full_key(std::string_view folder, std::string_view name, bool is_dir) {
  std::string k;
  // Room for the few bytes a workspace path adds in front ("/mount/").
  k.reserve(folder.size() + name.size() + 17);
  k.append(folder).append(name);
  if (is_dir) k += '/';
  return k;
}

// Compares a1 + a2 with b1 + b2, bytewise, without building either: the
// pieces are compared a common run at a time.
int compare_concat(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2 = {}) {
  std::string_view a = a1, b = b1;
  bool a_second = false, b_second = false;
  for (;;) {
    if (a.empty() && !a_second) a = a2, a_second = true;
    if (b.empty() && !b_second) b = b2, b_second = true;
    // One side ran out: whatever is left of the other decides.
    if (a.empty() || b.empty()) return !a.empty() ? 1 : !b.empty() ? -1 : 0;
    const std::size_t n = std::min(a.size(), b.size());
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0 ? -1 : 1;
    a.remove_prefix(n);
    b.remove_prefix(n);
  }
}

// Whether a1 + a2 starts with `lit`, without building it.
bool concat_starts_with(std::string_view a1, std::string_view a2, std::string_view lit) {
  if (a1.size() >= lit.size()) return a1.starts_with(lit);
  return lit.starts_with(a1) && a2.starts_with(lit.substr(a1.size()));
}

Result<std::optional<std::int64_t>> namespace_indexed_at(Connection& c, std::int64_t ns) {
  ORVO_TRY(st, c.prepare("SELECT indexed_at FROM namespaces WHERE id = ?1"));
  st.bind(1, ns);
  ORVO_TRY(row, st.step());
  if (!row) return fail("query returned no rows");
  return st.opt_int64(0);
}

Entry entry_of(std::string key, std::string name, bool is_dir, std::int64_t size, std::optional<std::int64_t> modified,
               std::optional<std::string> etag) {
  Entry e;
  e.modified = modified;
  e.name = std::move(name);
  e.path = std::move(key);
  e.size = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  e.etag = std::move(etag);
  e.is_dir = is_dir;
  return e;
}

// Whether one "/"-separated segment of `key` is `segment` ("" never is).
bool has_segment(std::string_view key, std::string_view segment) {
  if (segment.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = key.find('/', start);
    if (key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == segment) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// Index rows of one namespace in full-key order, after a key, read through
// the indexes on dirs(ns, path) and objects(dir, name, is_dir): no query
// sorts a range, so a page deep in a million rows costs what the first costs.
//
// Folders are visited in path order; each open folder's rows come in name
// order, a chunk at a time, through a heap, because a folder's row "b0"
// sorts after its subfolder "b/", and a subfolder entry "b/" after a file
// "b-x". A row leaves the heap once no open folder and no folder still to
// visit can give a smaller key.
class KeyWalker {
 public:
  struct Row {
    std::string key;
    std::string name;
    bool is_dir = false;
    std::int64_t size = 0;
    std::optional<std::int64_t> modified;
    std::optional<std::string> etag;
  };

  // Rows in folders whose path is in [dir_lo, dir_hi), whose key starts with
  // key_lit, is greater than after and has no segment equal to hidden.
  KeyWalker(Connection& c, std::int64_t ns, std::string dir_lo, std::string dir_hi, std::string key_lit,
            std::string after, std::string hidden)
      : c_(c),
        ns_(ns),
        dir_lo_(std::move(dir_lo)),
        dir_hi_(std::move(dir_hi)),
        lit_(std::move(key_lit)),
        hidden_(std::move(hidden)) {
    // Rows starting with lit are at least lit: the larger bound wins.
    if (lit_ > after) {
      bound_ = lit_;
      inclusive_ = true;
    } else {
      bound_ = std::move(after);
    }
  }

  Result<std::optional<Row>> next() {
    if (!started_) {
      ORVO_CHECK(start());
      started_ = true;
    }
    for (;;) {
      if (ancestors_.empty() && upcoming_.empty() && !dirs_done_) {
        ORVO_CHECK(more_dirs());
        continue;
      }
      // The least key each source can still give: an open folder its next
      // path + name, a folder not yet opened its path.
      Folder* least = nullptr;
      for (auto& f : open_) {
        if (least == nullptr || compare_concat(f->path, f->front().name, least->path, least->front().name) < 0)
          least = f.get();
      }
      auto& queue = !ancestors_.empty() ? ancestors_ : upcoming_;
      const Folder* next_dir = queue.empty() ? nullptr : queue.front().get();
      if (!heap_.empty()) {
        const std::string& top = heap_.front().key;
        if ((least == nullptr || compare_concat(least->path, least->front().name, top) >= 0) &&
            (next_dir == nullptr || top <= next_dir->path)) {
          std::pop_heap(heap_.begin(), heap_.end(), Later{});
          Row out = std::move(heap_.back());
          heap_.pop_back();
          return std::optional<Row>(std::move(out));
        }
      }
      if (least == nullptr && next_dir == nullptr) return std::optional<Row>();
      if (next_dir != nullptr &&
          (least == nullptr || compare_concat(least->path, least->front().name, next_dir->path) >= 0)) {
        std::unique_ptr<Folder> f = std::move(queue.front());
        queue.erase(queue.begin());
        ORVO_CHECK(fill(*f));
        if (!f->rows.empty()) open_.push_back(std::move(f));
        continue;
      }
      heap_.push_back(std::move(least->rows[least->pos]));
      std::push_heap(heap_.begin(), heap_.end(), Later{});
      ++least->pos;
      if (least->pos == least->rows.size()) {
        ORVO_CHECK(fill(*least));
        if (least->rows.empty()) {
          std::erase_if(open_, [least](const std::unique_ptr<Folder>& f) { return f.get() == least; });
        }
      }
    }
  }

 private:
  struct Folder {
    std::int64_t id = 0;
    std::string path;
    std::string after_name;  // resume point in (name, is_dir) order
    std::int64_t after_dir = -1;
    bool exhausted = false;
    std::vector<Row> rows;
    std::size_t pos = 0;
    const Row& front() const { return rows[pos]; }
  };
  struct Later {
    bool operator()(const Row& a, const Row& b) const { return a.key > b.key; }
  };

  bool in_range(std::string_view path) const { return path >= dir_lo_ && path < dir_hi_; }
  // A folder holds rows starting with lit only when one of the two paths
  // starts with the other.
  bool near_lit(std::string_view path) const { return path.starts_with(lit_) || lit_.starts_with(path); }

  Result<void> start() {
    // Folders at or above the bound may still hold later rows: each prefix
    // of the bound that ends with "/", and the root.
    std::vector<std::string> paths{""};
    for (std::size_t i = 0; i < bound_.size(); ++i)
      if (bound_[i] == '/') paths.push_back(bound_.substr(0, i + 1));
    ORVO_TRY(st, c_.prepare("SELECT id FROM dirs WHERE ns = ?1 AND path = ?2"));
    for (const std::string& p : paths) {
      if (!in_range(p) || !near_lit(p) || has_segment(p, hidden_)) continue;
      st.reset();
      st.bind_all(ns_, p);
      ORVO_TRY(row, st.step());
      if (!row) continue;
      auto f = std::make_unique<Folder>();
      f->id = st.int64(0);
      f->path = p;
      // The folder's rows resume at the bound's next segment; the few names
      // before it that still qualify are looked up one by one, so a cursor
      // deep in a large folder does not read the rows before it.
      const std::string_view rel = std::string_view(bound_).substr(p.size());
      const std::string_view seg = rel.substr(0, rel.find('/'));
      f->after_name = std::string(seg);
      ORVO_CHECK(push_prefix_folders(*f, seg));
      ancestors_.push_back(std::move(f));
    }
    dir_cursor_ = bound_;
    return {};
  }

  // A name n below `seg` qualifies only as a folder (key n + "/") whose name
  // is a proper prefix of seg followed by a byte below "/".
  Result<void> push_prefix_folders(const Folder& f, std::string_view seg) {
    ORVO_TRY(st, c_.prepare("SELECT size, modified, etag FROM objects WHERE dir = ?1 AND name = ?2 AND is_dir = 1"));
    for (std::size_t k = 0; k < seg.size(); ++k) {
      if (static_cast<unsigned char>(seg[k]) >= '/') continue;
      std::string name(seg.substr(0, k));
      st.reset();
      st.bind_all(f.id, name);
      ORVO_TRY(row, st.step());
      if (!row) continue;
      std::string key = full_key(f.path, name, true);
      if (!key.starts_with(lit_) || (inclusive_ ? key < bound_ : key <= bound_) || has_segment(key, hidden_)) continue;
      heap_.push_back(Row{std::move(key), std::move(name), true, st.int64(0), st.opt_int64(1), st.opt_text(2)});
      std::push_heap(heap_.begin(), heap_.end(), Later{});
    }
    return {};
  }

  Result<void> more_dirs() {
    ORVO_TRY(st, c_.prepare("SELECT id, path FROM dirs WHERE ns = ?1 AND path > ?2 AND path >= ?3 AND path < ?4 "
                            "ORDER BY path LIMIT ?5"));
    st.bind_all(ns_, dir_cursor_, dir_lo_, dir_hi_, kDirChunk);
    int n = 0;
    for (;;) {
      ORVO_TRY(row, st.step());
      if (!row) break;
      ++n;
      std::string path(st.text(1));
      dir_cursor_ = path;
      if (!near_lit(path)) {
        // Past every path that starts with lit: nothing further can match.
        if (path > lit_) {
          dirs_done_ = true;
          break;
        }
        continue;
      }
      if (has_segment(path, hidden_)) continue;
      auto f = std::make_unique<Folder>();
      f->id = st.int64(0);
      f->path = std::move(path);
      upcoming_.push_back(std::move(f));
    }
    if (n < kDirChunk) dirs_done_ = true;
    return {};
  }

  // Reads the folder's next rows that qualify; none left marks it exhausted.
  Result<void> fill(Folder& f) {
    f.rows.clear();
    f.pos = 0;
    ORVO_TRY(st, c_.prepare("SELECT name, is_dir, size, modified, etag FROM objects "
                            "WHERE dir = ?1 AND (name, is_dir) > (?2, ?3) ORDER BY name, is_dir LIMIT ?4"));
    while (f.rows.empty() && !f.exhausted) {
      st.reset();
      st.bind_all(f.id, f.after_name, f.after_dir, kFolderChunk);
      int n = 0;
      for (;;) {
        ORVO_TRY(row, st.step());
        if (!row) break;
        ++n;
        std::string name(st.text(0));
        const bool is_dir = st.int64(1) != 0;
        f.after_name = name;
        f.after_dir = is_dir ? 1 : 0;
        if (!lit_.empty() && compare_concat(f.path, name, lit_) > 0 && !concat_starts_with(f.path, name, lit_)) {
          f.exhausted = true;  // every later name of the folder is past lit too
          break;
        }
        std::string key = full_key(f.path, name, is_dir);
        if (!key.starts_with(lit_)) continue;
        if (inclusive_ ? key < bound_ : key <= bound_) continue;
        if (has_segment(key, hidden_)) continue;
        f.rows.push_back(Row{std::move(key), std::move(name), is_dir, st.int64(2), st.opt_int64(3), st.opt_text(4)});
      }
      if (n < kFolderChunk) f.exhausted = true;
    }
    return {};
  }

  Connection& c_;
  std::int64_t ns_;
  std::string dir_lo_;
  std::string dir_hi_;
  std::string lit_;
  std::string hidden_;
  std::string bound_;
  bool inclusive_ = false;
  bool started_ = false;
  std::vector<std::unique_ptr<Folder>> ancestors_;  // still to open, in path order
  std::vector<std::unique_ptr<Folder>> upcoming_;   // next folders after the bound
  std::string dir_cursor_;
  bool dirs_done_ = false;
  std::vector<std::unique_ptr<Folder>> open_;
  std::vector<Row> heap_;  // min-heap by key
};

}  // namespace

std::int64_t now_seconds() { return platform::unix_seconds(); }

std::int64_t age_since(std::int64_t t, std::int64_t now) {
  std::int64_t out;
  if (__builtin_sub_overflow(now, t, &out)) {
    return t < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

Result<IndexState> db_index_state(Connection& c, std::string_view ns_key) {
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  if (!ns) return IndexState{std::nullopt, "missing"};
  ORVO_TRY(st, c.prepare("SELECT indexed_at, EXISTS(SELECT 1 FROM index_runs WHERE ns = ?1) FROM namespaces "
                         "WHERE id = ?1"));
  st.bind(1, *ns);
  ORVO_TRY(row, st.step());
  if (!row) return fail("query returned no rows");
  const std::optional<std::int64_t> at = st.opt_int64(0);
  const bool running = st.int64(1) != 0;
  IndexState out;
  out.state = running || !at ? "partial" : "indexed";
  if (at) out.age = age_since(*at, now_seconds());
  return out;
}

Result<std::optional<FolderTotalsReport>> db_folder_totals(Connection& c, std::string_view ns_key,
                                                                  std::string_view folder_key) {
  return db_listing_totals(c, ns_key, folder_key, {});
}

Result<std::optional<FolderTotalsReport>> db_listing_totals(Connection& c, std::string_view ns_key,
                                                                   std::string_view folder_key,
                                                                   const std::vector<std::string>& further) {
  using Out = std::optional<FolderTotalsReport>;
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  if (!ns) return Out();
  ORVO_TRY(totals, folder_totals(c, *ns, folder_key, further));
  return Out(std::move(totals));
}

Result<std::optional<std::optional<CachedListing>>> db_cached_listing(Connection& c, std::string_view ns_key,
                                                                             std::string_view folder_key) {
  using Out = std::optional<std::optional<CachedListing>>;
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  if (!ns) return Out();
  ORVO_TRY(listing, cached_listing(c, *ns, folder_key));
  return Out(std::move(listing));
}

namespace {

// The rows of one folder whose keys sort after `bound`, in key order, handed
// to `take` until limit + 1 have passed `keep`. Rows come in (name, is_dir)
// order, which is key order except that a folder's key (name + "/") sorts
// after the names that extend its name with a byte below "/": a folder waits
// until no later row can sort before it. Names below the bound's segment
// that still qualify are such folders, looked up one by one.
// `take(row, name, owned)`: `owned` is the row as an Entry when there is one
// to give up (a waiting folder), else null.
template <class Take>
Result<void> folder_rows_after(Connection& c, std::int64_t dir, std::string_view folder_key, std::string_view bound,
                               std::string_view hidden, std::size_t limit,
                               const std::function<bool(std::string_view key)>& keep, Take&& take) {
  if (has_segment(folder_key, hidden)) return {};
  std::size_t taken = 0;
  // Folders waiting for their turn, least key on top.
  auto later = [](const Entry& a, const Entry& b) { return a.path > b.path; };
  std::vector<Entry> waiting;
  auto wait = [&](Entry e) {
    waiting.push_back(std::move(e));
    std::push_heap(waiting.begin(), waiting.end(), later);
  };
  auto emit_least = [&] {
    std::pop_heap(waiting.begin(), waiting.end(), later);
    Entry e = std::move(waiting.back());
    waiting.pop_back();
    if (!keep(e.path)) return;
    const RowView row{e.path, e.is_dir, e.size, e.modified,
                      e.etag ? std::optional<std::string_view>(*e.etag) : std::nullopt};
    take(row, std::string_view(e.name), &e);
    ++taken;
  };
  auto qualifies = [&](std::string_view key, std::string_view name) {
    return key > bound && (hidden.empty() || name != hidden);
  };

  const std::string_view rel = bound.substr(std::min(bound.size(), folder_key.size()));
  const std::string_view seg = rel.substr(0, rel.find('/'));
  {
    ORVO_TRY(st, c.prepare("SELECT size, modified, etag FROM objects WHERE dir = ?1 AND name = ?2 AND is_dir = 1"));
    for (std::size_t k = 0; k < seg.size(); ++k) {
      if (static_cast<unsigned char>(seg[k]) >= '/') continue;
      std::string name(seg.substr(0, k));
      st.reset();
      st.bind_all(dir, name);
      ORVO_TRY(row, st.step());
      if (!row) continue;
      std::string key = full_key(folder_key, name, true);
      if (!qualifies(key, name)) continue;
      wait(entry_of(std::move(key), std::move(name), true, st.int64(0), st.opt_int64(1), st.opt_text(2)));
    }
  }
  ORVO_TRY(st, c.prepare("SELECT name, is_dir, size, modified, etag FROM objects "
                         "WHERE dir = ?1 AND name >= ?2 ORDER BY name, is_dir"));
  st.bind_all(dir, seg);
  // A file's key is built here for each row, in one buffer.
  std::string key;
  while (taken <= limit) {
    ORVO_TRY(row, st.step());
    if (!row) break;
    const std::string_view name = st.text(0);
    // Every later row's key is at least folder + this name.
    while (!waiting.empty() && taken <= limit && compare_concat(waiting.front().path, {}, folder_key, name) < 0)
      emit_least();
    if (taken > limit) break;
    const bool is_dir = st.int64(1) != 0;
    key.assign(folder_key).append(name);
    if (is_dir) key += '/';
    if (!qualifies(key, name)) continue;
    if (is_dir) {
      wait(entry_of(key, std::string(name), true, st.int64(2), st.opt_int64(3), st.opt_text(4)));
      continue;
    }
    if (!keep(key)) continue;
    const std::optional<std::string_view> etag =
        st.is_null(4) ? std::nullopt : std::optional<std::string_view>(st.text(4));
    const RowView file{key, false, static_cast<std::uint64_t>(std::max<std::int64_t>(st.int64(2), 0)),
                       st.opt_int64(3), etag};
    take(file, name, nullptr);
    ++taken;
  }
  while (!waiting.empty() && taken <= limit) emit_least();
  return {};
}

}  // namespace

Result<std::optional<std::optional<FolderPage>>> db_cached_folder_page(
    Connection& c, std::string_view ns_key, std::string_view folder_key, std::string_view after, std::size_t limit,
    std::string_view hidden, const std::function<bool(std::string_view key)>& keep, FolderRows* rows) {
  using Out = std::optional<std::optional<FolderPage>>;
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  if (!ns) return Out();
  // One snapshot for the folder row, its page and its totals.
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Deferred));
  ORVO_TRY(st, c.prepare("SELECT id, listed_at, NOT EXISTS (SELECT 1 FROM objects INDEXED BY objects_wide_names_by_dir "
                         "WHERE dir = dirs.id AND length(name) <> length(CAST(name AS BLOB))) "
                         "FROM dirs WHERE ns = ?1 AND path = ?2"));
  st.bind_all(*ns, folder_key);
  ORVO_TRY(row, st.step());
  if (!row || st.is_null(1)) return Out(std::optional<FolderPage>());
  const std::int64_t dir = st.int64(0);
  FolderPage page;
  page.listed_at = st.int64(1);
  page.keyed = st.int64(2) != 0;
  std::vector<std::string> folders;
  if (page.keyed) {
    // The totals come first: rows handed over straight away show them.
    ORVO_TRY(subs, c.prepare("SELECT name FROM objects INDEXED BY objects_folders_by_dir WHERE dir = ?1 AND is_dir = 1"));
    subs.bind(1, dir);
    for (;;) {
      ORVO_TRY(more, subs.step());
      if (!more) break;
      folders.push_back(child_path(folder_key, subs.text(0), true));
    }
    ORVO_TRY(totals, folder_totals(c, *ns, folder_key, folders));
    page.totals = std::move(totals);
    // Rows before the folder's own key never belong to it.
    const std::string_view bound = std::max(after, folder_key);
    if (rows != nullptr) {
      rows->totals(page.totals);
      page.streamed = true;
      std::size_t given = 0;
      std::string last;  // the cursor when one more row follows
      ORVO_CHECK(folder_rows_after(c, dir, folder_key, bound, hidden, limit, keep,
                                   [&](const RowView& row, std::string_view, Entry*) {
                                     if (given == limit) {
                                       page.more_after = std::move(last);
                                       return;
                                     }
                                     rows->row(row);
                                     last.assign(row.key);
                                     ++given;
                                   }));
    } else {
      page.entries.reserve(std::min<std::size_t>(limit + 1, 1025));
      ORVO_CHECK(folder_rows_after(c, dir, folder_key, bound, hidden, limit, keep,
                                   [&](const RowView& row, std::string_view name, Entry* owned) {
                                     if (owned != nullptr) {
                                       page.entries.push_back(std::move(*owned));
                                       return;
                                     }
                                     page.entries.push_back(entry_of(std::string(row.key), std::string(name),
                                                                     row.is_dir, static_cast<std::int64_t>(row.size),
                                                                     row.modified,
                                                                     row.etag ? std::optional<std::string>(*row.etag)
                                                                              : std::nullopt));
                                   }));
    }
  } else {
    ORVO_TRY(entries, stored_entries(c, dir, folder_key));
    page.entries = std::move(entries);
    for (const Entry& e : page.entries)
      if (e.is_dir) folders.push_back(e.path);
    ORVO_TRY(totals, folder_totals(c, *ns, folder_key, folders));
    page.totals = std::move(totals);
  }
  ORVO_CHECK(tx.commit());
  return Out(std::move(page));
}

Result<void> db_save_listing(Connection& c, std::string_view ns_key, std::string_view folder_key,
                             const std::vector<Entry>& entries) {
  ORVO_TRY(ns, namespace_id(c, ns_key));
  ORVO_CHECK(save_listing(c, ns, folder_key, entries, now_seconds()));
  return {};
}

Result<RangePage> db_list_range(Connection& c, std::string_view ns_key, KeyRange range,
                                const std::function<bool(std::string_view key)>& keep, std::size_t limit,
                                std::size_t max_rows) {
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  RangePage page;
  if (!ns) return page;
  ORVO_TRY(at, namespace_indexed_at(c, *ns));
  KeyWalker walker(c, *ns, std::move(range.lo), std::move(range.hi), std::move(range.literal), std::move(range.after),
                   std::move(range.hidden));
  for (std::size_t looked = 0;; ++looked) {
    ORVO_TRY(row, walker.next());
    if (!row) break;
    if (looked + 1 == max_rows) page.resume_after = row->key;
    if (keep(row->key)) {
      page.entries.push_back(entry_of(std::move(row->key), std::move(row->name), row->is_dir, row->size,
                                      row->modified, std::move(row->etag)));
      if (page.entries.size() > limit) {
        page.resume_after.reset();
        break;
      }
    }
    if (page.resume_after) break;
  }
  if (at) page.age = age_since(*at, now_seconds());
  return page;
}

Result<std::optional<ScanBatch>> db_list_folder(Connection& c, std::string_view ns_key, std::string_view key_prefix,
                                                const std::optional<std::string>& after, std::size_t limit,
                                                std::string_view hidden) {
  using Out = std::optional<ScanBatch>;
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  if (!ns) return Out();
  ORVO_TRY(at, namespace_indexed_at(c, *ns));
  ScanBatch batch;
  batch.indexed_at = at;
  std::string hi(key_prefix);
  hi += kMaxChar;
  KeyWalker walker(c, *ns, std::string(key_prefix), std::move(hi), std::string(), after.value_or(std::string()),
                   std::string(hidden));
  for (;;) {
    ORVO_TRY(row, walker.next());
    if (!row) break;
    batch.entries.push_back(entry_of(std::move(row->key), std::move(row->name), row->is_dir, row->size,
                                     row->modified, std::move(row->etag)));
    if (batch.entries.size() > limit) break;
  }
  return Out(std::move(batch));
}

Result<std::optional<IndexGeneration>> db_generation(Connection& c, std::string_view ns_key) {
  using Out = std::optional<IndexGeneration>;
  ORVO_TRY(ns, lookup_namespace_id(c, ns_key));
  if (!ns) return Out();
  ORVO_TRY(st, c.prepare("SELECT gen, indexed_at, (SELECT COALESCE(MAX(id), 0) FROM changes WHERE ns = ?1) "
                         "FROM namespaces WHERE id = ?1"));
  st.bind(1, *ns);
  ORVO_TRY(row, st.step());
  if (!row) return fail("query returned no rows");
  return Out(IndexGeneration{*ns, st.int64(0), st.opt_int64(1), st.int64(2)});
}

Result<std::string> db_open_search(Connection& c) {
  const char* name = sqlite3_db_filename(c.raw(), "main");
  if (name == nullptr) return fail("search database has no file path");
  const std::string_view text(name);
  if (!text::valid_utf8(text)) return fail("search database has no file path");
  return std::string(text);
}

Result<std::vector<ScoredEntry>> db_rows_to_entries(
    Connection& c, const std::vector<Hit>& hits,
    const std::function<std::optional<std::string>(std::string_view key)>& path_of, std::size_t skip,
    std::size_t limit) {
  std::size_t want;
  if (__builtin_add_overflow(skip, limit, &want)) want = std::numeric_limits<std::size_t>::max();
  std::vector<ScoredEntry> out;
  for (std::size_t at = 0; at < hits.size(); at += kHitBatch) {
    const std::size_t end = std::min(hits.size(), at + kHitBatch);
    std::vector<std::int64_t> ids;
    ids.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) ids.push_back(hits[i].id);
    ORVO_TRY(rows, search::load_hits(c, ids));
    // load_hits keeps hit order; walk both lists to pair each row with its score.
    std::size_t h = at;
    for (search::SearchRow& r : rows) {
      while (h < end && hits[h].id != r.id) ++h;
      const float score = h < end ? hits[h].score : 0.0f;
      auto shown = path_of(full_key(r.path, r.name, r.is_dir));
      if (!shown) continue;
      ScoredEntry se;
      se.entry.modified = r.modified;
      se.entry.name = std::move(r.name);
      se.entry.path = std::move(*shown);
      se.entry.size = r.size;
      se.entry.is_dir = r.is_dir;
      se.score = score;
      out.push_back(std::move(se));
      if (out.size() > want) return out;
    }
  }
  return out;
}

}  // namespace orvo::store
