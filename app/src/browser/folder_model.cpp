#include "browser/folder_model.h"

#include <QObject>
#include <utility>

#include "format/format.h"
#include "runtime/run_on_core.h"

namespace orvo::browser {

FolderModel::FolderModel()
    : rows(std::make_shared<const RowList>()),
      visible(std::make_shared<const VisibleList>()),
      folder_sizes(std::make_shared<const FolderSizeMap>()) {}

OrderInputs FolderModel::inputs() const {
  return {rows ? rows : std::make_shared<const RowList>(), filter, sort_key, sort_ascending, show_sync_data,
          folder_sizes};
}

std::uint64_t FolderModel::request_order() {
  const std::uint64_t g = ++view_generation;
  order_wanted->store(g, std::memory_order_relaxed);
  return g;
}

void FolderModel::set_order(SharedVisible order, OrderInputs made_from, std::uint64_t generation) {
  visible = std::move(order);
  shown_from_ = std::move(made_from);
  shown_generation_ = generation;
  OrderChange change{{RangeChange{RangeChange::Kind::Moved, 0, visible->size()}}};
  followed(change);
  emit(std::move(change));
}

void FolderModel::follow(QObject* owner, OrderFollower* follower) {
  owner_ = owner;
  follower_ = follower;
}

void FolderModel::followed(const OrderChange& change) {
  if (follower_ != nullptr) follower_->order_changed(change);
}

bool FolderModel::order_current() const {
  // The size map matters to the size order alone.
  const bool sizes_same = sort_key != SortKey::Size || shown_from_.sizes == folder_sizes;
  return shown_generation_ == view_generation && visible && rows && shown_from_.rows == rows &&
         shown_from_.filter == filter && shown_from_.key == sort_key && shown_from_.ascending == sort_ascending &&
         shown_from_.show_sync_data == show_sync_data && sizes_same;
}

std::optional<std::vector<RangeChange>> FolderModel::append(const std::vector<RowHandle>& batch,
                                                            std::size_t max_runs) {
  const bool current = order_current();
  RowList grown = rows ? *rows : RowList();
  const std::size_t first_new = grown.size();
  grown.append(batch);
  rows = std::make_shared<const RowList>(std::move(grown));
  if (!current) return std::nullopt;
  std::optional<model::MergedOrder> found = model::merge_order(
      *rows, *visible, first_new, filter, sort_key, sort_ascending, folder_sizes.get(), show_sync_data, max_runs);
  if (!found) return std::nullopt;
  model::MergedOrder& merged = *found;
  // A new number, so that no background order made before this batch can
  // land over it.
  const std::uint64_t g = request_order();
  visible = std::make_shared<const VisibleList>(std::move(merged.order));
  shown_from_.rows = rows;
  shown_from_.sizes = folder_sizes;
  shown_generation_ = g;
  std::vector<RangeChange> out;
  out.reserve(merged.inserted.size());
  for (const auto& [first, count] : merged.inserted) out.push_back({RangeChange::Kind::Inserted, first, count});
  followed(OrderChange{out});
  if (!out.empty()) emit(OrderChange{out});
  return out;
}

bool FolderModel::adopt_same_rows(SharedRows complete) {
  if (!order_current() || !complete || complete->size() != rows->size()) return false;
  for (std::size_t i = 0; i < complete->size(); ++i) {
    if (complete->handle(i) != rows->handle(i)) return false;
  }
  rows = std::move(complete);
  shown_from_.rows = rows;
  return true;
}

void FolderModel::reorder() {
  const std::uint64_t g = request_order();
  OrderInputs in = inputs();
  if (in.rows->size() < kInlineOrderRows || owner_ == nullptr) {
    auto order = std::make_shared<const VisibleList>(
        model::visible_order(*in.rows, in.filter, in.key, in.ascending, in.sizes.get(), in.show_sync_data));
    set_order(std::move(order), std::move(in), g);
    return;
  }
  auto make = [in, wanted = order_wanted, g]() -> boost::asio::awaitable<SharedVisible> {
    // Sorting a large listing holds a thread: the blocking pool's, not an
    // I/O worker's. The call owns copies: a cancelled wait must not leave it
    // reading this frame.
    auto sort = runtime::run_blocking([in, wanted, g]() -> SharedVisible {
      // A growing listing may ask for an order per batch; cancelling a task
      // does not stop a sort queued on the pool, so a stale one stops here.
      if (wanted->load(std::memory_order_relaxed) != g) return SharedVisible();
      return std::make_shared<const VisibleList>(
          model::visible_order(*in.rows, in.filter, in.key, in.ascending, in.sizes.get(), in.show_sync_data));
    });
    auto order = co_await std::move(sort);
    SharedVisible out;
    if (order) out = std::move(*order);
    co_return out;
  };
  // The task is this model's: dropping the model cancels it first.
  order_task = ui::spawn(owner_, std::move(make), [this, g, in](QObject&, std::optional<SharedVisible> order) {
    if (!order || !*order || view_generation != g) return;
    ui::UpdateScope scope;
    set_order(std::move(*order), in, g);
  });
}

void FolderModel::add_batch(const std::vector<RowHandle>& batch) {
  // Where the order is made in the background anyway, a batch that would
  // scatter over many places goes there too rather than hold the UI thread.
  const bool large = (rows ? rows->size() : 0) + batch.size() >= kInlineOrderRows;
  if (!append(batch, large ? kMergeRunsAtMost : SIZE_MAX)) reorder();
}

bool FolderModel::take_complete(SharedRows complete) {
  if (adopt_same_rows(complete)) {
    followed(OrderChange{});
    return true;
  }
  rows = std::move(complete);
  reorder();
  return false;
}

void FolderModel::apply_sizes(FolderTotals own, bool exact, bool pending, SharedFolderSizes sizes,
                              SharedRows rewritten) {
  sizes_exact = exact;
  totals_pending = pending;
  folder_totals = own;
  folder_sizes = std::move(sizes);
  rows = rewritten ? std::move(rewritten) : rows_with_sizes(rows ? *rows : RowList(), *folder_sizes, sizes_exact);
  reorder();
}

// Only folder rows change, as new rows in a new list: the old list may be
// shared with the row cache or a background order.
SharedRows rows_with_sizes(const RowList& old, const FolderSizeMap& sizes, bool exact) {
  std::vector<RowHandle> out;
  out.reserve(old.size());
  const std::string prefix = exact ? "" : "约 ";
  for (std::size_t i = 0; i < old.size(); ++i) {
    const RowHandle& h = old.handle(i);
    if (!h->entry.is_dir) {
      out.push_back(h);
      continue;
    }
    auto changed = std::make_shared<Row>(*h);
    if (auto it = sizes.find(h->path()); it != sizes.end()) {
      const std::uint64_t bytes = it->second.bytes < 0 ? 0 : static_cast<std::uint64_t>(it->second.bytes);
      changed->size = InlineText<15>(prefix + format::human_size(bytes));
    } else {
      changed->size = {};
    }
    out.push_back(std::move(changed));
  }
  return std::make_shared<const RowList>(RowList::of(std::move(out)));
}

const Row* FolderModel::visible_row(std::size_t p) const {
  if (!visible || p >= visible->size() || !rows) return nullptr;
  const std::uint32_t i = (*visible)[p];
  return i < rows->size() ? &(*rows)[i] : nullptr;
}

}  // namespace orvo::browser
