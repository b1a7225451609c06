#pragma once
// The section 活动: the newest agent_audit rows of the selected workspace,
// read again every 2 s while the section is listed, and the page that shows
// them, with a 恢复 button on each row whose call trashed something.
//
// Everything on a row came from an agent (client, tool, paths, result) and
// is shown as plain text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/entity.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "settings/records.h"
#include "workspace/audit_jobs.h"

class QWidget;

namespace orvo::settings {

class SettingsView;

inline constexpr std::chrono::milliseconds kActivityInterval{2000};
inline constexpr std::string_view kActivityTitle = "活动";

// What the view owns of its refresh loop: the wait before the next pass, or
// the pass under way. Dropping it (with the view) ends the loop.
struct ActivityTask {
  ui::TimerHandle wait;
  ui::UiTask pass;
};

// One stored row as the page shows it: the client's name and version joined
// by one blank, the paths with quotes and brackets stripped at both ends
// only, the trash read as a JSON array of strings (anything else: none).
AuditRow read_audit_row(const db_jobs::AuditColumns& row);

// The selected workspace's trimmed name; none without a selection or name.
std::optional<std::string> selected_workspace_name(const SettingsView& view);
// Whether `activity` holds the selected workspace's rows: read for its
// name, or not read by the refresh at all.
bool activity_is_current(const SettingsView& view);

// What a row's result says to a person: "Ok" as it is, a refusal, a failure
// or a cancellation marked in Chinese after the code the tool server stored.
std::string result_text(std::string_view result);
// Which rows get the 恢复 button: those that trashed something no row above
// them (newer) offers already, so one deletion (its call and its job's end
// list the same items) has one.
std::vector<bool> restorable_rows(const std::vector<AuditRow>& rows);

// Starts the loop, kept in the view's `activity_task`: wait 2 s; when 活动
// is listed and a workspace with a name is selected, read its rows on the
// database reader (none or any error: an empty list), put them in
// `activity` when that workspace is still the selected one, and redraw; wait 2 s again after that update. The loop holds
// the view weakly.
void activity_refresh_task(ui::WeakHandle<SettingsView> view);

// The page: "还没有工作区" without forms; else the workspace's name, the
// conflict line with
// "恢复为副本" while a restore waits for a copy name, "最近没有操作" or one
// row per record. It follows the view's changes by itself, keeping the rows
// it has and filling them in place.
QWidget* render_activity_page(SettingsView& view);

}  // namespace orvo::settings
