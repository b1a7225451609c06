#include "settings/host/tasks.h"

#include <utility>
#include <variant>

#include "framework/task.h"
#include "jobs/agent_workspace_jobs.h"
#include "runtime/run_on_core.h"
#include "settings/host/restore.h"
#include "settings/host/shared_thumbnails.h"
#include "settings/view.h"
#include "settings/window.h"
#include "workspace/workspace.h"

namespace orvo::settings::host {
namespace {

template <class... F>
struct Branches : F... {
  using F::operator()...;
};

using Stored = Result<agent_config::Config>;

// The job's answer, once back on the UI thread, goes to the view of the
// settings window the host records then: not necessarily the one that asked.
template <class Job>
void run_for_host(Job job, ui::WeakHandle<workspace::Workspace> host) {
  auto reply = runtime::run_on_core(std::move(job));
  ui::await_reply(std::move(host), reply.take_receiver(),
                  [](workspace::Workspace& w, std::optional<Stored> outcome) {
                    auto* win = qobject_cast<window::SettingsWindow*>(w.settings_window.data());
                    if (!win) return;
                    Stored stored = runtime::job_result(std::move(outcome));
                    Result<std::vector<agent_config::Workspace>> listed = fail("");
                    if (stored) {
                      listed = std::move(stored->workspaces);
                    } else {
                      listed = fail(std::move(stored.error()));
                    }
                    ui::update(*win->view(), [&](SettingsView& v) { apply_save_result(v, std::move(listed)); });
                  })
      .detach();
}

}  // namespace

void save_workspace_task(agent_config::Workspace workspace, std::optional<std::string> previous_name,
                         ui::WeakHandle<workspace::Workspace> host) {
  run_for_host(
      [ws = std::move(workspace), previous = std::move(previous_name)]() mutable {
        return jobs::save_agent_workspace(std::move(ws), std::move(previous));
      },
      std::move(host));
}

void delete_workspace_task(std::string name, ui::WeakHandle<workspace::Workspace> host) {
  run_for_host([name = std::move(name)]() mutable { return jobs::delete_agent_workspace(std::move(name)); },
               std::move(host));
}

void spawn_host_tasks(window::SettingsWindow& window, const HostRequest& request) {
  HostRequest copy = request;
  const ui::WeakHandle<workspace::Workspace>& host = window.workspace();
  host.update([&](workspace::Workspace& w) {
    if (!w.settings_window) return;
    std::visit(Branches{
                   [&](SaveWorkspace& r) {
                     save_workspace_task(std::move(r.workspace), std::move(r.previous_name), host);
                   },
                   [&](DeleteWorkspace& r) { delete_workspace_task(std::move(r.name), host); },
                   [&](SetSharedThumbnails& r) { set_shared_thumbnails(w, r); },
                   [&](RestoreItem& r) { restore_item_task(std::move(r), w.profiles, host); },
               },
               copy);
  });
}

void install_host_tasks() {
  page_hooks().host_request = [](window::SettingsWindow& win, const HostRequest& r) { spawn_host_tasks(win, r); };
}

}  // namespace orvo::settings::host
