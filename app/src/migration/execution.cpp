#include "migration/execution.h"

#include "migration/page.h"
#include "workspace/workspace.h"

namespace orvo::migration::execution {

void start_run(workspace::Workspace& w, std::int64_t job, bool final) {
  (void)final;
  MigrationPage& p = page(w);
  if (p.active_run) {
    p.error = std::make_shared<const std::string>(kRunActive);
    w.notify();
    return;
  }
  p.error.reset();
  p.active_run = ActiveRun{};
  p.active_run->job = job;
  p.speed_sampled_at = ui::clock().now();
  p.speed_sampled_bytes = 0;
  p.speed = 0.0;
  w.notify();
}

void continue_run(workspace::Workspace& w) {
  MigrationPage& p = page(w);
  if (p.open_job) start_run(w, *p.open_job, false);
}

}  // namespace orvo::migration::execution
