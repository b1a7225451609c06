/*
 * Fills the browser with a folder's rows and folder sizes, and drops cached state once the
 * contents have changed. A load shows cached rows at once and starts a LoadTask under a new
 * generation; sizes come from the database and are worked into a copy of the rows off the UI
 * thread. Late answers are held off by the listing generation and by the sequence numbers of the
 * size requests. Row lists are shared and const, replaced rather than edited, so comparing
 * pointers tells whether they changed.
 */
#include "browser/data.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "format/format.h"
#include "objects/upkeep.h"
#include "store/listing_jobs.h"

namespace orvo::browser::data {

void load_listing(Browser& b) {
  // The new number makes size answers requested under the previous load stale.
  const std::uint64_t gen = ++b.listing.generation;
  b.listing.loading = true;
  b.listing.cached_at.reset();
  // A hit only fills the view for the wait: the task below is started either way.
  if (auto hit = b.listing.cache.get(b.folder)) {
    b.folder_model.rows = std::move(*hit);
  } else {
    // An empty list rather than null, so code that dereferences the rows keeps working during the
    // load.
    b.folder_model.rows = std::make_shared<const RowList>();
  }
  // The selection refers to rows by index, and those indexes meant the old list.
  b.selection_model.clear();
  b.folder_model.folder_sizes = std::make_shared<const FolderSizeMap>();
  b.folder_model.folder_totals = {};
  b.folder_model.sizes_exact = false;
  apply_view(data::ListedRows(b));
  // The old task goes first: its steps are cancelled and its listing stops.
  b.listing.task.reset();
  LoadParts parts{b, b.folder_model, b.listing, b.filler, b, b};
  b.listing.task = std::make_unique<LoadTask>(parts, b.objects_namespace(), b.folder,
                                              b.database && b.namespace_id, gen);
  b.listing.task->start();
  b.notify();
}

ListedRows::ListedRows(Browser& browser) : folder_model(browser.folder_model), listing(browser.listing) {}

void apply_view(ListedRows rows) { rows.folder_model.reorder(); }

void add_batch(ListedRows rows, const std::vector<RowHandle>& batch) { rows.folder_model.add_batch(batch); }

bool take_complete(ListedRows rows, const std::string& folder, SharedRows complete) {
  // The cache takes its share first, because the move on the next line gives the pointer away.
  rows.listing.cache.insert(folder, complete);
  return rows.folder_model.take_complete(std::move(complete));
}

namespace {

struct SizesAnswer {
  // Starts as a failure, so an answer that was never filled in cannot pass for a report of zero
  // bytes.
  Result<store::FolderTotalsReport> report = fail("no answer");
  SharedFolderSizes sizes;
  SharedRows based_on;  // the rows the rewrite started from
  SharedRows rows;      // those rows with the new folder size texts
};

SharedFolderSizes size_map(const store::FolderTotalsReport& answer) {
  auto sizes = std::make_shared<FolderSizeMap>();
  // If a path comes twice, the later totals win.
  for (const auto& t : answer.children) sizes->insert_or_assign(t.path, FolderTotals{t.bytes, t.files, t.folders});
  return sizes;
}

}  // namespace

namespace {
// Totals marked exact still count as inexact while the report is pending.
bool exact_of(const store::FolderTotalsReport& answer) { return answer.totals_exact && !answer.pending; }
}  // namespace

// Without a database and a namespace id there is nothing to ask, and the sizes stay as they are.
void load_folder_sizes(Browser& b) {
  if (!b.database || !b.namespace_id) return;
  std::vector<std::string> paths;
  // The snapshot keeps this list alive for the worker, even if a new load replaces the model's
  // rows meanwhile.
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
    // If the rewrite fails, both row pointers stay null while the size map still reaches the UI.
    if (rows) {
      out.rows = std::move(*rows);
      out.based_on = snapshot;
    }
    co_return out;
  };
  ui::spawn(&b, std::move(make), [gen, seq](Browser& br, std::optional<SizesAnswer> answer) {
    // Answers may overtake each other: if request 2 is applied first, request 1 is dropped because
    // 1 < 2. In the usual order both are applied, the second replacing the first.
    if (br.listing.generation != gen || seq < br.folder_model.sizes_applied) return;
    br.folder_model.sizes_applied = seq;
    ui::update(br, [&](Browser& x) {
      if (!answer || !answer->report) {
        const std::string why = answer ? answer->report.error().full() : std::string(db::kReaderStopped);
        x.status.text = shared_text(std::string(kSizesUnavailable) + why);
        x.notify();
        return;
      }
      // Rewritten rows are passed on only if the model still holds the very list they were made
      // from. If a batch replaced it meanwhile, swapping them in would lose rows, so only the
      // totals and the map are applied.
      apply_folder_sizes(x, *answer->report, x.folder_model.rows == answer->based_on ? answer->rows : nullptr, answer->sizes);
    });
  }).detach();
}

void apply_folder_sizes(Browser& x, const store::FolderTotalsReport& answer, SharedRows rewritten,
                        SharedFolderSizes sizes) {
  // A caller without a prepared map may pass null, and the map is then built here from the answer.
  x.folder_model.apply_sizes({answer.bytes, answer.files, answer.folders}, exact_of(answer), answer.pending,
                             sizes ? std::move(sizes) : size_map(answer), std::move(rewritten));
  x.notify();
}

runtime::JobReply<void> lower_indexed_at(objects::Namespace ns) {
  return runtime::run_on_core([ns = std::move(ns)]() -> boost::asio::awaitable<Result<void>> {
    auto marking = objects::mark_stale(ns);
    // Whatever the answer, nobody is told: the next change marks it again.
    auto ignored = co_await std::move(marking);
    (void)ignored;
    // Reports success even when the marking failed.
    co_return Result<void>();
  });
}

IndexedNamespace::IndexedNamespace(const Browser& browser) {
  // Otherwise ns stays unset, which turns mark_index_stale into a no-op.
  if (browser.database && browser.namespace_id) ns = browser.objects_namespace();
}

IndexedNamespace::IndexedNamespace(const Work& work) {
  if (work.indexed()) ns = work.ns;
}

void mark_index_stale(const IndexedNamespace& index) {
  if (!index.ns) return;
  auto reply = lower_indexed_at(*index.ns);
  (void)reply;
}

Reload::Reload(Browser& browser) : listing(browser.listing), index(browser), host(browser) {}

void reload_changed(Reload& reload) {
  // Cleared before the reload, which would otherwise show the old rows from the cache first.
  reload.listing.cache.clear();
  mark_index_stale(reload.index);
  reload.host.load_listing();
}

}  // namespace orvo::browser::data
