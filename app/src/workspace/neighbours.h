#pragma once
// The workspace's calls into views that other modules build: the browser
// (connecting and revealing), the settings window and the update prompt.
// Each is one replaceable function; until its module installs it, it does
// nothing. Tests install recording fakes.

#include <cstdint>
#include <functional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "framework/entity.h"
#include "framework/task.h"
#include "profiles/profile.h"

namespace orvo::workspace {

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
  // Opens the software-update window.
  std::function<void()> open_prompt_window;
  // The start-up update task: runs on its own on the UI thread.
  std::function<void()> startup_task;
};

// The installed functions (UI thread). Empty ones do nothing.
Neighbours& neighbours();

}  // namespace orvo::workspace
