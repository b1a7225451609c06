#pragma once
// The dashboard's click bindings. Each runs inside an update of the
// workspace; the ones that open a connection leave the redraw to it.

#include <cstddef>
#include <string>

class QWidget;

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::dashboard {

// A storage row of the overview: shows that connection's page and loads it.
void on_connection_click(workspace_model::Workspace& w, std::string key);
// The row's open icon and a page's "打开": the connection's browser.
void open_storage_entry(workspace_model::Workspace& w, std::size_t i, QWidget* window);
void open_connection(workspace_model::Workspace& w, std::size_t i, QWidget* window);
// "添加 S3": the dialog for a new connection; nothing while the workspace
// loads or saves.
void add_connection(workspace_model::Workspace& w, QWidget* window);
// The 体积 / 数量 switch: only redraws.
void on_measure_toggle_click(workspace_model::Workspace& w, bool counts);

// Installs the dashboard's pieces and hooks into the workspace.
void install();

}  // namespace orvo::dashboard
