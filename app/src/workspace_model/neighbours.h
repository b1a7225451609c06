#pragma once
// The workspace's calls into views that other modules build: the browser
// (connecting and revealing), the settings window, the update prompt, the
// dashboard's loads and the migration page and wizard. Each is one
// replaceable function; until its module installs it, it does nothing.
// Tests install recording fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "changes/followed_browser.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "profiles/profile.h"
#include "workspace_model/popup.h"

namespace orvo::workspace_model {

class Workspace;

// What the workspace asks of an open browser; the browser view implements it.
class BrowserPane {
 public:
  virtual ~BrowserPane() = default;
  // Gives the browser the keyboard focus.
  virtual void focus() = 0;
  // Shows `path`: a path ending in "/" as a folder, any other in its parent
  // folder with the entry selected.
  virtual void reveal(const std::string& path) = 0;
  // The widget the content column shows; the pane keeps owning it.
  virtual QWidget* view() { return nullptr; }
  virtual bool can_go_back() const { return false; }
  virtual bool can_go_forward() const { return false; }
  // One step back (false) or forward (true) in its history.
  virtual void go_history(bool forward) { (void)forward; }
  // Draws again after `available_width` or `title_inset` changed.
  virtual void relayout() {}
  // The model the change feed keeps current; the pane keeps owning it. A
  // pane without one is never reloaded by the feed.
  virtual changes::FollowedBrowser* followed() { return nullptr; }
  // Work under way whose end must still reach this browser (a transfer, a
  // move, unsaved edits): a busy browser is never dropped to make room.
  virtual bool busy() const { return false; }

  // The content column's width and the title bar's reach into it, as the
  // workspace last gave them.
  float available_width = 0;
  float title_inset = 0;
};

// The pieces of the window that other modules draw. Each returns the widget
// of its slot for this render: the one it was given (updated in place), a
// new one (the old one is then deleted), or nullptr for an empty slot.
struct ViewPieces {
  std::function<QWidget*(Workspace&, QWidget* current, float width)> sidebar;
  std::function<QWidget*(Workspace&, QWidget* current)> dashboard_body;
  // One tab of the dashboard's strip: none is the overview, else a profile's position.
  std::function<QWidget*(Workspace&, std::optional<std::size_t> profile, QWidget* current)> dashboard_tab;
  std::function<QWidget*(Workspace&, QWidget* current)> migration_page;
  std::function<QWidget*(Workspace&, QWidget* current)> connection_dialog;
  std::function<QWidget*(Workspace&, QWidget* current)> migration_wizard;
};

// What the wizard shows when a browser asks for a migration, on top of the
// fresh wizard that `open_wizard` makes for the number of profiles.
struct MigrationPrefill {
  // Into the profiles list; only set when there is at least one profile.
  std::optional<std::size_t> source_index;
  std::optional<std::string> source_base;  // the folder the items are relative to
  std::string source_prefix;               // "source-prefix": a prefix, or one item a line
  std::string target_prefix;               // "target-prefix"

  bool operator==(const MigrationPrefill&) const = default;
};

struct ConnectRequest {
  profiles::Profile profile;  // a copy: it travels with the task
  std::uint64_t id = 0;
  ui::WeakHandle<Workspace> workspace;
  QPointer<QWidget> window;
};

struct Neighbours {
  // Starts the connect task of a first open. The task clears
  // `opening.connecting` when it ends and adds the browser (revealing a
  // pending path) or records the failure in `opening.connect_errors`.
  // Dropping the handle cancels it.
  std::function<ui::UiTask(ConnectRequest)> connect_and_open;
  // Opens (or raises) the settings window and stores it in the workspace's
  // `windows.settings_window`.
  std::function<void(Workspace&)> open_settings_window;
  // Reads the migration job list again and redraws when it arrives.
  std::function<void(Workspace&)> reload_migration_jobs;
  // Makes the migration page of a new workspace (its inputs and ticker).
  std::function<void(Workspace&)> build_migration_page;
  // Opens the software-update window.
  std::function<void()> open_prompt_window;
  // The start-up update task: runs on its own on the UI thread.
  std::function<void()> startup_task;
  // Lets the dashboard read its statistics again when its request changed,
  // or always when forced; every render asks without force.
  std::function<void(Workspace&, bool force)> spawn_dashboard_load;
  // Starts the dashboard's periodic forced reload, held by the workspace.
  std::function<void(Workspace&)> start_dashboard_refresh;
  // Opens a fresh new-migration wizard for the workspace's profiles and
  // fills it in (source connection, source base, the two prefix inputs).
  std::function<void(Workspace&, const MigrationPrefill&)> open_migration_wizard;
  // The items of the new-migration wizard's picker `picker`, the current one
  // ticked; none without a migration page or for an unknown picker.
  std::function<std::vector<PopupItem>(const Workspace&, std::uint8_t picker)> wizard_picker_items;
  // Chooses item `n` of that picker (a page is made if there is none).
  std::function<void(Workspace&, std::uint8_t picker, std::size_t n)> choose_wizard_picker;
};

// The installed functions (UI thread). Empty ones do nothing.
Neighbours& neighbours();
// The installed pieces (UI thread). Empty ones leave their slot empty.
ViewPieces& view_pieces();

}  // namespace orvo::workspace_model
