#pragma once
// Restoring what an agent moved to a mount's trash, from the 活动 page: the
// two buttons, which only ask the main window (RestoreItem), and the task
// the main window runs for the request. The storage and database work runs
// on the core runtime as a detached job, so the items come back even when
// the settings window closes meanwhile; the outcome then goes nowhere.
//
// The entries come from a database file any local program can write; each
// is checked as untrusted input by workspace::ops::restore before any
// storage call.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "framework/entity.h"
#include "profiles/profile.h"
#include "settings/records.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::settings {

class SettingsView;

namespace host {

// A row's 恢复: asks to restore every entry of the row into the selected
// workspace (its trimmed name); nothing without a selection or with a blank
// name.
void on_restore_clicked(SettingsView& view, std::vector<std::string> entries);
// 恢复为副本: the same for the entries of `restore_conflict`, as copies.
void on_restore_copy_clicked(SettingsView& view);

// What one restore task did, in the order it went.
struct RestoreReport {
  struct Restored {
    std::string entry;
    std::string path;  // the workspace path it came back to
  };
  std::vector<Restored> restored;
  std::vector<RestoreConflict::Item> conflicts;  // original (or copy) place taken
  std::optional<std::string> failure;          // full text; the entries after it were not tried
};

// The order entries are restored in: folder markers first, shallowest
// first, then the rest as listed. The tool server lists a folder's objects
// before its markers, and a marker whose folder already holds restored
// objects would find its place taken.
std::vector<std::string> restore_order(std::vector<std::string> entries);

// On the core runtime: the workspace looked up in agent.json, its mounts
// built over `profiles` and the database, then one restore per entry in
// restore_order. A conflict is kept and the next entry tried; any other
// error stops. A failed look-up or mount table is the error.
boost::asio::awaitable<Result<RestoreReport>> restore_entries(RestoreItem request, profiles::ProfileList profiles);

// The outcome on the view: a failure goes to the status line as an error
// (after "已恢复 {} 项，其余未恢复：" when some came back), and the entries
// restored leave the conflict line; otherwise the conflicts replace the
// conflict line (none: it goes), and what came back is confirmed ("已恢复到
// {}" for one, "已恢复 {} 项" for more). Redraws.
void apply_restore_report(SettingsView& view, Result<RestoreReport> report);

// Runs the request for the main window `main`: restore_entries detached on
// the core runtime, then apply_restore_report on the view of the settings
// window that `main` has open then; none open, or `main` gone: dropped.
void restore_item_task(RestoreItem request, profiles::ProfileList profiles, ui::WeakHandle<workspace_model::Workspace> main);

}  // namespace host
}  // namespace orvo::settings
