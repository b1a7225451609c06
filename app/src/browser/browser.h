#pragma once
// The browser of one open connection, as a model: the folder shown, its
// rows and their visible order, the row cache, the selection state, the
// folder sizes and the status line. It draws nothing; the views observe it
// (notify) and its events (BrowserEvent).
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

#include "browser/event.h"
#include "browser/filler.h"
#include "browser/folder_model.h"
#include "browser/model.h"
#include "preview/state.h"
#include "browser/row_cache.h"
#include "browser/selection.h"
#include "thumbnail/state.h"
#include "browser/view/labels.h"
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

inline constexpr std::string_view kReady = "就绪";
inline constexpr std::string_view kReadFailed = "读取失败：";
inline constexpr std::string_view kSizesUnavailable = "目录大小不可用：";
inline constexpr std::string_view kIndexUnavailable = "索引不可用：";
inline constexpr std::string_view kFilterPlaceholder = "筛选";
// Below this many rows the visible order is computed on the UI thread.
inline constexpr std::size_t kInlineOrderRows = 20'000;
// How long a notice stays after the newest message.
inline constexpr std::chrono::milliseconds kNoticeTime{3000};

enum class StatusKind : std::uint8_t { Info = 0, Warning = 1, Error = 2 };
enum class ViewMode : std::uint8_t { List = 0, Tiles = 1 };
// Which of the browser's own inputs should hold the keyboard focus; the
// view moves the window's focus there when it draws.
enum class FocusTarget : std::uint8_t { List = 0, Filter = 1, Search = 2, NameEditor = 3 };

// What the inline name editor applies to: an entry to rename, or the folder
// (a prefix) in which a folder is created.
struct NameEdit {
  struct Rename {
    Entry entry;
  };
  struct NewFolder {
    std::string prefix;
  };
  std::variant<Rename, NewFolder> target;
};

// The entry the open properties panel shows.
struct PropertiesView {
  std::string path;
  bool is_dir = false;
};

// What a context menu was opened on; the rows follow from it (menus.h).
// The numbers are the bindings' kind numbers: 1 reads as 0, 4 and above as 3.
enum class MenuKind : std::uint8_t { Entries = 0, FolderPath = 2, Background = 3 };

// An open context menu: its rows top to bottom, the entries frozen when it
// opened, and its top-left corner in window coordinates.
struct ContextMenu {
  std::vector<std::string_view> labels;
  std::vector<std::string_view> hints;  // the key beside each label; empty for none
  std::vector<Entry> entries;
  float x = 0;
  float y = 0;
};

// File moves of one browser that run at once; the others wait in order.
inline constexpr std::size_t kFileMovesAtOnce = 6;

inline constexpr std::string_view kSearchPlaceholder = "搜索桶内文件名";

namespace data {
class LoadTask;
}
class Browser;

// The browser as the change feed sees it (its field names are taken).
class FollowedBrowserOf : public changes::FollowedBrowser {
 public:
  explicit FollowedBrowserOf(Browser& browser) : browser_(browser) {}
  std::optional<std::int64_t> namespace_id() const override;
  std::string current_folder() const override;
  void forget_cached_folder(const std::string& folder) override;
  void reload_listing() override;

 private:
  Browser& browser_;
};

class Browser : public QObject,
                public ui::Entity,
                public ui::EventEmitter<BrowserEvent>,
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
  bool shared_thumbnails = false;
  // Tiles of the tile layout and their loads (thumbnail/load.h).
  thumbnail::ThumbnailState thumbnails;
  // What fills the tiles and the folder sizes in (browser/filler.h).
  Filler filler;

  // Location and history.
  std::string folder;  // "" or ends in "/"
  std::vector<std::string> back_stack;
  std::vector<std::string> forward_stack;
  std::optional<std::string> pending_reveal;

  // Listing: the load under way and its state; the rows, their order and
  // the folder sizes are the folder model's (browser/folder_model.h).
  RowCache row_cache;
  std::uint64_t load_generation = 0;
  std::unique_ptr<data::LoadTask> load_task;
  bool loading = false;
  std::optional<std::int64_t> cached_at;
  FolderModel folder_model;
  // Its rows, order and filter under their old names, which the preview,
  // the thumbnails and the tests still use.
  SharedRows& rows = folder_model.rows;
  SharedVisible& visible = folder_model.visible;
  std::string& filter = folder_model.filter;
  ViewMode view_mode = ViewMode::List;

  // Selection (browser/selection.h).
  SelectionModel selection_model;
  // The selected rows and the cursor under their old names, which the
  // preview, the thumbnails and the tests still use.
  std::unordered_set<std::uint32_t>& selection = selection_model.rows;
  std::optional<std::size_t>& cursor = selection_model.cursor;
  std::uint64_t previewed_revision = 0;

  // Status.
  SharedText status_text;
  std::optional<std::pair<StatusKind, SharedText>> status_notice;
  std::uint64_t status_generation = 0;
  ui::TimerHandle status_clear_timer;

  // Search mode and runs (search.h).
  bool search_mode = false;
  bool search_in_folder = false;  // false: the whole bucket
  bool searching = false;
  std::uint64_t search_generation = 0;
  std::string search_query;
  SharedRows search_results;  // best first
  std::uint64_t search_match_count = 0;
  std::optional<std::size_t> search_cursor;
  std::shared_ptr<text_input::TextInput> search_input;
  ui::TimerHandle search_debounce;

  // Requests for the views: the list item or search result to bring into
  // view (the view takes and clears them), and the focus wanted.
  std::optional<std::size_t> list_scroll;
  std::optional<std::size_t> search_scroll;
  FocusTarget focus = FocusTarget::List;

  // The inline name editor and the properties panel (operations.h, menus.h).
  std::optional<NameEdit> name_edit;
  std::shared_ptr<text_input::TextInput> name_input;
  SharedText name_error;  // null: nothing wrong with the name
  bool name_checking = false;
  std::uint64_t name_check_generation = 0;
  std::optional<PropertiesView> properties;
  SharedText properties_text;  // null while the panel is closed
  std::uint64_t properties_generation = 0;
  std::optional<ContextMenu> context_menu;

  // Uploads, downloads and folder moves, shown in the transfer panel while
  // transfers_open (below); file moves run beside it, kFileMovesAtOnce at a time.
  ui::Handle<transfers::Transfers> transfers;
  std::shared_ptr<runtime::Semaphore> file_move_limit;
  std::size_t file_moves_in_flight = 0;
  // Ended moves whose index rows and parent folders wait for the browser's
  // one refresh run; moves that end while it runs go into the next one.
  // A folder move's hold on the index (objects/index_hold.h): its id, set by
  // the move's job before the move's first change, 0 when none was taken.
  using HoldSlot = std::shared_ptr<std::atomic<std::int64_t>>;
  struct EndedMove {
    std::string from;
    std::string to;
    bool succeeded = false;
    HoldSlot hold;  // released by the refresh once the index rows moved
  };
  std::vector<EndedMove> moves_to_refresh;
  // Folder moves under way, each with its hold.
  struct RunningMove {
    std::string from;
    std::string to;
    HoldSlot hold;
  };
  std::vector<RunningMove> folder_moves;
  bool move_refresh_running = false;

  // The connection's background indexer, for the browser's life.
  ui::Handle<indexing::Indexer> indexer;

  // The window the name editor was last opened in (begin_rename): its
  // events are then handled, and prompts opened, only while it exists.
  QPointer<QWidget> window;
  bool window_bound = false;

  // The view's layout (browser/view): panes shown, the width the workspace
  // gives, the scale, the list font, the name caches and type-ahead.
  bool inspector_open = false;
  bool transfers_open = false;
  float view_width = 800;
  float toolbar_inset = 0;
  float ui_scale = 1;
  QString text_font = QStringLiteral("WenQuanYi Micro Hei");
  view::FittedNames fitted_names;
  view::TileLabels tile_layout;
  std::string type_ahead;
  std::optional<std::chrono::steady_clock::time_point> type_ahead_at;

  // The preview pane (app/src/preview); shown while inspector_open.
  preview::PreviewState preview;

  theme::Theme theme;
  std::shared_ptr<text_input::TextInput> filter_input;
  std::vector<ui::Subscription> subscriptions;

  // Shows `message` in the status line and as a notice, which goes three
  // seconds after the newest message; the status line keeps the text.
  void set_status(SharedText message, StatusKind kind);
  // Rebuilds selection_entries from the selected visible rows and bumps
  // selection_revision; does not redraw.
  void update_selection_summary();
  // Copies of the entries of the rows both selected and visible, in
  // visible order.
  std::vector<Entry> selected_entries() const;
  // Queues `event` for the workspace; it arrives after this update ends.
  void emit_event(BrowserEvent event) { emit(std::move(event)); }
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
  FollowedBrowserOf followed_{*this};
};

// The filter box's events: a change stores the text lower-cased and
// recomputes the order; a submit or a cancel changes nothing.
void on_filter_changed(Browser& browser, text_input::TextInputEvent event);

// The indexer's events: new totals reload the folder sizes; a changed index
// empties the row cache, reloads the folder and, in search mode, searches
// again.
void on_reload_event(Browser& browser, indexing::IndexerEvent event);

// The transfer list's events: a folder move ends in operations::finish_move;
// finished uploads go into the index, leave the row cache and reload the
// listing when their folder is the shown one or below it, else the sizes.
void on_transfer_event(Browser& browser, const transfers::TransferEvent& event);

SharedText shared_text(std::string_view text);

}  // namespace orvo::browser
