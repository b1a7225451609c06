#pragma once
// The main window's root model: the shell state, the saved profiles and
// favourites, the sidebar's filter, the status line and the flags that gate
// commands while work is under way. Construction never waits: every field
// starts empty, the persistence writer and the start-up load are started,
// and the load fills the fields later on the UI thread in one step.
//
// Background work reaches the workspace only through weak handles (or the
// QPointer that ui::await_reply keeps), so none of it keeps it alive; a
// workspace dropped during its load is never touched by it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "error/error.h"
#include "favorites/favorites.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "workspace_model/popup.h"
#include "persistence/writer.h"
#include "runtime/oneshot.h"
#include "profiles/profile.h"
#include "state/order.h"
#include "state/state.h"
#include "stats/records.h"
#include "text_input/text_input.h"
#include "theme/theme.h"
#include "jobs/load_job.h"
#include "workspace_model/neighbours.h"

namespace orvo::connection {
class ConnectionForm;
}
namespace orvo::changes {
class ChangeFeed;
}
namespace orvo::dashboard {
struct DashboardModel;
}
namespace orvo::migration {
class MigrationPage;
}

namespace orvo::workspace_model {

inline constexpr std::string_view kFilterPlaceholder = "全部连接";
inline constexpr std::string_view kReady = "就绪";
inline constexpr std::string_view kReadFailed = "读取设置失败：";
inline constexpr std::string_view kSaveFailed = "保存设置失败：";
inline constexpr std::string_view kProductName = "Orvo";

// Sidebar widths before the zoom, and how long a toggle animates.
inline constexpr float kSidebarExpanded = 270.0f;
inline constexpr float kSidebarCollapsed = 44.0f;
inline constexpr std::chrono::milliseconds kSidebarAnimation{200};

// A running or finished sidebar width animation; once the time is up its
// `to` is the width.
struct SidebarAnimation {
  std::chrono::nanoseconds start{};  // on ui::clock()
  float from = 0;
  float to = 0;
};

// At most this many browsers stay open, unless the older ones are busy.
inline constexpr std::size_t kMaxOpenBrowsers = 4;
inline constexpr std::string_view kConnected = "已连接";
inline constexpr std::string_view kConnectFailed = "连接失败：";

// The sidebar's filter and its width animation.
struct SidebarModel {
  std::shared_ptr<text_input::TextInput> filter_input;
  std::string filter_text;
  ui::Subscription filter_subscription;
  // The filter field, once the sidebar draws it.
  QPointer<QWidget> filter_widget;
  std::optional<SidebarAnimation> animation;
};

// Connections on their way to a browser: the one being connected, its
// task, the failures of the last attempts and the paths to show once open.
struct OpeningModel {
  std::optional<std::uint64_t> connecting;
  ui::UiTask connect_task;
  std::unordered_map<std::uint64_t, std::string> connect_errors;
  std::unordered_map<std::uint64_t, std::string> pending_paths;
};

// The windows the workspace reaches.
struct WindowHandles {
  // The widget that declares "Workspace" and takes the focus back.
  QPointer<QWidget> focus_handle;
  QPointer<QWidget> settings_window;
  QPointer<QWidget> main_window;
};

// An open connection's browser, most recently selected last.
struct OpenBrowser {
  std::uint64_t id = 0;
  std::shared_ptr<BrowserPane> browser;
};

class Workspace : public QObject, public ui::Entity, public std::enable_shared_from_this<Workspace> {
  Q_OBJECT

 public:
  // Builds the workspace, starts the writer and the start-up load.
  static ui::Handle<Workspace> create();
  ~Workspace() override;

  state::State state;
  profiles::ProfileList profiles;
  favorites::FavoriteList favorites;
  SidebarModel sidebar;
  state::UsageMap usage;
  ui::Handle<connection::ConnectionForm> dialog;  // the open connection dialog's model
  std::shared_ptr<const std::string> status;
  persistence::SaveSender persist;
  std::optional<std::uint64_t> selection;  // none: the dashboard is shown
  OpeningModel opening;
  theme::Theme theme;
  float content_width = 910.0f;  // the 1180 px window minus the 270 px sidebar
  float zoom = 1.0f;
  bool saving = false;
  bool loading = true;
  bool has_migrations = false;
  bool show_migrations = false;
  std::vector<OpenBrowser> browsers;
  std::unordered_map<std::uint64_t, ui::Subscription> browser_subscriptions;
  // Keeps the journal's rows flowing into the name indexes and browsers.
  std::unique_ptr<changes::ChangeFeed> change_feed;
  std::optional<workspace_model::Popup> popup;
  // Made with the workspace (workspace_model/dashboard_model.h).
  std::shared_ptr<dashboard::DashboardModel> dashboard;
  // The migration page with the wizard's fields; made by the migration
  // module (migration::page).
  std::shared_ptr<migration::MigrationPage> migration;
  WindowHandles windows;

  void set_status(std::string text);

  // Opens or shows the connection at position `i` of `profiles`. Nothing
  // while the load or a profile save is under way.
  void select_connection(std::size_t i, QWidget* window);
  // The next or previous connection of the list the sidebar shows, clamped
  // at both ends; the first one when none of them is selected.
  void select_adjacent(bool forward, QWidget* window);
  void toggle_sidebar(QWidget* window);
  // Persists the shell state in the background; a failure becomes the status.
  void save_state();
  // Opens connection `i` and shows `path` in it, now or once it connected.
  void open_connection_path(std::size_t i, std::string path, QWidget* window);
  // The one way a browser leaves `browsers`: every entry for `id` goes, with
  // its event subscription.
  void drop_browser(std::uint64_t id);
  // Adds the new browser of connection `id` as the most recently selected,
  // replacing one it had, with what the workspace holds on it; then makes
  // room (trim_browsers).
  void add_browser(std::uint64_t id, std::shared_ptr<BrowserPane> browser, ui::Subscription held);
  // Drops the least recently selected idle browsers while more than four
  // are open; busy ones stay, and the list stays longer until they are idle
  // at a later selection. Never the most recently selected one.
  void trim_browsers();
  // Takes the settings window out of the workspace and closes it.
  void close_settings_window();
  // Gives the keyboard focus back to the workspace.
  void focus_workspace();

  // Applies the start-up load's outcome (nullopt: the job never answered).
  void finish_load(std::optional<Result<jobs::WorkspaceLoad>> outcome);

 private:
  Workspace();
};

// The change feed's list of the workspace's open browsers.
changes::BrowserList followed_browsers(ui::WeakHandle<Workspace> workspace);

// The dashboard in the content column: no selection, no migration page,
// the window titled with the product alone.
void show_dashboard(Workspace& workspace, QWidget* window);

// The clock of every "… 分钟前" the status bar and the dashboard show: `now`
// (Unix seconds) down to its minute, so texts shown together agree and
// change together, when the dashboard redraws for a new minute.
std::int64_t shown_clock(std::int64_t now);

// The sidebar filter's events: Changed copies the text, Cancel empties the
// input and the filter, Submit changes nothing; each redraws.
void on_input_event(Workspace& workspace, text_input::TextInputEvent event);

// The sidebar width for this frame; asks `window` for another frame while
// the animation runs.
float sidebar_width(const Workspace& workspace, QWidget* window);

// "{} — Orvo" for a selected connection's display name.
std::string connection_title(const profiles::Profile& profile);

// Waits for a save's reply; a failure replaces the status text.
void save_state_task(runtime::Receiver<Result<void>> reply, ui::WeakHandle<Workspace> workspace);

// A favourite or a dashboard folder row: opens that folder of connection `i`.
void on_location_click(const ui::WeakHandle<Workspace>& workspace, std::size_t i, std::string path, QWidget* window);

// The colours of every text input of the workspace from `theme`, with 13 px
// text on 18 px lines (the dialog's and the migration pages' size).
text_input::TextInputStyle input_style(const theme::Theme& theme);
// The filter field's: the same colours, 12 px text, 16 px lines.
text_input::TextInputStyle filter_style(const theme::Theme& theme);

// An input of the migration form in the 13/18 px style times `zoom`, with
// `placeholder`. One whose placeholder begins with "留空" (the source prefix)
// is multi-line, so pasted line breaks stay, with the key context
// "MultilineInput".
std::shared_ptr<text_input::TextInput> new_multiline_input(const theme::Theme& theme, float zoom,
                                                           std::string_view placeholder);

}  // namespace orvo::workspace_model
