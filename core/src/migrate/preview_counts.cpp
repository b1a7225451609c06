// g++ 12 pairs the coroutine frame's aligned_alloc with asio's own
// operator delete across inlining and warns, though asio frees it with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "migrate/preview_counts.h"

#include <algorithm>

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
// The whole namespace in table order, which reads the rows front to back;
// CROSS JOIN keeps objects the outer loop.
constexpr const char* kAllFiles =
    "SELECT o.id, d.path, o.name, o.size FROM objects o CROSS JOIN dirs d ON d.id = o.dir WHERE o.id > ?1 AND "
    "o.is_dir = 0 AND d.ns = ?2 ORDER BY o.id LIMIT 1024";
constexpr std::size_t kAllFilesPage = 1024;
constexpr const char* kTargetLookup =
    "SELECT 1 FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1 AND d.path = ?2 AND o.name = ?3 AND "
    "o.is_dir = 0";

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

}  // namespace

PreviewScope PreviewScope::of(const Job& job) {
  PreviewScope s{job.source_namespace, job.source_prefix, job.source_base, job.source_items,
                 job.target_namespace, job.target_prefix, {}};
  for (const auto& root : source_roots(job)) {
    if (auto own = own_copies_prefix(job, root)) s.own_copies.push_back(std::move(*own));
  }
  return s;
}

PreviewCounting::PreviewCounting(PreviewScope scope) : scope_(std::move(scope)) {
  base_ = scope_.source_items.empty() ? normalize_prefix(scope_.source_prefix) : normalize_prefix(scope_.source_base);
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

Result<void> PreviewCounting::count_row(db::Statement& lookup, std::string_view path, std::string_view name,
                                        std::int64_t size) {
  const std::string key = std::string(path) + std::string(name);
  if (!covered(without_leading_slashes(key))) return {};
  counts_.objects += 1;
  if (size > 0) counts_.bytes += static_cast<std::uint64_t>(size);

  std::optional<std::string> mapped =
      scope_.source_items.empty()
          ? target_key(scope_.source_prefix, scope_.target_prefix, key)
          : selected_target_key(scope_.source_base, scope_.source_items, scope_.target_prefix, key);
  const std::string target = mapped ? std::move(*mapped) : key;

  if (auto reason = key_reject_reason(target)) {
    counts_.rejected += 1;
    if (counts_.rejected_sample.size() < kPreviewSample) counts_.rejected_sample.emplace_back(target, *reason);
  }
  if (!target_ns_) return {};
  // A key without "/" lies in the root folder "" (never a null view, which
  // binds as NULL).
  const auto slash = target.rfind('/');
  const std::string_view folder = slash == std::string::npos ? std::string_view("") : std::string_view(target).substr(0, slash + 1);
  const std::string_view file = slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1);
  lookup.reset();
  lookup.bind_all(*target_ns_, folder, file);
  ORVO_TRY(hit, lookup.step());
  if (hit) {
    counts_.conflicts += 1;
    if (counts_.conflict_sample.size() < kPreviewSample) counts_.conflict_sample.push_back(target);
  }
  return {};
}

Result<bool> PreviewCounting::step(db::Connection& c, std::chrono::nanoseconds budget) {
  if (done_) return true;
  // One read transaction for the step: without it every target lookup
  // opens and closes one of its own, each re-reading the file's header.
  ORVO_TRY(tx, db::Transaction::begin(c, db::Transaction::Mode::Deferred));
  Result<bool> r = run_step(c, budget);
  if (auto ended = tx.commit(); !ended && r) return fail(std::move(ended.error()));
  return r;
}

Result<bool> PreviewCounting::run_step(db::Connection& c, std::chrono::nanoseconds budget) {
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
  // One target lookup for the whole step, run again for every key.
  ORVO_TRY(lookup, c.prepare(kTargetLookup));
  std::size_t rows = 0;
  if (base_.empty()) {
    for (;;) {
      ORVO_TRY(files, c.prepare(kAllFiles));
      files.bind(1, last_id_).bind(2, source_ns_);
      std::size_t taken = 0;
      for (;;) {
        ORVO_TRY(row, files.step());
        if (!row) break;
        if (!files.is_text(1)) return fail("a folder path of the index is not text");
        if (!files.is_text(2)) return fail("an object name of the index is not text");
        if (!files.is_integer(3)) return fail("an object size of the index is not an integer");
        ORVO_CHECK(count_row(lookup, files.text(1), files.text(2), files.int64(3)));
        last_id_ = files.int64(0);
        ++taken;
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
      dir_path_ = std::string(dirs.text(1));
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
      std::string name(files.text(0));
      ORVO_CHECK(count_row(lookup, dir_path_, name, files.int64(1)));
      last_name_ = std::move(name);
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
