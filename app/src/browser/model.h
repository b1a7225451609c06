#pragma once
// The browser's row model: one immutable `Row` per listed entry with every
// text the list, the tiles and the sort need, computed once when the row is
// built; the shared row list; the comparator and the filter-and-sort that
// give the visible order; and the path helpers shared by the browser's
// operations. Everything here is pure and safe on any thread: the rows are
// only read once built.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_icon/kind.h"
#include "entry/entry.h"

namespace orvo::browser {

// An immutable, reference-counted text; the empty text is one shared value.
using SharedText = std::shared_ptr<const std::string>;

enum class SortKey : std::uint8_t { Name = 0, Size = 1, Modified = 2 };

// The totals the index keeps for one folder.
struct FolderTotals {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  std::int64_t folders = 0;
  bool operator==(const FolderTotals&) const = default;
};
// Folder path (ending in "/") to its totals; replaced as a whole.
using FolderSizeMap = std::unordered_map<std::string, FolderTotals>;
using SharedFolderSizes = std::shared_ptr<const FolderSizeMap>;

// A text of at most `Cap` bytes kept inside its owner: a row's size and
// time texts would otherwise cost a heap block each, as much again as the
// text itself.
template <std::size_t Cap>
class InlineText {
  static_assert(Cap < 256);

 public:
  InlineText() = default;
  // A longer text is cut at the last whole UTF-8 character that fits; the
  // texts kept here are short by construction.
  explicit InlineText(std::string_view text) {
    std::size_t n = text.size();
    if (n > Cap) {
      n = Cap;
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::copy_n(text.data(), n, bytes_);
    size_ = static_cast<std::uint8_t>(n);
  }
  std::string_view view() const { return {bytes_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  char bytes_[Cap] = {};
  std::uint8_t size_ = 0;
};

// An owned, rarely present text in one pointer: most names are already
// their own lower case, so an empty text costs no more than the pointer.
class CompactText {
 public:
  CompactText() = default;
  explicit CompactText(std::string_view text);
  CompactText(const CompactText& other) : CompactText(other.view()) {}
  CompactText& operator=(const CompactText& other);
  CompactText(CompactText&&) noexcept = default;
  CompactText& operator=(CompactText&&) noexcept = default;
  std::string_view view() const;
  bool empty() const { return !block_; }

 private:
  // The length, then the bytes.
  std::unique_ptr<char[]> block_;
};

struct Row {
  Entry entry;
  // Empty when the name is its own lower case, which is the common case.
  CompactText lower;
  // "约 " and a size, or a size, or nothing (folders before their totals).
  InlineText<15> size;
  // "-YYYY-MM-DD HH:MM" at the longest.
  InlineText<17> modified;
  file_icon::IconKind icon = file_icon::IconKind::File;
  // Where the kind text starts in the name, or one of the marks below.
  std::uint16_t kind_at = kKindFile;
  static constexpr std::uint16_t kKindFolder = 0xFFFF;
  static constexpr std::uint16_t kKindFile = 0xFFFE;
  static constexpr std::uint16_t kKindFar = 0xFFFD;  // past what 16 bits hold: found again when asked

  const std::string& name() const { return entry.name; }
  // The name in full Unicode lower case: the filter and the name order.
  std::string_view name_lower() const { return lower.empty() ? std::string_view(entry.name) : lower.view(); }
  const std::string& path() const { return entry.path; }
  std::string_view size_text() const { return size.view(); }
  std::string_view modified_text() const { return modified.view(); }
  // "文件夹", the last extension in its own case, or "文件".
  std::string_view kind_text() const;
  // The drag payload of this row alone: made when a drag starts rather than
  // kept with every row, since it would double each row's names.
  std::shared_ptr<const std::vector<Entry>> drag_entries() const;
};
using RowHandle = std::shared_ptr<const Row>;

// The browser's rows in listing order, shared by handle. Copies are cheap
// (one handle per 4,096 rows), and appending to a copy never disturbs the
// rows another holder reads: a reader on another thread sees exactly the
// rows its copy had. Only one thread (the UI thread) may append.
class RowList {
 public:
  static constexpr std::size_t kSegmentRows = 4096;

  RowList() = default;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Row& operator[](std::size_t i) const { return *handle(i); }
  const RowHandle& handle(std::size_t i) const { return segments_[i / kSegmentRows]->rows[i % kSegmentRows]; }

  void push_back(RowHandle row);
  void append(const std::vector<RowHandle>& rows);
  // A list whose rows are `rows` in order.
  static RowList of(std::vector<RowHandle> rows);

 private:
  // Every segment but the last holds kSegmentRows. Slots never move, and a
  // slot is written once: a list that finds its next slot taken by another
  // list's append copies the segment first.
  struct Segment {
    std::unique_ptr<RowHandle[]> rows;
    std::size_t capacity = 0;
    std::size_t used = 0;  // slots written by any list
  };
  std::vector<std::shared_ptr<Segment>> segments_;
  std::size_t size_ = 0;
};
using SharedRows = std::shared_ptr<const RowList>;
// Row indices in display order.
using VisibleList = std::vector<std::uint32_t>;
using SharedVisible = std::shared_ptr<const VisibleList>;

namespace model {

// Builds rows; every text a row shows is made here, once.
class RowBuilder {
 public:
  RowHandle operator()(Entry entry);
};

RowHandle row_from_entry(Entry entry);

// A row path with a component ".orvo" ("/" and "\" both separate).
bool has_internal_component(std::string_view path);

// The folder holding `path`: its one trailing "/" dropped, then cut after
// the last "/"; "" when there is none. "a/b//" gives "a/b/": empty names
// are folders of their own, as in the index.
std::string parent_prefix(std::string_view path);

// The folder entry of the folder `prefix` (ending in "/"), as a crumb's
// menu is opened for.
Entry crumb_entry(std::string_view prefix);

// Whether row i sorts before row j: folders first in both directions, then
// the key, then the path; the direction reverses key and path.
struct CompareRows {
  const RowList& rows;
  SortKey key;
  bool ascending;
  const FolderSizeMap* sizes;  // may be null
  bool operator()(std::uint32_t i, std::uint32_t j) const;
};

// The indices of the rows that pass the filter (a substring of the
// lower-cased name; `filter` arrives lower-cased) and the ".orvo" test, in
// the sort's order. Ties keep listing order.
VisibleList visible_order(const RowList& rows, std::string_view filter, SortKey key, bool ascending,
                          const FolderSizeMap* sizes, bool show_sync_data);

// An order after the rows from `first_new` on were appended to the rows
// `order` orders (under the same filter, sort, sizes and flag): the new
// rows the filter keeps, sorted and merged in, so that it equals what
// visible_order gives for all the rows. `inserted` holds the runs of new
// positions, top to bottom, as (first position in the new order, count).
// None once the new rows would need more than `max_runs` runs: each run
// costs a search of the shown order, so a scattered batch is cheaper to
// order with every row off the UI thread.
struct MergedOrder {
  VisibleList order;
  std::vector<std::pair<std::size_t, std::size_t>> inserted;
};
std::optional<MergedOrder> merge_order(const RowList& rows, const VisibleList& order, std::size_t first_new,
                                       std::string_view filter, SortKey key, bool ascending,
                                       const FolderSizeMap* sizes, bool show_sync_data,
                                       std::size_t max_runs = SIZE_MAX);

}  // namespace model

namespace operations {
// The dragged entries that a drop onto the folder `target` may move, as
// copies in drag order: not those already directly in `target`, not a
// folder into itself, not those inside another dragged folder.
std::vector<Entry> movable_entries(const std::vector<Entry>& dragged, std::string_view target);
}  // namespace operations

}  // namespace orvo::browser
