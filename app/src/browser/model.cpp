#include "browser/model.h"

#include <algorithm>
#include <utility>

#include <tbb/parallel_sort.h>

#include "format/format.h"
#include "search/fold.h"
#include "store/paths.h"

namespace orvo::browser {

namespace {

const SharedText& empty_text() {
  static const SharedText empty = std::make_shared<const std::string>();
  return empty;
}

SharedText text_of(std::string s) {
  if (s.empty()) return empty_text();
  return std::make_shared<const std::string>(std::move(s));
}

// The kind column: "文件夹", the last extension in its own case, or "文件".
std::string kind_of(const Entry& e) {
  if (e.is_dir) return "文件夹";
  const auto dot = e.name.rfind('.');
  if (dot == std::string::npos) return "文件";
  return e.name.substr(dot + 1);
}

// Interning caches stay small: they only need to catch repeats in a batch.
constexpr std::size_t kInternLimit = 4096;

template <class K, class Make>
SharedText interned(std::unordered_map<K, SharedText>& cache, const K& key, Make make) {
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() >= kInternLimit) cache.clear();
  SharedText t = text_of(make());
  cache.emplace(key, t);
  return t;
}

}  // namespace

std::shared_ptr<const std::vector<Entry>> Row::drag_entries() const {
  return std::make_shared<const std::vector<Entry>>(1, entry);
}

void RowList::push_back(RowHandle row) {
  const std::size_t pos = size_ % kSegmentRows;
  if (pos == 0) {
    auto seg = std::make_shared<Segment>();
    seg->rows = std::make_unique<RowHandle[]>(kSegmentRows);
    seg->capacity = kSegmentRows;
    segments_.push_back(std::move(seg));
  } else {
    auto& last = segments_.back();
    if (pos >= last->capacity || last->used != pos) {
      // Another list wrote this slot, or the segment was made to measure.
      auto seg = std::make_shared<Segment>();
      seg->rows = std::make_unique<RowHandle[]>(kSegmentRows);
      seg->capacity = kSegmentRows;
      std::copy(last->rows.get(), last->rows.get() + pos, seg->rows.get());
      seg->used = pos;
      last = std::move(seg);
    }
  }
  auto& last = *segments_.back();
  last.rows[pos] = std::move(row);
  last.used = pos + 1;
  ++size_;
}

void RowList::append(const std::vector<RowHandle>& rows) {
  for (const auto& r : rows) push_back(r);
}

RowList RowList::of(std::vector<RowHandle> rows) {
  RowList out;
  out.size_ = rows.size();
  for (std::size_t start = 0; start < rows.size(); start += kSegmentRows) {
    const std::size_t n = std::min(kSegmentRows, rows.size() - start);
    auto seg = std::make_shared<Segment>();
    seg->rows = std::make_unique<RowHandle[]>(n);
    seg->capacity = n;
    seg->used = n;
    std::move(rows.begin() + static_cast<std::ptrdiff_t>(start),
              rows.begin() + static_cast<std::ptrdiff_t>(start + n), seg->rows.get());
    out.segments_.push_back(std::move(seg));
  }
  return out;
}

namespace model {

SharedText size_text(std::uint64_t bytes) { return text_of(format::human_size(bytes)); }

RowHandle RowBuilder::operator()(Entry entry) {
  auto row = std::make_shared<Row>();
  if (entry.is_dir) {
    row->size_text = empty_text();
  } else {
    row->size_text = interned(sizes_, entry.size, [&] { return format::human_size(entry.size); });
  }
  std::string kind = kind_of(entry);
  row->kind_text = interned(kinds_, kind, [&] { return kind; });
  if (entry.modified) {
    row->modified_text =
        interned(minutes_, *entry.modified, [&] { return format::local_datetime(*entry.modified); });
  } else {
    row->modified_text = empty_text();
  }
  row->icon = file_icon::kind_for(entry.name, entry.is_dir);
  std::string lower = search::lowercase(entry.name);
  if (lower != entry.name) row->lower = std::move(lower);
  row->entry = std::move(entry);
  return row;
}

RowHandle row_from_entry(Entry entry) { return RowBuilder()(std::move(entry)); }

bool has_internal_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto sep = path.find_first_of("/\\", start);
    const auto end = sep == std::string_view::npos ? path.size() : sep;
    if (path.substr(start, end - start) == ".orvo") return true;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return false;
}

std::string parent_prefix(std::string_view path) { return store::parent_path(path).value_or(std::string()); }

namespace {

std::uint64_t sort_size(const Row& r, const FolderSizeMap* sizes) {
  if (sizes != nullptr && !sizes->empty()) {
    if (auto it = sizes->find(r.path()); it != sizes->end()) {
      return it->second.bytes < 0 ? 0 : static_cast<std::uint64_t>(it->second.bytes);
    }
  }
  return r.entry.size;
}

// -1, 0, 1 by the key alone, before the path tie-break and the direction.
int by_key(const Row& a, const Row& b, SortKey key, std::uint64_t sa, std::uint64_t sb) {
  switch (key) {
    case SortKey::Name: {
      const int c = a.name_lower().compare(b.name_lower());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case SortKey::Size:
      return sa < sb ? -1 : (sa > sb ? 1 : 0);
    case SortKey::Modified: {
      const auto& ma = a.entry.modified;
      const auto& mb = b.entry.modified;
      if (ma.has_value() != mb.has_value()) return ma.has_value() ? 1 : -1;
      if (!ma) return 0;
      return *ma < *mb ? -1 : (*ma > *mb ? 1 : 0);
    }
  }
  return 0;
}

// -1, 0, 1: folders first, then the key and the path in the direction.
int order(const Row& a, const Row& b, SortKey key, bool ascending, std::uint64_t sa, std::uint64_t sb) {
  if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir ? -1 : 1;
  int o = by_key(a, b, key, sa, sb);
  if (o == 0) {
    const int c = a.path().compare(b.path());
    o = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return ascending ? o : -o;
}

struct Keyed {
  const Row* row;
  std::uint64_t size;
  std::uint32_t index;
};

// Below this many rows a parallel sort costs more than it saves.
constexpr std::size_t kParallelSort = 50'000;

}  // namespace

bool CompareRows::operator()(std::uint32_t i, std::uint32_t j) const {
  const Row& a = rows[i];
  const Row& b = rows[j];
  return order(a, b, key, ascending, sort_size(a, sizes), sort_size(b, sizes)) < 0;
}

VisibleList visible_order(const RowList& rows, std::string_view filter, SortKey key, bool ascending,
                          const FolderSizeMap* sizes, bool show_sync_data) {
  std::vector<Keyed> kept;
  kept.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (!show_sync_data && has_internal_component(r.path())) continue;
    if (!filter.empty() && r.name_lower().find(filter) == std::string_view::npos) continue;
    kept.push_back({&r, key == SortKey::Size ? sort_size(r, sizes) : 0, static_cast<std::uint32_t>(i)});
  }
  // Listing order breaks the last ties, so any sort gives the stable order.
  auto less = [key, ascending](const Keyed& a, const Keyed& b) {
    const int o = order(*a.row, *b.row, key, ascending, a.size, b.size);
    return o != 0 ? o < 0 : a.index < b.index;
  };
  if (kept.size() >= kParallelSort) {
    tbb::parallel_sort(kept.begin(), kept.end(), less);
  } else if (kept.size() > 1) {
    std::sort(kept.begin(), kept.end(), less);
  }
  VisibleList out;
  out.reserve(kept.size());
  for (const auto& k : kept) out.push_back(k.index);
  return out;
}

}  // namespace model

namespace operations {

std::vector<Entry> movable_entries(const std::vector<Entry>& dragged, std::string_view target) {
  std::vector<Entry> out;
  for (const auto& e : dragged) {
    if (model::parent_prefix(e.path) == target) continue;
    if (e.is_dir && target.starts_with(e.path)) continue;
    const bool inside_other = std::any_of(dragged.begin(), dragged.end(), [&](const Entry& f) {
      return f.is_dir && f.path.size() < e.path.size() && std::string_view(e.path).starts_with(f.path);
    });
    if (inside_other) continue;
    out.push_back(e);
  }
  return out;
}

}  // namespace operations

}  // namespace orvo::browser
