#pragma once
// The browser's folder model: the rows of the folder shown in listing
// order, the visible order over them (filter, sort, the ".orvo" flag), the
// folder sizes, and the requests for a new order. Views learn which ranges
// of the visible order changed from its events (RangeChange), which arrive
// after the update that changed it; its follower (the browser, which moves
// the selection with them) hears of them in the same update, before anyone
// reads positions again.
//
// A batch of a growing listing is merged into the order shown when that
// order is the one of the rows and settings now; any other change orders
// all rows again (reorder), at once below kInlineOrderRows rows, else in the
// background, where a result a newer request overtook is dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/model.h"
#include "framework/entity.h"
#include "framework/task.h"

class QObject;

namespace orvo::browser {

// Below this many rows the visible order is computed on the UI thread.
inline constexpr std::size_t kInlineOrderRows = 20'000;
// At or above kInlineOrderRows, a batch is merged only into at most this
// many places; a bucket lists in key order, so a batch of a name order
// takes one or two (folders first).
inline constexpr std::size_t kMergeRunsAtMost = 16;

// A change of the visible order: `count` positions from `first` were
// inserted (`first` in the new order), removed (in the old one), changed in
// place, or moved (the whole order replaced: first 0, count the new size).
struct RangeChange {
  enum class Kind : std::uint8_t { Inserted, Removed, Changed, Moved };
  Kind kind = Kind::Moved;
  std::size_t first = 0;
  std::size_t count = 0;
  bool operator==(const RangeChange&) const = default;
};

// The changes of one step, in the order they happened.
struct OrderChange {
  std::vector<RangeChange> ranges;
};

// Every input of an order.
struct OrderInputs {
  SharedRows rows;
  std::string filter;
  SortKey key = SortKey::Name;
  bool ascending = true;
  bool show_sync_data = false;
  SharedFolderSizes sizes;
};

// Told of each new order within the update that made it: its ranges, or
// none when the rows were taken whole under the order shown.
class OrderFollower {
 public:
  virtual void order_changed(const OrderChange& change) = 0;

 protected:
  ~OrderFollower() = default;
};

class FolderModel : public ui::EventEmitter<OrderChange> {
 public:
  FolderModel();
  FolderModel(const FolderModel&) = delete;
  FolderModel& operator=(const FolderModel&) = delete;

  // The follower of each new order, and the object whose life bounds the
  // background orders (without one every order is made at once).
  void follow(QObject* owner, OrderFollower* follower);

  SharedRows rows;
  SharedVisible visible;
  std::string filter;  // lower-cased
  SortKey sort_key = SortKey::Name;
  bool sort_ascending = true;
  bool show_sync_data = false;

  // Folder sizes.
  SharedFolderSizes folder_sizes;
  FolderTotals folder_totals;
  bool sizes_exact = false;
  bool totals_pending = false;
  // Folder-size reads in request order; an answer older than one applied
  // is dropped, since answers may overtake each other on the way back.
  std::uint64_t sizes_requested = 0;
  std::uint64_t sizes_applied = 0;

  // Order requests: the newest one's number, the background order under
  // way, and the number readable by background sorts, so that one a newer
  // request overtook before it began skips its work.
  std::uint64_t view_generation = 0;
  ui::UiTask order_task;
  std::shared_ptr<std::atomic<std::uint64_t>> order_wanted = std::make_shared<std::atomic<std::uint64_t>>(0);

  // The inputs of an order of the rows and settings now.
  OrderInputs inputs() const;
  // A new request: its number, which any older one's result is not.
  std::uint64_t request_order();
  // Shows `order`, made from `made_from` for request `generation`, and
  // emits one Moved change.
  void set_order(SharedVisible order, OrderInputs made_from, std::uint64_t generation);
  // Whether the order shown is that of the rows and settings now, with no
  // newer request under way.
  bool order_current() const;
  // Appends `batch` to the rows. While the order is current, merges the
  // rows it keeps into the order and returns (and emits) the inserted
  // ranges, top to bottom; otherwise, or when they would take more than
  // `max_runs` ranges, none, and the caller orders again.
  std::optional<std::vector<RangeChange>> append(const std::vector<RowHandle>& batch,
                                                 std::size_t max_runs = SIZE_MAX);
  // Takes `complete` as the rows when it holds the very rows shown, in the
  // same order: the order shown stays, current. False, and nothing changed,
  // otherwise.
  bool adopt_same_rows(SharedRows complete);

  // Orders the rows again from the rows, filter, sort, folder sizes and
  // the ".orvo" flag now.
  void reorder();
  // A batch of a growing listing: merged into the order shown while that is
  // current and, from kInlineOrderRows rows on, the batch lands in at most
  // kMergeRunsAtMost places; else all rows ordered again.
  void add_batch(const std::vector<RowHandle>& batch);
  // The complete listing becomes the rows. When it holds exactly the rows
  // shown, the order shown stays and true is returned; else as by reorder.
  bool take_complete(SharedRows complete);
  // A folder-totals answer: the flags, the folder's own totals, the map,
  // the folder rows' size texts (`rewritten` when made off the UI thread
  // from the rows now, else made here), then the order.
  void apply_sizes(FolderTotals own, bool exact, bool pending, SharedFolderSizes sizes,
                   SharedRows rewritten = nullptr);

  // The row at visible position `p`, or null past the end (`visible` may
  // briefly name rows of a longer, earlier list).
  const Row* visible_row(std::size_t p) const;

 private:
  void followed(const OrderChange& change);

  OrderInputs shown_from_;
  std::uint64_t shown_generation_ = 0;
  QObject* owner_ = nullptr;
  OrderFollower* follower_ = nullptr;
};

// `old` with the folder rows' size texts made from `sizes` ("约 " before
// each while not `exact`); any thread.
SharedRows rows_with_sizes(const RowList& old, const FolderSizeMap& sizes, bool exact);

}  // namespace orvo::browser
