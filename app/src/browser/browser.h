#pragma once
// The browser of one open connection, as a model: the folder shown, its
// rows and their visible order, the row cache, the selection state, the
// folder sizes and the status line. It draws nothing; the views observe it
// (notify) and its events (BrowserEvent). Its parts reach it as their host
// (browser/host.h, browser/background_fill.h) and the folder model's
// follower, never as a whole.
//
// The creator must hold it through a ui::Handle and, after construction,
// copy the profile's shared-thumbnail flag into it and start the first load
// (data::load_listing). Work elsewhere reaches it only through weak handles
// or the QPointer of its UI tasks, and changes it only while the generation
// counter it was started under is unchanged: a dropped browser, or a newer
// request, ends older work without effect.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "browser/background_fill.h"
#include "browser/event.h"
#include "browser/folder_model.h"
#include "browser/history.h"
#include "browser/host.h"
#include "browser/layout_state.h"
#include "browser/model.h"
#include "browser/moves.h"
#include "browser/name_editor.h"
#include "browser/panels.h"
#include "browser/search_state.h"
#include "browser/selection.h"
#include "browser/status.h"
#include "preview_model/state.h"
#include "thumbnails/state.h"
#include "changes/followed_browser.h"
#include "db/database.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "indexing/indexer.h"
#include "objects/connect.h"
#include "objects/namespace.h"
#include "runtime/semaphore.h"
#include "text_input/text_input.h"
#include "theme/theme.h"
#include "transfers/transfers.h"

namespace orvo::browser {

inline constexpr std::string_view kFilterPlaceholder = "筛选";

// The browser as the change feed sees it: its namespace's id, the folder
// shown, the row cache and the host that loads the folder again.
class FollowedBrowserOf : public changes::FollowedBrowser {
 public:
  FollowedBrowserOf(const std::optional<std::int64_t>& namespace_id, const std::string& folder, Listing& listing,
                    BrowserHost& host)
      : namespace_id_(namespace_id), folder_(folder), listing_(listing), host_(host) {}
  std::optional<std::int64_t> namespace_id() const override;
  std::string current_folder() const override;
  void forget_cached_folder(const std::string& folder) override;
  void reload_listing() override;

 private:
  const std::optional<std::int64_t>& namespace_id_;
  const std::string& folder_;
  Listing& listing_;
  BrowserHost& host_;
};

class Browser : public QObject,
                public ui::Entity,
                public ui::EventEmitter<BrowserEvent>,
                public BrowserHost,
                public FillHost,
                public OrderFollower,
                public std::enable_shared_from_this<Browser> {
  Q_OBJECT

 public:
  // Builds every field with its first value and the filter box's
  // subscription. Waits for nothing and cannot fail; starts no listing.
  static ui::Handle<Browser> create(objects::Client storage_operator, SharedText connection_name,
                                    std::string namespace_key);
  ~Browser() override;

  // Connection.
  SharedText connection_name;
  std::string namespace_key;
  objects::Client operator_;
  std::optional<std::int64_t> namespace_id;
  std::optional<db::Database> database;  // set together with namespace_id
  // The door to the bucket for every job of this browser: its client, its
  // namespace and, once attached, the database.
  objects::Namespace objects_namespace() const;

  // Location, history and the listing's load (browser/history.h).
  std::string folder;  // "" or ends in "/"
  History history;
  Listing listing;

  // The four parts: the rows and their order (browser/folder_model.h), the
  // selection (browser/selection.h), which follows the order, and what
  // fills the tiles and the folder sizes in (browser/background_fill.h);
  // the controller (browser/controller.h) keeps no state of its own.
  FolderModel folder_model;
  SelectionModel selection_model;
  Filler filler;
  // The tiles of the tile layout and their loads, and whether the shared
  // cache serves them (thumbnail/state.h).
  thumbnails::ThumbnailState thumbnails;

  Status status;              // browser/status.h
  SearchState search;         // browser/search_state.h
  ViewLayout layout;          // browser/layout_state.h
  NameEditor name_editor;     // browser/name_editor.h
  PropertiesPanel properties_panel;  // browser/panels.h
  std::optional<ContextMenu> context_menu;
  // The preview pane's record (the pane, app/src/preview, sits above the
  // browser: browser/preview_hooks.h); shown while layout.inspector_open.
  preview_model::PreviewState preview;

  // Uploads, downloads and folder moves, shown in the transfer panel while
  // layout.transfers_open; file moves and the refresh after moves
  // (browser/moves.h).
  ui::Handle<transfers::Transfers> transfers;
  Moves moves;

  // The connection's background indexer, for the browser's life.
  ui::Handle<indexing::Indexer> indexer;

  theme::Theme theme;
  std::shared_ptr<text_input::TextInput> filter_input;

  // Keeps `subscription` for the browser's life.
  void keep(ui::Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }
  // Shows `message` in the status line and as a notice, which goes three
  // seconds after the newest message; the status line keeps the text.
  void set_status(SharedText message, StatusKind kind) override;
  // Rebuilds selection_entries from the selected visible rows and bumps
  // selection_revision; does not redraw.
  void update_selection_summary();
  // Copies of the entries of the rows both selected and visible, in
  // visible order.
  std::vector<Entry> selected_entries() const;
  // Queues `event` for the workspace; it arrives after this update ends.
  void emit_event(BrowserEvent event) override { emit(std::move(event)); }
  // The rest of what the parts ask (browser/host.h).
  void redraw() override { notify(); }
  void set_status_line(SharedText text) override { status.text = std::move(text); }
  void load_listing() override;
  void close_overlays() override;
  void open_entry(const Entry& entry) override;
  // What the filler asks (browser/background_fill.h).
  std::vector<thumbnails::TileRequest> request_tiles(std::size_t first_row, std::size_t end_row, std::size_t columns,
                                                     bool start) override;
  void load_tile(thumbnails::TileRequest tile) override;
  void forget_tile(const std::string& key) override;
  void load_sizes() override;
  // Each new order: the selection moves with it, its summary is rebuilt, a
  // waiting reveal is tried, and the views redraw.
  void order_changed(const OrderChange& change) override;
  // Work whose end must still reach this browser, so that the workspace
  // keeps it open. The browser's own listing and search may simply stop;
  // transfers, moves and unsaved preview edits say so here.
  bool busy() const;
  // What the change feed reads and changes of this browser.
  changes::FollowedBrowser* followed() { return &followed_; }
  // The row at visible position `p`, or null past the end (`visible` may
  // briefly name rows of a longer, earlier list).
  const Row* visible_row(std::size_t p) const;

 private:
  explicit Browser(objects::Client storage_operator);
  FollowedBrowserOf followed_{namespace_id, folder, listing, *this};
  std::vector<ui::Subscription> subscriptions_;
};

// The filter box's events: a change stores the text lower-cased and
// recomputes the order; a submit or a cancel changes nothing.
void on_filter_changed(FolderModel& model, const text_input::TextInput& filter, text_input::TextInputEvent event);

// The indexer's events: new totals reload the folder sizes; a changed index
// empties the row cache, reloads the folder and, in search mode, searches
// again.
void on_reload_event(Browser& browser, indexing::IndexerEvent event);

// The transfer list's events: a folder move ends in operations::finish_move;
// finished uploads go into the index, leave the row cache and reload the
// listing when their folder is the shown one or below it, else the sizes.
void on_transfer_event(Browser& browser, const transfers::TransferEvent& event);

}  // namespace orvo::browser
