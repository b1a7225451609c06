/*
 * Prepares listing rows for display and computes the order in which they are shown. `RowBuilder`
 * derives a row's texts once from its entry, and `RowList` keeps row handles in segments that
 * several lists can share. `visible_order` filters and sorts a whole list into row indices, while
 * `merge_order` fits newly added rows into such an order without sorting it again. Both rely on
 * the same `order` with the listing index as last tie-break, which is what lets their results
 * agree. `movable_entries` separately reduces a drag to the entries that can move to its target.
 */
#include "browser/model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "entry/keys.h"
#include "format/format.h"
#include "search/fold.h"

namespace orvo::browser {

namespace {

// The offset of the text after the last dot, or one of the marker values. `photo.jpg` gives 6 and
// `notes.` also gives 6, the end of the name, so its kind text is empty. An offset that would
// reach `kKindFar` is not stored and is looked up again in `kind_text`.
std::uint16_t kind_start(const Entry& e) {
  if (e.is_dir) return Row::kKindFolder;
  const auto dot = e.name.rfind('.');
  if (dot == std::string::npos) return Row::kKindFile;
  return dot + 1 < Row::kKindFar ? static_cast<std::uint16_t>(dot + 1) : Row::kKindFar;
}

}  // namespace

// One block holds a 32-bit length followed by the bytes, without a terminator, so the text must be
// shorter than 4 GiB. An empty text allocates nothing, and a null block stands for it.
CompactText::CompactText(std::string_view text) {
  if (text.empty()) return;
  const auto n = static_cast<std::uint32_t>(text.size());
  block_ = std::make_unique_for_overwrite<char[]>(sizeof n + text.size());
  std::memcpy(block_.get(), &n, sizeof n);
  std::memcpy(block_.get() + sizeof n, text.data(), text.size());
}

CompactText& CompactText::operator=(const CompactText& other) {
  // The new block is built in full before the old one is replaced, so a failed allocation leaves
  // this text unchanged.
  if (this != &other) *this = CompactText(other.view());
  return *this;
}

std::string_view CompactText::view() const {
  if (!block_) return {};
  std::uint32_t n = 0;
  // The length is copied out rather than read through a cast pointer, as the block is a plain char
  // array. The returned view points into the block and ends with it.
  std::memcpy(&n, block_.get(), sizeof n);
  return {block_.get() + sizeof n, n};
}

// For names with an extension the result is a view into `entry.name`, so it must not outlive the
// row.
std::string_view Row::kind_text() const {
  switch (kind_at) {
    case kKindFolder:
      return "文件夹";
    case kKindFile:
      return "文件";
    case kKindFar:
      return std::string_view(entry.name).substr(entry.name.rfind('.') + 1);
    default:
      return std::string_view(entry.name).substr(kind_at);
  }
}

std::shared_ptr<const std::vector<Entry>> Row::drag_entries() const {
  return std::make_shared<const std::vector<Entry>>(1, entry);
}

// Appends without disturbing lists that share the last segment. If two lists of 3 rows share one
// with `used` at 3, the first push writes slot 3 and sets `used` to 4; the second list then finds
// 4 instead of its own 3 and copies its 3 rows to a new segment. Filled slots are thus not
// overwritten.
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

// Segments are allocated at exactly the size needed, so only the last can be short. With 10 rows
// in that one, the next `push_back` finds position 10 at its capacity and moves on to a full-sized
// copy.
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

RowHandle RowBuilder::operator()(Entry entry) {
  auto row = std::make_shared<Row>();
  if (!entry.is_dir) row->size = InlineText<15>(format::human_size(entry.size));
  if (entry.modified) row->modified = InlineText<17>(format::local_datetime(*entry.modified));
  // The steps from here to the last read `entry`, which is why it is moved into the row at the
  // very end.
  row->kind_at = kind_start(entry);
  row->icon = file_icon::kind_for(entry.name, entry.is_dir);
  std::string lower = orvo::search::lowercase(entry.name);
  // Kept only when it differs from the name, so a name already in lower case needs no second
  // block.
  if (lower != entry.name) row->lower = CompactText(lower);
  row->entry = std::move(entry);
  return row;
}

RowHandle row_from_entry(Entry entry) { return RowBuilder()(std::move(entry)); }

// Compares whole components, split at either slash: `a/.orvo/b` matches, `a/.orvobak` does not.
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

std::string parent_prefix(std::string_view path) { return entry::parent_path(path).value_or(std::string()); }

// The name is the last component without its slash, while `path` keeps the prefix as given: `a/b/`
// yields the name `b` and the path `a/b/`. An empty prefix yields an empty name.
Entry crumb_entry(std::string_view prefix) {
  Entry e;
  std::string_view p = prefix;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  e.name = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
  e.path = std::string(prefix);
  e.is_dir = true;
  return e;
}

namespace {

// A size in the map takes precedence over the entry's own, with negative totals counted as 0. A
// path missing from the map falls back to the entry's size.
std::uint64_t sort_size(const Row& r, const FolderSizeMap* sizes) {
  if (sizes != nullptr && !sizes->empty()) {
    if (auto it = sizes->find(r.path()); it != sizes->end()) {
      return it->second.bytes < 0 ? 0 : static_cast<std::uint64_t>(it->second.bytes);
    }
  }
  return r.entry.size;
}

// What the order reads of one row, gathered once, so that sorting touches
// only this array and the texts' bytes, never the rows.
struct Keyed {
  std::uint64_t name_head = 0;  // the first 8 bytes of `name`, big-endian
  std::string_view name;        // lower-cased
  // Like `name`, a view into the row's text, so the rows must outlive the array.
  std::string_view path;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::uint32_t index = 0;
  bool is_dir = false;
  // Tells a missing time from a real time of 0, since both leave `modified` at 0.
  bool has_time = false;
};

// Byte order of the first 8 bytes, shorter texts padded with 0: comparing
// two heads orders as comparing the texts' first 8 bytes does.
std::uint64_t head_of(std::string_view text) {
  std::uint64_t h = 0;
  // `ab` becomes 0x6162000000000000. The cast to unsigned char keeps bytes above 0x7F after ASCII,
  // as the full string comparison does.
  for (std::size_t k = 0; k < 8; ++k) h = (h << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
  return h;
}

Keyed keyed(const Row& r, std::uint32_t index, const FolderSizeMap* sizes) {
  return {head_of(r.name_lower()), r.name_lower(), r.path(), sort_size(r, sizes), r.entry.modified.value_or(0), index, r.entry.is_dir,
          r.entry.modified.has_value()};
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// -1, 0, 1: folders first, then the key and the path in the direction.
int order(const Keyed& a, const Keyed& b, SortKey key, bool ascending) {
  // Returns before the direction is applied, so folders stay on top in descending order too.
  if (a.is_dir != b.is_dir) return a.is_dir ? -1 : 1;
  int o = 0;
  switch (key) {
    case SortKey::Name:
      // Equal heads say nothing of a NUL inside the first 8 bytes against
      // a shorter text: the full comparison settles every tie.
      o = a.name_head != b.name_head ? (a.name_head < b.name_head ? -1 : 1) : sign(a.name.compare(b.name));
      break;
    case SortKey::Size:
      o = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
      break;
    case SortKey::Modified:
      // Rows without a time come first when ascending and last when descending. Two such rows tie
      // here and go on to the path.
      if (a.has_time != b.has_time) {
        o = a.has_time ? 1 : -1;
      } else {
        o = a.modified < b.modified ? -1 : (a.modified > b.modified ? 1 : 0);
      }
      break;
  }
  if (o == 0) o = sign(a.path.compare(b.path));
  return ascending ? o : -o;
}

// Below this many rows a parallel sort costs more than it saves.
constexpr std::size_t kParallelSort = 50'000;

}  // namespace

// Keys both rows anew on every call and has no index tie-break, so rows equal in key and path
// compare as false both ways.
bool CompareRows::operator()(std::uint32_t i, std::uint32_t j) const {
  return order(keyed(rows[i], i, sizes), keyed(rows[j], j, sizes), key, ascending) < 0;
}

namespace {

// `filter` is matched as it stands against the lower-cased name, so the caller must pass it in
// lower case.
bool kept(const Row& r, std::string_view filter, bool show_sync_data) {
  if (!show_sync_data && has_internal_component(r.path())) return false;
  return filter.empty() || r.name_lower().find(filter) != std::string_view::npos;
}

}  // namespace

VisibleList visible_order(const RowList& rows, std::string_view filter, SortKey key, bool ascending,
                          const FolderSizeMap* sizes, bool show_sync_data) {
  // The size map is only read for the size order.
  const FolderSizeMap* by_size = key == SortKey::Size ? sizes : nullptr;
  // Defined ahead of the vector `kept`, whose name hides the function `kept` that is called here.
  auto gather = [&](std::size_t from, std::size_t to, std::vector<Keyed>& out) {
    for (std::size_t i = from; i < to; ++i) {
      const Row& r = rows[i];
      if (!kept(r, filter, show_sync_data)) continue;
      out.push_back(keyed(r, static_cast<std::uint32_t>(i), by_size));
    }
  };
  std::vector<Keyed> kept;
  if (rows.size() < kParallelSort) {
    kept.reserve(rows.size());
    gather(0, rows.size(), kept);
  } else {
    // Reading a million rows is memory-bound: chunks in parallel, joined in
    // listing order.
    const std::size_t chunks = (rows.size() + RowList::kSegmentRows - 1) / RowList::kSegmentRows;
    std::vector<std::vector<Keyed>> parts(chunks);
    // Each chunk writes only its own element of `parts`, so the tasks need no lock.
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
      const std::size_t from = c * RowList::kSegmentRows;
      parts[c].reserve(RowList::kSegmentRows);
      gather(from, std::min(rows.size(), from + RowList::kSegmentRows), parts[c]);
    });
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    kept.reserve(total);
    for (auto& p : parts) kept.insert(kept.end(), p.begin(), p.end());
  }
  // Listing order breaks the last ties, so any sort gives the stable order.
  auto less = [key, ascending](const Keyed& a, const Keyed& b) {
    const int o = order(a, b, key, ascending);
    return o != 0 ? o < 0 : a.index < b.index;
  };
  // Measured on the rows that passed the filter: a million rows filtered down to 200 are gathered
  // in parallel but sorted by `std::sort`.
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

// `shown` must already be in this order for the same filter, key, direction and sizes, and cover
// the rows before `first_new`. With a, d, g shown and b, c, h added, the order becomes a, b, c, d,
// g, h and `inserted` holds (1, 2) and (5, 1): start in the new order, then length. Needing more
// than `max_runs` runs gives no result.
std::optional<MergedOrder> merge_order(const RowList& rows, const VisibleList& shown, std::size_t first_new,
                                       std::string_view filter, SortKey key, bool ascending,
                                       const FolderSizeMap* sizes, bool show_sync_data, std::size_t max_runs) {
  const FolderSizeMap* by_size = key == SortKey::Size ? sizes : nullptr;
  // Must stay the same comparison as in `visible_order`, index tie-break included, or a merged
  // order would differ from a fully sorted one.
  auto less = [key, ascending](const Keyed& a, const Keyed& b) {
    const int o = order(a, b, key, ascending);
    return o != 0 ? o < 0 : a.index < b.index;
  };
  std::vector<Keyed> added;
  added.reserve(rows.size() - std::min(first_new, rows.size()));
  for (std::size_t i = first_new; i < rows.size(); ++i) {
    if (kept(rows[i], filter, show_sync_data)) added.push_back(keyed(rows[i], static_cast<std::uint32_t>(i), by_size));
  }
  std::sort(added.begin(), added.end(), less);
  MergedOrder out;
  out.order.reserve(shown.size() + added.size());
  // Each new row goes after every shown row that sorts before it; the shown
  // rows are keyed only where the search probes, never all of them.
  auto shown_before = [&](const Keyed& a, std::uint32_t i) { return less(a, keyed(rows[i], i, by_size)); };
  auto from = shown.begin();
  for (std::size_t k = 0; k < added.size();) {
    if (out.inserted.size() == max_runs) return std::nullopt;
    // The search resumes at `from`, because `added` is sorted and a later row cannot land before
    // an earlier one.
    const auto at = std::upper_bound(from, shown.end(), added[k], shown_before);
    out.order.insert(out.order.end(), from, at);
    from = at;
    const std::size_t first = out.order.size();
    // The run of new rows that land at this same place.
    do {
      out.order.push_back(added[k].index);
      ++k;
    } while (k < added.size() && (at == shown.end() || shown_before(added[k], *at)));
    out.inserted.emplace_back(first, out.order.size() - first);
  }
  out.order.insert(out.order.end(), from, shown.end());
  return out;
}

}  // namespace model

namespace operations {

// Drops entries already in the target, a folder dropped on itself or below itself, and entries
// that travel with a dragged folder. Dragging `a/` and `a/x.txt` to `b/` leaves only `a/`. The
// prefix tests count on folder paths ending in a slash; without it, `a` would also claim `ab.txt`.
std::vector<Entry> movable_entries(const std::vector<Entry>& dragged, std::string_view target) {
  std::vector<Entry> out;
  for (const auto& e : dragged) {
    if (model::parent_prefix(e.path) == target) continue;
    if (e.is_dir && target.starts_with(e.path)) continue;
    // Requiring a strictly shorter path keeps a folder from counting as inside itself.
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
