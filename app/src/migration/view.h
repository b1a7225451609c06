#pragma once
// The migration page's widget: a scrolling column with the job list or the
// job view of the open job, its progress, actions and retire block, and the
// page's notice and error lines. Element ids are object names.

#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

class QWidget;

namespace orvo::workspace {
class Workspace;
}

namespace orvo::migration {
class MigrationPage;
}

namespace orvo::migration::view {

// The label of a stored job state; "未知" for any text not in the table.
std::string_view state_label(std::string_view state);

// The page for the workspace's render: `current` updated, or a new page.
QWidget* render_page(workspace::Workspace& w, QWidget* current);

// The bindings of the page's buttons, each inside an update of the workspace.
void open_job(workspace::Workspace& w, std::int64_t id);
void back_to_list(workspace::Workspace& w);
void on_pause_clicked(workspace::Workspace& w);
void on_cancel_run_clicked(workspace::Workspace& w);

}  // namespace orvo::migration::view
