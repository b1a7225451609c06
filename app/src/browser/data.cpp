#include "browser/data.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "browser/load_task.h"
#include "format/format.h"
#include "log/log.h"
#include "objects/upkeep.h"
#include "store/listing_jobs.h"

namespace orvo::browser::data {

namespace {

// What follows any new order: the selection state, a waiting reveal, a
// redraw.
void after_order(Browser& b) {
  b.update_selection_summary();
  apply_pending_selection(b);
  b.notify();
}

// Steps 5 to 8 of a recomputation: the new order, cursor and anchor kept
// while in range, then what follows any new order.
void apply_order(Browser& b, SharedVisible order, OrderInputs made_from, std::uint64_t generation) {
  b.folder_model.set_order(std::move(order), std::move(made_from), generation);
  b.selection_model.reordered(b.folder_model.visible->size());
  after_order(b);
}

}  // namespace

SharedRows rows_from_cached(std::vector<Entry> entries) {
  std::vector<RowHandle> rows;
  rows.reserve(entries.size());
  model::RowBuilder build;
  for (auto& e : entries) rows.push_back(build(std::move(e)));
  return std::make_shared<const RowList>(RowList::of(std::move(rows)));
}

std::vector<RowHandle> rows_from_live(std::vector<Entry> entries) {
  std::vector<RowHandle> rows;
  rows.reserve(entries.size());
  model::RowBuilder build;
  for (auto& e : entries) rows.push_back(build(std::move(e)));
  return rows;
}

void load_listing(Browser& b) {
  const std::uint64_t gen = ++b.listing.generation;
  b.listing.loading = true;
  b.listing.cached_at.reset();
  if (auto hit = b.listing.cache.get(b.folder)) {
    b.folder_model.rows = std::move(*hit);
  } else {
    b.folder_model.rows = std::make_shared<const RowList>();
  }
  b.selection_model.clear();
  b.folder_model.folder_sizes = std::make_shared<const FolderSizeMap>();
  b.folder_model.folder_totals = {};
  b.folder_model.sizes_exact = false;
  apply_view(b);
  // The old task goes first: its steps are cancelled and its listing stops.
  b.listing.task.reset();
  b.listing.task = std::make_unique<LoadTask>(b, gen);
  b.listing.task->start();
  b.notify();
}

void apply_view(Browser& b) {
  const std::uint64_t g = b.folder_model.request_order();
  OrderInputs in = b.folder_model.inputs();
  if (in.rows->size() < kInlineOrderRows) {
    auto order = std::make_shared<const VisibleList>(
        model::visible_order(*in.rows, in.filter, in.key, in.ascending, in.sizes.get(), in.show_sync_data));
    apply_order(b, std::move(order), std::move(in), g);
    return;
  }
  auto make = [in, wanted = b.folder_model.order_wanted, g]() -> boost::asio::awaitable<SharedVisible> {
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
  b.folder_model.order_task =
      ui::spawn(&b, std::move(make), [g, in](Browser& br, std::optional<SharedVisible> order) {
        if (!order || !*order || br.folder_model.view_generation != g) return;
        ui::update(br, [&](Browser& x) { apply_order(x, std::move(*order), in, g); });
      });
}

void add_batch(Browser& b, const std::vector<RowHandle>& batch) {
  // Where the order is made in the background anyway, a batch that would
  // scatter over many places goes there too rather than hold the UI thread.
  const bool large = (b.folder_model.rows ? b.folder_model.rows->size() : 0) + batch.size() >= kInlineOrderRows;
  std::optional<std::vector<RangeChange>> inserted =
      b.folder_model.append(batch, large ? kMergeRunsAtMost : SIZE_MAX);
  if (!inserted) {
    apply_view(b);
    return;
  }
  for (const RangeChange& r : *inserted) b.selection_model.inserted(r.first, r.count);
  after_order(b);
}

bool take_complete(Browser& b, const std::string& folder, SharedRows complete) {
  b.listing.cache.insert(folder, complete);
  if (b.folder_model.adopt_same_rows(complete)) {
    after_order(b);
    return true;
  }
  b.folder_model.rows = std::move(complete);
  apply_view(b);
  return false;
}

void apply_pending_selection(Browser& b) {
  if (!b.history.pending_reveal || !b.folder_model.visible || b.folder_model.visible->empty() || !b.folder_model.rows) return;
  const auto& visible = *b.folder_model.visible;
  for (std::size_t p = 0; p < visible.size(); ++p) {
    const Row* row = b.visible_row(p);
    if (row == nullptr || row->path() != *b.history.pending_reveal) continue;
    b.selection_model.select_only(visible, p);
    b.layout.list_scroll = p;
    b.update_selection_summary();
    b.history.pending_reveal.reset();
    return;
  }
}

namespace {

struct SizesAnswer {
  Result<store::FolderTotalsReport> report = fail("no answer");
  SharedFolderSizes sizes;
  SharedRows based_on;  // the rows the rewrite started from
  SharedRows rows;      // those rows with the new folder size texts
};

SharedFolderSizes size_map(const store::FolderTotalsReport& answer) {
  auto sizes = std::make_shared<FolderSizeMap>();
  for (const auto& t : answer.children) sizes->insert_or_assign(t.path, FolderTotals{t.bytes, t.files, t.folders});
  return sizes;
}

}  // namespace

// Only folder rows change, as new rows in a new list: the old list may be
// shared with the row cache or a background order.
SharedRows rows_with_sizes(const RowList& old, const FolderSizeMap& sizes, bool exact) {
  std::vector<RowHandle> rows;
  rows.reserve(old.size());
  const std::string prefix = exact ? "" : "约 ";
  for (std::size_t i = 0; i < old.size(); ++i) {
    const RowHandle& h = old.handle(i);
    if (!h->entry.is_dir) {
      rows.push_back(h);
      continue;
    }
    auto changed = std::make_shared<Row>(*h);
    if (auto it = sizes.find(h->path()); it != sizes.end()) {
      const std::uint64_t bytes = it->second.bytes < 0 ? 0 : static_cast<std::uint64_t>(it->second.bytes);
      changed->size = InlineText<15>(prefix + format::human_size(bytes));
    } else {
      changed->size = {};
    }
    rows.push_back(std::move(changed));
  }
  return std::make_shared<const RowList>(RowList::of(std::move(rows)));
}

namespace {
bool exact_of(const store::FolderTotalsReport& answer) { return answer.totals_exact && !answer.pending; }
}  // namespace

void load_folder_sizes(Browser& b) {
  if (!b.database || !b.namespace_id) return;
  std::vector<std::string> paths;
  SharedRows snapshot = b.folder_model.rows ? b.folder_model.rows : std::make_shared<const RowList>();
  for (std::size_t i = 0; i < snapshot->size(); ++i) {
    const Row& r = (*snapshot)[i];
    if (r.entry.is_dir) paths.push_back(r.path());
  }
  const std::uint64_t gen = b.listing.generation;
  const std::uint64_t seq = ++b.folder_model.sizes_requested;
  auto reply = db_jobs::folder_totals_for_paths(*b.database, *b.namespace_id, b.folder, std::move(paths));
  // The rows are rewritten off the UI thread; the UI thread only swaps them
  // in, unless they changed meanwhile.
  auto make = [reply = std::move(reply), snapshot]() mutable -> boost::asio::awaitable<SizesAnswer> {
    SizesAnswer out;
    out.report = co_await reply.result();
    if (!out.report) co_return out;
    out.sizes = size_map(*out.report);
    auto rewrite = runtime::run_blocking([snapshot, sizes = out.sizes, exact = exact_of(*out.report)] {
      return rows_with_sizes(*snapshot, *sizes, exact);
    });
    auto rows = co_await std::move(rewrite);
    if (rows) {
      out.rows = std::move(*rows);
      out.based_on = snapshot;
    }
    co_return out;
  };
  ui::spawn(&b, std::move(make), [gen, seq](Browser& br, std::optional<SizesAnswer> answer) {
    if (br.listing.generation != gen || seq < br.folder_model.sizes_applied) return;
    br.folder_model.sizes_applied = seq;
    ui::update(br, [&](Browser& x) {
      if (!answer || !answer->report) {
        const std::string why = answer ? answer->report.error().full() : std::string(db::kReaderStopped);
        x.status.text = shared_text(std::string(kSizesUnavailable) + why);
        x.notify();
        return;
      }
      apply_folder_sizes(x, *answer->report, x.folder_model.rows == answer->based_on ? answer->rows : nullptr, answer->sizes);
    });
  }).detach();
}

void apply_folder_sizes(Browser& x, const store::FolderTotalsReport& answer, SharedRows rewritten,
                        SharedFolderSizes sizes) {
  x.folder_model.sizes_exact = exact_of(answer);
  x.folder_model.totals_pending = answer.pending;
  x.folder_model.folder_totals = {answer.bytes, answer.files, answer.folders};
  if (!sizes) sizes = size_map(answer);
  x.folder_model.folder_sizes = sizes;
  x.folder_model.rows = rewritten ? std::move(rewritten)
                     : rows_with_sizes(x.folder_model.rows ? *x.folder_model.rows : RowList(), *sizes, x.folder_model.sizes_exact);
  apply_view(x);
  x.notify();
}

runtime::JobReply<void> write_back(std::shared_ptr<objects::FolderFeed> feed) {
  return runtime::run_on_core([feed = std::move(feed)]() -> boost::asio::awaitable<Result<void>> {
    for (;;) {
      auto pulling = feed->next();
      std::optional<objects::FeedItem> item = co_await std::move(pulling);
      if (!item) break;
      auto* written = std::get_if<objects::WrittenBack>(&*item);
      if (written && !written->result) log::warn(kLogTarget, "Listing save failed: {}", written->result.error().full());
    }
    co_return Result<void>();
  });
}

runtime::JobReply<void> lower_indexed_at(objects::Namespace ns) {
  return runtime::run_on_core([ns = std::move(ns)]() -> boost::asio::awaitable<Result<void>> {
    auto marking = objects::mark_stale(ns);
    // Whatever the answer, nobody is told: the next change marks it again.
    auto ignored = co_await std::move(marking);
    (void)ignored;
    co_return Result<void>();
  });
}

void mark_index_stale(Browser& b) {
  if (!b.database || !b.namespace_id) return;
  auto reply = lower_indexed_at(b.objects_namespace());
  (void)reply;
}

}  // namespace orvo::browser::data
