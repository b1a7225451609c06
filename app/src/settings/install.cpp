/*
 * Wires up the settings window at start-up by setting the hook that opens it, the agent and
 * general pages and the request handler.
 */
#include "settings/install.h"

#include "settings/general.h"
#include "settings/host/pages.h"
#include "settings/host/tasks.h"
#include "settings/window.h"
#include "workspace_model/neighbours.h"

namespace orvo::settings {

void install() {
  workspace_model::neighbours().open_settings_window = [](workspace_model::Workspace& w) { open_settings_window(w); };
  host::install_agent_pages();
  install_general_pages();
  host::install_host_tasks();
}

}  // namespace orvo::settings
