#include "migrate/preview_counts.h"

#include <algorithm>
#include <cstdint>

#include "migrate/keys.h"
#include "migrate/store.h"

namespace orvo::migrate::store {

namespace {

constexpr const char* kFirstDirs =
    "SELECT id, path FROM dirs WHERE ns = ?1 AND path >= ?2 AND path < ?3 ORDER BY path LIMIT 1";
constexpr const char* kNextDirs =
    "SELECT id, path FROM dirs WHERE ns = ?1 AND path > ?2 AND path < ?3 ORDER BY path LIMIT 1";
constexpr const char* kFirstDirsOpen = "SELECT id, path FROM dirs WHERE ns = ?1 AND path >= ?2 ORDER BY path LIMIT 1";
constexpr const char* kNextDirsOpen = "SELECT id, path FROM dirs WHERE ns = ?1 AND path > ?2 ORDER BY path LIMIT 1";
constexpr const char* kFirstFiles =
    "SELECT name, size FROM objects WHERE dir = ?1 AND is_dir = 0 ORDER BY name LIMIT 256";
constexpr const char* kNextFiles =
    "SELECT name, size FROM objects WHERE dir = ?1 AND is_dir = 0 AND name > ?2 ORDER BY name LIMIT 256";
// The whole namespace in table order, which reads the rows front to back.
// A row's folder is read only when it differs from the row before's.
constexpr const char* kAllFiles =
    "SELECT id, dir, name, size FROM objects WHERE id > ?1 AND is_dir = 0 ORDER BY id LIMIT 1024";
constexpr std::size_t kAllFilesPage = 1024;
constexpr const char* kDirOf = "SELECT ns, path FROM dirs WHERE id = ?1";
// The target lookup split at the folder: (ns, path) is unique
// in dirs, so a folder is looked up once for all its keys.
constexpr const char* kTargetDir = "SELECT id FROM dirs WHERE ns = ?1 AND path = ?2";
constexpr const char* kTargetFile = "SELECT 1 FROM objects WHERE dir = ?1 AND name = ?2 AND is_dir = 0";

constexpr std::size_t kFilesPage = 256;

std::string_view without_leading_slashes(std::string_view key) {
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  return key;
}

// The folders that hold keys starting with `prefix` (which ends in "/"):
// their paths start with it too, as a name holds no "/".
std::string prefix_end(std::string_view prefix) {
  std::string hi(prefix);
  hi.back() = static_cast<char>('/' + 1);
  return hi;
}

// key_reject_reason, with a short way for the common key: printable
// ASCII without "\\" or "..", 1 to 1024 bytes, not "/", can be refused for
// nothing. Everything else takes the full check.
std::optional<std::string_view> reject_reason(std::string_view key) {
  if (!key.empty() && key.size() <= 1024 && key != "/" && key.find("..") == std::string_view::npos) {
    const bool plain = std::all_of(key.begin(), key.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c >= 0x20 && c < 0x7F && c != '\\';
    });
    if (plain) return std::nullopt;
  }
  return key_reject_reason(key);
}

}  // namespace

PreviewScope PreviewScope::of(const Job& job) {
  PreviewScope s{job.source_namespace, job.source_prefix, job.source_base, job.source_items,
                 job.target_namespace, job.target_prefix, {}};
  for (const auto& root : source_roots(job)) {
    if (auto own = own_copies_prefix(job, root)) s.own_copies.push_back(std::move(*own));
  }
  return s;
}

struct PreviewCounting::StepState {
  db::Statement target_dir;
  db::Statement target_file;
  db::Statement dir_of;
  // The target folder looked up last and its row, if any.
  bool target_known = false;
  std::string target_folder;
  std::optional<std::int64_t> target_dir_id;
  // The whole namespace: the folder of the row before, and whether it is
  // one of the source's (its path then in dir_path_).
  std::optional<std::int64_t> row_dir;
  bool row_dir_ours = false;
};

PreviewCounting::PreviewCounting(PreviewScope scope) : scope_(std::move(scope)) {
  base_ = scope_.source_items.empty() ? normalize_prefix(scope_.source_prefix) : normalize_prefix(scope_.source_base);
  target_base_ = normalize_prefix(scope_.target_prefix);
  if (base_.empty()) {
    ranges_.push_back({"", std::nullopt});
  } else {
    // Keys spelt with leading "/" live in folders whose paths start with
    // it; they are few, and the row test decides for each.
    ranges_.push_back({"/", "0"});
    ranges_.push_back({base_, prefix_end(base_)});
    std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  }
}

bool PreviewCounting::covered(std::string_view rel) const {
  if (!scope_.source_items.empty()) {
    if (!base_.empty() && !rel.starts_with(base_)) return false;
    const bool any = std::any_of(scope_.source_items.begin(), scope_.source_items.end(), [&](const std::string& item) {
      if (item.empty()) return true;
      if (item.back() == '/') return rel.starts_with(item);
      return rel == item;
    });
    if (!any) return false;
  } else if (!base_.empty() && !rel.starts_with(base_)) {
    return false;
  }
  return std::none_of(scope_.own_copies.begin(), scope_.own_copies.end(),
                      [&](const std::string& own) { return rel.starts_with(own); });
}

Result<bool> PreviewCounting::target_exists(StepState& st, std::string_view target) {
  // A key without "/" lies in the root folder "" (never a null view, which
  // binds as NULL).
  const auto slash = target.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view("") : target.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? target : target.substr(slash + 1);
  if (!st.target_known || st.target_folder != folder) {
    st.target_dir.reset();
    st.target_dir.bind_all(*target_ns_, folder);
    ORVO_TRY(found, st.target_dir.step());
    st.target_dir_id = found ? std::optional<std::int64_t>(st.target_dir.int64(0)) : std::nullopt;
    st.target_folder.assign(folder);
    st.target_known = true;
  }
  if (!st.target_dir_id) return false;
  st.target_file.reset();
  st.target_file.bind_all(*st.target_dir_id, file);
  return st.target_file.step();
}

Result<void> PreviewCounting::count_row(StepState& st, std::string_view path, std::string_view name,
                                        std::int64_t size) {
  key_.assign(path);
  key_.append(name);
  const std::string_view rel = without_leading_slashes(key_);
  if (!covered(rel)) return {};
  counts_.objects += 1;
  if (size > 0) counts_.bytes += static_cast<std::uint64_t>(size);

  // target_key / selected_target_key of a covered key: what follows the
  // base goes under the target prefix; the base's own key maps to nothing
  // and stands for itself.
  const std::string_view rest = rel.substr(base_.size());
  std::string_view target = key_;
  if (!rest.empty()) {
    target_.assign(target_base_);
    target_.append(rest);
    target = target_;
  }

  if (auto reason = reject_reason(target)) {
    counts_.rejected += 1;
    if (counts_.rejected_sample.size() < kPreviewSample) counts_.rejected_sample.emplace_back(target, *reason);
  }
  if (!target_ns_) return {};
  ORVO_TRY(hit, target_exists(st, target));
  if (hit) {
    counts_.conflicts += 1;
    if (counts_.conflict_sample.size() < kPreviewSample) counts_.conflict_sample.emplace_back(target);
  }
  return {};
}

Result<bool> PreviewCounting::step(db::Connection& c, std::chrono::nanoseconds budget) {
  if (done_) return true;
  // One read transaction for the step: without it every target lookup
  // opens and closes one of its own, each re-reading the file's header.
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Deferred));
  Result<bool> r = [&] {
    StepState st;  // its statements go back to the cache before the commit
    return run_step(c, st, budget);
  }();
  if (auto ended = tx.commit(); !ended && r) return fail(std::move(ended.error()));
  return r;
}

Result<bool> PreviewCounting::run_step(db::Connection& c, StepState& st, std::chrono::nanoseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  if (!resolved_) {
    ORVO_TRY(source, find_namespace_id(c, scope_.source_namespace));
    if (!source) {
      done_ = true;
      return true;
    }
    ORVO_TRY(target, find_namespace_id(c, scope_.target_namespace));
    source_ns_ = *source;
    target_ns_ = target;
    resolved_ = true;
  }
  {
    ORVO_TRY(dir, c.prepare(kTargetDir));
    ORVO_TRY(file, c.prepare(kTargetFile));
    st.target_dir = std::move(dir);
    st.target_file = std::move(file);
  }
  std::size_t rows = 0;
  if (base_.empty()) {
    ORVO_TRY(dir_of, c.prepare(kDirOf));
    st.dir_of = std::move(dir_of);
    for (;;) {
      ORVO_TRY(files, c.prepare(kAllFiles));
      files.bind(1, last_id_);
      std::size_t taken = 0;
      for (;;) {
        ORVO_TRY(row, files.step());
        if (!row) break;
        ++taken;
        last_id_ = files.int64(0);
        const std::int64_t dir = files.int64(1);
        if (st.row_dir != dir) {
          st.row_dir = dir;
          st.dir_of.reset();
          st.dir_of.bind(1, dir);
          ORVO_TRY(found, st.dir_of.step());
          st.row_dir_ours = found && st.dir_of.int64(0) == source_ns_;
          if (st.row_dir_ours) {
            if (!st.dir_of.is_text(1)) return fail("a folder path of the index is not text");
            dir_path_.assign(st.dir_of.text(1));
          }
        }
        if (st.row_dir_ours) {
          if (!files.is_text(2)) return fail("an object name of the index is not text");
          if (!files.is_integer(3)) return fail("an object size of the index is not an integer");
          ORVO_CHECK(count_row(st, dir_path_, files.text(2), files.int64(3)));
        }
        if ((++rows & 63) == 0 && std::chrono::steady_clock::now() >= deadline) return false;
      }
      if (taken < kAllFilesPage) break;
    }
    done_ = true;
    return true;
  }
  while (range_ < ranges_.size()) {
    const Range& range = ranges_[range_];
    if (!dir_) {
      // The range's next folder after the last one finished.
      const char* sql = range.hi ? (range_started_ ? kNextDirs : kFirstDirs)
                                 : (range_started_ ? kNextDirsOpen : kFirstDirsOpen);
      ORVO_TRY(dirs, c.prepare(sql));
      dirs.bind(1, source_ns_).bind(2, range_started_ ? dir_path_ : range.lo);
      if (range.hi) dirs.bind(3, *range.hi);
      ORVO_TRY(row, dirs.step());
      if (!row) {
        ++range_;
        range_started_ = false;
        continue;
      }
      if (!dirs.is_text(1)) return fail("a folder path of the index is not text");
      range_started_ = true;
      dir_ = dirs.int64(0);
      dir_path_.assign(dirs.text(1));
      last_name_.reset();
    }
    ORVO_TRY(files, c.prepare(last_name_ ? kNextFiles : kFirstFiles));
    files.bind(1, *dir_);
    if (last_name_) files.bind(2, *last_name_);
    std::size_t taken = 0;
    bool cut = false;
    for (;;) {
      ORVO_TRY(row, files.step());
      if (!row) break;
      if (!files.is_text(0)) return fail("an object name of the index is not text");
      if (!files.is_integer(1)) return fail("an object size of the index is not an integer");
      const std::string_view name = files.text(0);
      ORVO_CHECK(count_row(st, dir_path_, name, files.int64(1)));
      if (!last_name_) last_name_.emplace();
      last_name_->assign(name);
      ++taken;
      if ((++rows & 63) == 0 && std::chrono::steady_clock::now() >= deadline) {
        cut = true;
        break;
      }
    }
    if (!cut && taken < kFilesPage) dir_.reset();  // the folder is finished
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  done_ = true;
  return true;
}

Result<void> PreviewCounting::count_listed(db::Connection& c, const std::vector<Entry>& files) {
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Deferred));
  Result<void> r = [&]() -> Result<void> {
    if (!target_resolved_) {
      ORVO_TRY(target, find_namespace_id(c, scope_.target_namespace));
      target_ns_ = target;
      target_resolved_ = true;
    }
    StepState st;
    ORVO_TRY(dir, c.prepare(kTargetDir));
    ORVO_TRY(file, c.prepare(kTargetFile));
    st.target_dir = std::move(dir);
    st.target_file = std::move(file);
    for (const Entry& e : files) {
      // A key ending in "/" that holds bytes is copied as an object.
      if (e.is_dir && e.size == 0) continue;
      ORVO_CHECK(count_row(st, e.path, "", static_cast<std::int64_t>(std::min<std::uint64_t>(e.size, INT64_MAX))));
    }
    return {};
  }();
  if (auto ended = tx.commit(); !ended && r) return fail(std::move(ended.error()));
  return r;
}

Result<bool> index_covers(db::Connection& c, const PreviewScope& scope) {
  ORVO_TRY(ns, find_namespace_id(c, scope.source_namespace));
  if (!ns) return false;
  {
    ORVO_TRY(run, c.prepare("SELECT 1 FROM index_runs WHERE ns = ?1"));
    run.bind(1, *ns);
    ORVO_TRY(running, run.step());
    if (running) return false;
  }
  // Each root's folder: a folder root itself, an object root's parent.
  std::vector<std::string> folders;
  if (scope.source_items.empty()) {
    folders.push_back(normalize_prefix(scope.source_prefix));
  } else {
    for (const auto& item : scope.source_items) {
      const std::string key = item_key(item);
      const auto slash = key.rfind('/');
      folders.push_back(key.empty() || key.back() == '/' ? key
                        : slash == std::string::npos ? std::string() : key.substr(0, slash + 1));
    }
  }
  ORVO_TRY(stamp, c.prepare("SELECT indexed_at FROM namespaces WHERE id = ?1"));
  stamp.bind(1, *ns);
  ORVO_TRY(found, stamp.step());
  const std::optional<std::int64_t> indexed_at =
      found && stamp.is_integer(0) ? std::optional<std::int64_t>(stamp.int64(0)) : std::nullopt;
  // After a completed run a folder must have been listed since: a row made
  // by a later write alone may stand for a folder other programs filled.
  // Without one, the rows listed or written so far are all there is.
  {
    ORVO_TRY(dir, c.prepare("SELECT listed_at FROM dirs WHERE ns = ?1 AND path = ?2"));
    for (const auto& folder : folders) {
      dir.reset();
      dir.bind_all(*ns, std::string_view(folder));
      ORVO_TRY(row, dir.step());
      if (!row) return false;
      if (indexed_at && !dir.is_integer(0)) return false;
    }
  }
  if (!indexed_at) return true;
  for (const char* sql : {"SELECT 1 FROM dirs WHERE ns = ?1 AND listed_at > ?2 LIMIT 1",
                          "SELECT 1 FROM changes WHERE ns = ?1 AND at > ?2 LIMIT 1"}) {
    ORVO_TRY(later, c.prepare(sql));
    later.bind_all(*ns, *indexed_at);
    ORVO_TRY(changed, later.step());
    if (changed) return false;
  }
  return true;
}

Result<PreviewCounts> preview_from_index(db::Connection& c, PreviewScope scope) {
  PreviewCounting counting(std::move(scope));
  for (;;) {
    ORVO_TRY(done, counting.step(c, std::chrono::hours(1)));
    if (done) return counting.counts();
  }
}

}  // namespace orvo::migrate::store

namespace orvo::db_jobs {

db::Reply<bool> migration_preview_counts(const db::Database& db,
                                         std::shared_ptr<migrate::store::PreviewCounting> counting) {
  return db.submit_read([counting = std::move(counting)](db::Connection& c) {
    return counting->step(c, migrate::store::kPreviewStep);
  });
}

db::Reply<bool> migration_index_covers(const db::Database& db, migrate::store::PreviewScope scope) {
  return db.submit_read(
      [scope = std::move(scope)](db::Connection& c) { return migrate::store::index_covers(c, scope); });
}

db::Reply<bool> migration_count_listed(const db::Database& db,
                                       std::shared_ptr<migrate::store::PreviewCounting> counting,
                                       std::vector<Entry> files) {
  return db.submit_read([counting = std::move(counting), files = std::move(files)](db::Connection& c) -> Result<bool> {
    ORVO_CHECK(counting->count_listed(c, files));
    return true;
  });
}

}  // namespace orvo::db_jobs

namespace orvo::migrate {

boost::asio::awaitable<Result<store::PreviewCounts>> count_preview(db::Database db, store::PreviewScope scope) {
  auto counting = std::make_shared<store::PreviewCounting>(std::move(scope));
  for (;;) {
    auto stepping = db_jobs::migration_preview_counts(db, counting);
    Result<bool> done = co_await stepping.result();
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (*done) co_return counting->counts();
  }
}

}  // namespace orvo::migrate
