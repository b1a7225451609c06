#pragma once
// The workspace's calls into views that other modules build: the browser
// (connecting and revealing), the settings window and the update prompt.
// Each is one replaceable function; until its module installs it, it does
// nothing. Tests install recording fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "browser/pane.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "profiles/profile.h"

namespace orvo::shell {

class Workspace;
struct MigrationPrefill;

// What the workspace asks of an open browser (browser/pane.h).
using BrowserPane = browser::BrowserPane;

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

struct ConnectRequest {
  profiles::Profile profile;  // a copy: it travels with the task
  std::uint64_t id = 0;
  ui::WeakHandle<Workspace> workspace;
  QPointer<QWidget> window;
};

struct Neighbours {
  // Starts the connect task of a first open. The task clears `connecting`
  // when it ends and adds the browser (revealing a pending path) or records
  // the failure in `connect_errors`. Dropping the handle cancels it.
  std::function<ui::UiTask(ConnectRequest)> connect_and_open;
  // Opens (or raises) the settings window and stores it in the workspace's
  // `settings_window`.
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
};

// The installed functions (UI thread). Empty ones do nothing.
Neighbours& neighbours();
// The installed pieces (UI thread). Empty ones leave their slot empty.
ViewPieces& view_pieces();

}  // namespace orvo::shell
