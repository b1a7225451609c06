#include "browser/folder_model.h"

#include <utility>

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
  emit(OrderChange{{RangeChange{RangeChange::Kind::Moved, 0, visible->size()}}});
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

const Row* FolderModel::visible_row(std::size_t p) const {
  if (!visible || p >= visible->size() || !rows) return nullptr;
  const std::uint32_t i = (*visible)[p];
  return i < rows->size() ? &(*rows)[i] : nullptr;
}

}  // namespace orvo::browser
