#pragma once
// The job view's actions: incremental and final sync, verification, retry
// of failed objects, CSV export and retirement of the source. Each entry
// runs inside an update of the workspace on the UI thread and starts a
// detached task that holds only a weak handle to the workspace and the job
// id: the long work runs on the core runtime, and the outcome lands on the
// page's notice or error line in one update, or is dropped when the
// workspace is gone.

#include <string_view>

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::migration::execution {

inline constexpr std::string_view kMarked = "增量标记了 {} 个对象";
inline constexpr std::string_view kVerified = "校验通过";
inline constexpr std::string_view kVerifyFailed = "校验未通过，可以导出 CSV 或重试失败项";
inline constexpr std::string_view kRequeued = "已把 {} 个失败对象放回队列";
inline constexpr std::string_view kExported = "已导出 CSV";
inline constexpr std::string_view kRetired = "已删除已迁移的源对象";
inline constexpr std::string_view kRetiredKept = "已删除 {} 个源对象，{} 个在校验后有改动，已保留并放回队列";
// Some sources kept because their target is gone, changed or is the source
// itself; the rows say why (the export shows it).
inline constexpr std::string_view kRetiredTargetKept =
    "已删除 {} 个源对象，{} 个在校验后有改动，{} 个的目标缺失或已改变，均已保留并放回队列";
inline constexpr std::string_view kExportName = "orvo-migration-{}.csv";

// 增量同步: re-lists the open job's source, reports how many objects it
// marked and starts a run. A failure on the way is shown and starts none.
void on_incremental_sync(workspace_model::Workspace& w);
// 收尾增量: pauses an active run (any job's) and ends its repeat; then waits
// until no run is active, re-lists the open job and starts its final run.
void on_final_sync(workspace_model::Workspace& w);
// 校验: verifies the open job's copies with the page busy; refused while the
// active run is this job's.
void on_verify(workspace_model::Workspace& w);
// 重试失败: puts the open job's failed objects back in the queue and leaves
// the job paused; refused for a retiring or retired job.
void on_retry_failed(workspace_model::Workspace& w);
// 导出 CSV: asks for a path in the temporary folder, then writes the report.
void on_export_csv(workspace_model::Workspace& w);
// 删除源对象: retires the open job's source with the typed confirmation;
// nothing while busy, while a run is active or without an open job.
void on_retire_confirmed(workspace_model::Workspace& w);

// Binds the job view's action buttons to these entries; an action a test
// bound first stays.
void install_operations();

}  // namespace orvo::migration::execution
