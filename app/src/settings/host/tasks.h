#pragma once
// The settings window's request handler and the background tasks it starts
// in the main window's workspace, the host. The view never writes a file:
// what it asks for runs here, detached, as a job on the core runtime, so
// closing either window never stops a write half way. A result reaches the
// settings window the workspace records when it arrives; with none (it was
// closed meanwhile), or with the workspace gone, the result is dropped and
// the file keeps what the job wrote.

#include <optional>
#include <string>

#include "framework/entity.h"
#include "settings/records.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::settings {

namespace window {
class SettingsWindow;
}

namespace host {

// The handler (UI thread, after the update that emitted `request`): reaches
// the host through the window's weak handle and starts the request's task
// there. Dropped when the host is gone or records no settings window.
void spawn_host_tasks(window::SettingsWindow& window, const HostRequest& request);

// Saves `workspace` (dropping every workspace of `previous_name` first, when
// given) and hands the file as read back to the recorded settings view.
void save_workspace_task(agent_config::Workspace workspace, std::optional<std::string> previous_name,
                         ui::WeakHandle<workspace_model::Workspace> host);
// The same for deleting every workspace named `name`.
void delete_workspace_task(std::string name, ui::WeakHandle<workspace_model::Workspace> host);

// Makes spawn_host_tasks the settings window's request handler.
void install_host_tasks();

}  // namespace host
}  // namespace orvo::settings
