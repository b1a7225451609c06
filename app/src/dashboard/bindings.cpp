/*
 * Handles the dashboard's clicks and plugs the dashboard into the workspace. A handler either
 * writes the dashboard's state and notifies, or hands over to the code that opens a connection.
 * install() fills the workspace's slots for drawing the body and the tabs, and its hooks for
 * loading and refreshing.
 */
#include "dashboard/bindings.h"

#include "connection/form.h"
#include "dashboard/load.h"
#include "dashboard/view.h"
#include "dashboard/tabs.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

void on_connection_click(workspace_model::Workspace& w, std::string key) {
  // The new key is in place before spawn_load and notify run, so whatever either of them reads
  // from the dashboard is already the new selection.
  w.dashboard->key = std::move(key);
  spawn_load(w, false);
  w.notify();
}

void open_storage_entry(workspace_model::Workspace& w, std::size_t i, QWidget* window) { w.select_connection(i, window); }

void open_connection(workspace_model::Workspace& w, std::size_t i, QWidget* window) { w.select_connection(i, window); }

void add_connection(workspace_model::Workspace& w, QWidget* window) {
  if (w.loading || w.saving) return;
  connection::ConnectionForm::open(w, std::nullopt, window);
}

void on_measure_toggle_click(workspace_model::Workspace& w, bool counts) {
  w.dashboard->counts = counts;
  w.notify();
}

void install() {
  // A stand-in put in a slot first (a test's) stays.
  auto& pieces = workspace_model::view_pieces();
  // Each slot is filled only while it is empty, so a second install() changes nothing.
  if (!pieces.dashboard_body) {
    pieces.dashboard_body = [](workspace_model::Workspace& w, QWidget* current) { return render_body(w, current); };
  }
  if (!pieces.dashboard_tab) {
    pieces.dashboard_tab = [](workspace_model::Workspace& w, std::optional<std::size_t> profile, QWidget* current) {
      return dashboard::render_tabs(w, profile, current);
    };
  }
  auto& n = workspace_model::neighbours();
  if (!n.spawn_dashboard_load) n.spawn_dashboard_load = spawn_load;
  if (!n.start_dashboard_refresh) n.start_dashboard_refresh = refresh_loop;
}

}  // namespace orvo::dashboard
