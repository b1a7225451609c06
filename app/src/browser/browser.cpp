#include "browser/browser.h"

#include <utility>

#include "browser/data.h"
#include "browser/load_task.h"
#include "browser/operations.h"
#include "browser/preview_hooks.h"
#include "browser/search.h"
#include "search/fold.h"
#include "components/input_style.h"

namespace orvo::browser {

SharedText shared_text(std::string_view text) { return std::make_shared<const std::string>(text); }

Browser::Browser(objects::Client storage_operator)
    : operator_(std::move(storage_operator)),
      status{shared_text(kReady)} {
  search.results = std::make_shared<const RowList>();
}

Browser::~Browser() = default;

objects::Namespace Browser::objects_namespace() const {
  // The desktop journals only its trash restores (the objects layer does
  // those anyway); an index failure is its change's error, shown as such.
  return objects::Namespace{operator_, namespace_key, {}, database, objects::kCopiesInFlight,
                            /*journal=*/false, /*index_failure_fails=*/true};
}

ui::Handle<Browser> Browser::create(objects::Client storage_operator, SharedText connection_name,
                                    std::string namespace_key) {
  ui::Handle<Browser> b(new Browser(std::move(storage_operator)));
  b->theme = theme::current_theme();
  if (auto& set_up = preview_hooks().set_up) set_up(*b);
  b->filter_input = text_input::TextInput::create(components::filter_style(b->theme));
  b->filter_input->placeholder = shared_text(kFilterPlaceholder);
  ui::WeakHandle<Browser> weak(b);
  b->keep(b->filter_input->subscribe([weak](const text_input::TextInputEvent& event) {
    weak.update([&](Browser& x) { on_filter_changed(x, event); });
  }));
  b->search.input = text_input::TextInput::create(components::filter_style(b->theme));
  b->search.input->placeholder = shared_text(kSearchPlaceholder);
  b->keep(b->search.input->subscribe([weak](const text_input::TextInputEvent& event) {
    weak.update([&](Browser& x) { search::on_search_input_event(x, event); });
  }));
  b->name_editor.input = text_input::TextInput::create(components::filter_style(b->theme));
  b->keep(b->name_editor.input->subscribe([weak](const text_input::TextInputEvent& event) {
    weak.update([&](Browser& x) {
      if (x.layout.window_bound && !x.layout.window) return;
      operations::on_name_edit_event(x, event, x.layout.window.data());
    });
  }));
  b->indexer = indexing::Indexer::create(b->operator_, namespace_key);
  b->keep(b->indexer->subscribe([weak](const indexing::IndexerEvent& event) {
    weak.update([&](Browser& x) { on_reload_event(x, event); });
  }));
  b->keep(b->indexer->observe([weak] { weak.update([](Browser& x) { x.notify(); }); }));
  b->transfers = std::make_shared<transfers::Transfers>();
  b->moves.file_limit = std::make_shared<runtime::Semaphore>(kFileMovesAtOnce);
  b->keep(b->transfers->subscribe([weak](const transfers::TransferEvent& event) {
    weak.update([&](Browser& x) { on_transfer_event(x, event); });
  }));
  b->keep(b->transfers->observe([weak] { weak.update([](Browser& x) { x.notify(); }); }));
  b->connection_name = std::move(connection_name);
  b->namespace_key = std::move(namespace_key);
  return b;
}

void on_filter_changed(Browser& b, text_input::TextInputEvent event) {
  if (event != text_input::TextInputEvent::Changed) return;
  b.folder_model.filter = orvo::search::lowercase(b.filter_input->text());
  data::apply_view(b);
}

void on_reload_event(Browser& b, indexing::IndexerEvent event) {
  if (event == indexing::IndexerEvent::TotalsChanged) {
    b.filler.want_sizes(b);
    return;
  }
  b.listing.cache.clear();
  data::load_listing(b);
  if (b.search.mode) search::start_search(b);
}

void on_transfer_event(Browser& b, const transfers::TransferEvent& event) {
  if (const auto* moved = std::get_if<transfers::TransferEvent::Moved>(&event.value)) {
    operations::finish_move(b, moved->from, moved->to, moved->message);
    return;
  }
  if (const auto* gone = std::get_if<transfers::TransferEvent::Gone>(&event.value)) {
    b.listing.cache.remove(gone->folder);
    if (gone->folder == b.folder) data::load_listing(b);
    return;
  }
  // The uploads wrote their index rows themselves.
  const auto& uploaded = std::get<transfers::TransferEvent::Uploaded>(event.value);
  b.listing.cache.remove(uploaded.folder);
  if (uploaded.folder.starts_with(b.folder)) {
    data::load_listing(b);
  } else {
    b.filler.want_sizes(b);
  }
}

bool Browser::busy() const {
  if (moves.files_in_flight > 0) return true;
  if (preview_model::has_unsaved_edits(preview)) return true;
  if (!transfers) return false;
  // A row counts until the refresh task has handed on its end.
  for (const auto& job : transfers->jobs()) {
    if (!job.handled) return true;
  }
  return false;
}

const Row* Browser::visible_row(std::size_t p) const { return folder_model.visible_row(p); }

std::vector<Entry> Browser::selected_entries() const {
  const auto& rows = folder_model.rows;
  const auto& visible = folder_model.visible;
  if (!rows || !visible) return {};
  return selection_model.selected_entries(*rows, *visible);
}

void Browser::update_selection_summary() {
  const auto& m = folder_model;
  selection_model.update_summary(m.rows ? *m.rows : RowList(), m.visible ? *m.visible : VisibleList());
}

void Browser::set_status(SharedText message, StatusKind kind) {
  status.text = message;
  status.notice = std::make_pair(kind, std::move(message));
  const std::uint64_t g = ++status.generation;
  ui::WeakHandle<Browser> weak(shared_from_this());
  // A newer message replaces this timer; the generation decides anyway.
  status.clear_timer = ui::timers().start(kNoticeTime, [weak, g] {
    weak.update([g](Browser& b) {
      if (b.status.generation != g) return;
      b.status.notice.reset();
      b.notify();
    });
    return false;
  });
  notify();
}

std::optional<std::int64_t> FollowedBrowserOf::namespace_id() const { return browser_.namespace_id; }
std::string FollowedBrowserOf::current_folder() const { return browser_.folder; }
void FollowedBrowserOf::forget_cached_folder(const std::string& folder) { browser_.listing.cache.remove(folder); }
void FollowedBrowserOf::reload_listing() { data::load_listing(browser_); }

}  // namespace orvo::browser
