#include "settings/host/tasks.h"

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include <QCoreApplication>
#include <QMetaObject>

#include "framework/task.h"
#include "jobs/agent_workspace_jobs.h"
#include "runtime/run_on_core.h"
#include "settings/host/restore.h"
#include "settings/host/shared_thumbnails.h"
#include "settings/view.h"
#include "settings/window.h"
#include "workspace_model/workspace.h"

namespace orvo::settings::host {
namespace {

template <class... F>
struct Branches : F... {
  using F::operator()...;
};

using Stored = Result<agent_config::Config>;

// agent.json's jobs from this program run one at a time, each answer taken
// before the next job starts: a job reads the file back after its own
// change, and answers can come back in another order than the changes were
// made, so the view could otherwise end on an older list than the file's.
struct Queue {
  bool running = false;
  std::deque<std::function<void()>> waiting;
};

Queue& queue() {
  static Queue q;  // UI thread only
  return q;
}

void start_next() {
  Queue& q = queue();
  if (q.running || q.waiting.empty()) return;
  q.running = true;
  auto next = std::move(q.waiting.front());
  q.waiting.pop_front();
  next();
}

// Ends a job's turn when its answer has been taken or dropped, on whichever
// thread lets go of it last.
struct Turn {
  Turn() = default;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app,
          [] {
            queue().running = false;
            start_next();
          },
          Qt::QueuedConnection);
    }
  }
};

// The job's answer, once back on the UI thread, goes to the view of the
// settings window the host records then: not necessarily the one that asked.
template <class Job>
void run_for_host(Job job, ui::WeakHandle<workspace_model::Workspace> host) {
  queue().waiting.push_back([job = std::move(job), host = std::move(host)]() mutable {
    auto turn = std::make_shared<Turn>();
    auto reply = runtime::run_on_core(std::move(job));
    ui::await_reply(std::move(host), reply.take_receiver(),
                    [turn](workspace_model::Workspace& w, std::optional<Stored> outcome) {
                      auto* win = qobject_cast<window::SettingsWindow*>(w.windows.settings_window.data());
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
  });
  start_next();
}

}  // namespace

void save_workspace_task(agent_config::Workspace workspace, std::optional<std::string> previous_name,
                         ui::WeakHandle<workspace_model::Workspace> host) {
  run_for_host(
      [ws = std::move(workspace), previous = std::move(previous_name)]() mutable {
        return jobs::save_agent_workspace(std::move(ws), std::move(previous));
      },
      std::move(host));
}

void delete_workspace_task(std::string name, ui::WeakHandle<workspace_model::Workspace> host) {
  run_for_host([name = std::move(name)]() mutable { return jobs::delete_agent_workspace(std::move(name)); },
               std::move(host));
}

void spawn_host_tasks(window::SettingsWindow& window, const HostRequest& request) {
  HostRequest copy = request;
  const ui::WeakHandle<workspace_model::Workspace>& host = window.workspace();
  host.update([&](workspace_model::Workspace& w) {
    if (!w.windows.settings_window) return;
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
