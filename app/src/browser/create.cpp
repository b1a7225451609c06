// Making a browser: its inputs', indexer's and transfer list's
// subscriptions and what each event does, and its answers to its parts
// that reach the load, the operations, the search and the preview.

#include <utility>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/load_task.h"
#include "browser/operations.h"
#include "browser/preview_hooks.h"
#include "browser/search.h"
#include "browser/thumbnails.h"
#include "components/input_style.h"
#include "search/fold.h"

namespace orvo::browser {

// The browser is made first because each callback needs a weak handle to it. The browser holds the
// inputs, the indexer and the transfers as well as the subscriptions, so a strong handle in a
// callback would form a cycle and keep it alive for good.
ui::Handle<Browser> Browser::create(objects::Client storage_operator, SharedText connection_name,
                                    std::string namespace_key) {
  ui::Handle<Browser> b(new Browser(std::move(storage_operator)));
  b->theme = theme::current_theme();
  // The hook runs before the inputs, the indexer and the transfers are made below, so it cannot
  // rely on them.
  if (auto& set_up = preview_hooks().set_up) set_up(*b);
  b->filter_input = text_input::TextInput::create(components::filter_style(b->theme));
  b->filter_input->placeholder = shared_text(kFilterPlaceholder);
  ui::WeakHandle<Browser> weak(b);
  b->keep(b->filter_input->subscribe([weak](const text_input::TextInputEvent& event) {
    weak.update([&](Browser& x) { on_filter_changed(x.folder_model, *x.filter_input, event); });
  }));
  b->search.input = text_input::TextInput::create(components::filter_style(b->theme));
  b->search.input->placeholder = shared_text(kSearchPlaceholder);
  b->keep(b->search.input->subscribe([weak](const text_input::TextInputEvent& event) {
    weak.update([&](Browser& x) { search::on_search_input_event(Searcher(x), event); });
  }));
  b->name_editor.input = text_input::TextInput::create(components::filter_style(b->theme));
  b->keep(b->name_editor.input->subscribe([weak](const text_input::TextInputEvent& event) {
    weak.update([&](Browser& x) {
      // Once a bound window has gone, late edit events are dropped. A browser that was never bound
      // to one still handles them, with a null window.
      if (x.layout.window_bound && !x.layout.window) return;
      operations::on_name_edit_event(operations::NameEditing(x), event, x.layout.window.data());
    });
  }));
  b->indexer = indexing::Indexer::create(b->operator_, namespace_key);
  b->keep(b->indexer->subscribe([weak](const indexing::IndexerEvent& event) {
    weak.update([&](Browser& x) { on_reload_event(x, event); });
  }));
  // The indexer's own changes are passed on, so whoever observes the browser alone is told of them
  // too.
  b->keep(b->indexer->observe([weak] { weak.update([](Browser& x) { x.notify(); }); }));
  b->transfers = std::make_shared<transfers::Transfers>();
  b->moves.file_limit = std::make_shared<runtime::Semaphore>(kFileMovesAtOnce);
  b->keep(b->transfers->subscribe([weak](const transfers::TransferEvent& event) {
    weak.update([&](Browser& x) { on_transfer_event(x, event); });
  }));
  b->keep(b->transfers->observe([weak] { weak.update([](Browser& x) { x.notify(); }); }));
  b->connection_name = std::move(connection_name);
  // Moved only now, since the indexer above is created from the same string.
  b->namespace_key = std::move(namespace_key);
  return b;
}

// Only a text change counts. The filter is stored in lower case, so typing "Report" filters by
// "report", and the reorder then applies it to the rows already loaded.
void on_filter_changed(FolderModel& model, const text_input::TextInput& filter, text_input::TextInputEvent event) {
  if (event != text_input::TextInputEvent::Changed) return;
  model.filter = orvo::search::lowercase(filter.text());
  model.reorder();
}

// Changed totals leave the rows as they are and only ask for sizes again. Any other event drops
// every cached folder, reloads this one and restarts an open search.
void on_reload_event(Browser& b, indexing::IndexerEvent event) {
  if (event == indexing::IndexerEvent::TotalsChanged) {
    b.filler.want_sizes(b);
    return;
  }
  // The cache is cleared before the load, which would otherwise put the outdated rows back on
  // show.
  b.listing.cache.clear();
  b.load_listing();
  if (b.search.mode) search::start_search(Searcher(b));
}

// The first two kinds return early, so the std::get at the end meets only Uploaded; a new kind of
// event needs its own branch before it, or std::get throws.
void on_transfer_event(Browser& b, const transfers::TransferEvent& event) {
  if (const auto* moved = std::get_if<transfers::TransferEvent::Moved>(&event.value)) {
    operations::finish_move(operations::MoveEnd(b), moved->from, moved->to, moved->message);
    return;
  }
  if (const auto* gone = std::get_if<transfers::TransferEvent::Gone>(&event.value)) {
    // The folder leaves the cache even when it is not shown, so a later visit does not start from
    // the old rows.
    b.listing.cache.remove(gone->folder);
    if (gone->folder == b.folder) b.load_listing();
    return;
  }
  // The uploads wrote their index rows themselves.
  const auto& uploaded = std::get<transfers::TransferEvent::Uploaded>(event.value);
  b.listing.cache.remove(uploaded.folder);
  // An upload below the shown folder reloads it too: with "a/" shown, "a/b/" matches and "c/" only
  // asks for sizes. An empty shown folder is a prefix of every path, so there each upload reloads.
  if (uploaded.folder.starts_with(b.folder)) {
    b.load_listing();
  } else {
    b.filler.want_sizes(b);
  }
}

Browser::~Browser() = default;

void Browser::load_listing() { data::load_listing(*this); }

void Browser::open_entry(const Entry& entry) {
  // Without a hook, opening an entry does nothing.
  if (auto& activate = preview_hooks().activate_entry) activate(*this, entry);
}

std::vector<thumbnails::TileRequest> Browser::request_tiles(std::size_t first_row, std::size_t end_row,
                                                            std::size_t columns, bool start) {
  return request_thumbnails(*this, first_row, end_row, columns, start);
}

void Browser::load_tile(thumbnails::TileRequest tile) {
  // The load gets a weak handle and does not keep the browser alive. shared_from_this needs a
  // browser owned by a shared pointer, as create makes it.
  load_thumbnails(ui::WeakHandle<Browser>(shared_from_this()), tile.position, std::move(tile.entry),
                  std::move(tile.key), objects_namespace());
}

void Browser::forget_tile(const std::string& key) { thumbnails.thumbnail_pending.erase(key); }

void Browser::load_sizes() { data::load_folder_sizes(*this); }

}  // namespace orvo::browser
