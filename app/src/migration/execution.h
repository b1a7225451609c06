#pragma once
// Running a migration job from the page: one run at a time, recorded as the
// page's active run. The run task waits for the database, loads the job,
// builds its stores, hands each pass, re-listing and verification to the
// core runtime and reports how it ended on the page's notice line.

#include <cstdint>
#include <string_view>

#include "framework/entity.h"
#include "migrate/run_control.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::migration::execution {

inline constexpr std::string_view kRunActive = "已有迁移在运行。";
inline constexpr std::string_view kNoDatabase = "没有本地数据库";
inline constexpr std::string_view kCannotConnect = "无法打开连接";

// Starts a run of `job` (final: verifies after copying, never repeats).
// Inside an update of the workspace; the page is drawn again.
void start_run(workspace_model::Workspace& w, std::int64_t job, bool final);
// A non-final run of the open job; nothing without one.
void continue_run(workspace_model::Workspace& w);
// The run task start_run spawns; detached, it reports on the page.
void run_in_background(ui::WeakHandle<workspace_model::Workspace> w, std::int64_t job, bool final,
                       migrate::RunControl control, migrate::SharedFlag stop_repeat);

}  // namespace orvo::migration::execution
