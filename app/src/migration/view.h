#pragma once
// The migration page's widget: a scrolling column ("migration-page") with
// the job list or the job view of the open job (title, progress bar and
// line, actions, retire block), and the page's notice and error lines. The
// column is rebuilt only when what it shows changes; a redraw during a run
// updates the progress bar and line in place. Element ids are object
// names; every outside text is plain text.

#include <cstdint>
#include <functional>
#include <optional>

#include <QRect>

class QAccessibleInterface;
class QString;
class QWidget;

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::migration::view {

// The page for the workspace's render: `current` updated, or a new page.
QWidget* render_page(workspace_model::Workspace& w, QWidget* current);

// A row of the painted job list by its element id ("migration-job:{id}"):
// the list widget, the row's bounds in it and its accessible button.
struct JobRow {
  QWidget* list = nullptr;
  QRect rect;
  QAccessibleInterface* access = nullptr;
};
std::optional<JobRow> find_job_row(QWidget* page, const QString& id);

// The job actions other modules provide (incremental and final sync,
// verification, retry, CSV export, retirement); empty ones do nothing.
struct JobActions {
  std::function<void(workspace_model::Workspace&)> incremental_sync, final_sync, verify, retry_failed, export_csv,
      retire_confirmed;
};
JobActions& job_actions();

// The bindings of the page's buttons, each inside an update of the workspace.
void open_job(workspace_model::Workspace& w, std::int64_t id);
void back_to_list(workspace_model::Workspace& w);
void on_pause_clicked(workspace_model::Workspace& w);
void on_cancel_run_clicked(workspace_model::Workspace& w);
// "新建迁移": the wizard, for the workspace's saved connections.
void on_new_migration(workspace_model::Workspace& w);

}  // namespace orvo::migration::view
