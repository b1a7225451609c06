/*
 * Carries a restore from a click to the status line. The click handlers send out a RestoreItem
 * with the workspace's name and the entries; restore_item_task takes such a request, runs
 * restore_entries on the core runtime and hands the outcome to apply_restore_report. The job works
 * from the request and its own profile list and does not touch the view. Conflicts from a report
 * are kept in the view, where the copy button picks them up for a second request.
 */
#include "settings/host/restore.h"

#include <algorithm>

#include <fmt/format.h>

#include "jobs/agent_workspace_jobs.h"
#include "runtime/run_on_core.h"
#include "settings/view.h"
#include "settings/window.h"
#include "text/text.h"
#include "workspace/desktop_mounts.h"
#include "workspace/error.h"
#include "workspace/restore.h"
#include "workspace_model/workspace.h"

namespace orvo::settings::host {
namespace {

std::optional<std::string> selected_name(const SettingsView& v) {
  if (v.selected >= v.forms.size()) return std::nullopt;
  // Trimmed into a string of its own, so the request does not refer to the form's text.
  std::string name(text::trim_white_space(v.forms[v.selected].name));
  if (name.empty()) return std::nullopt;
  return name;
}

void emit_restore(SettingsView& v, std::vector<std::string> entries, bool as_copy) {
  auto name = selected_name(v);
  if (!name || entries.empty()) return;
  emit_host_request(v, RestoreItem{std::move(*name), std::move(entries), as_copy});
}

std::size_t depth(const std::string& entry) { return static_cast<std::size_t>(std::count(entry.begin(), entry.end(), '/')); }

}  // namespace

void on_restore_clicked(SettingsView& v, std::vector<std::string> entries) {
  // Entries of another workspace's rows never go to the selected one.
  if (!activity_is_current(v)) return;
  emit_restore(v, std::move(entries), false);
}

void on_restore_copy_clicked(SettingsView& v) {
  if (!v.restore_conflict) return;
  std::vector<std::string> entries;
  // Copied, not moved: the conflict line stays as it is until a report comes back.
  for (const auto& item : v.restore_conflict->items) entries.push_back(item.entry);
  emit_restore(v, std::move(entries), true);
}

// Both steps are stable, so ties keep the listed order. {"a/b/x", "a/b/", "a/"} becomes {"a/",
// "a/b/", "a/b/x"}: the markers move forward, then depth 1 goes before depth 2.
std::vector<std::string> restore_order(std::vector<std::string> entries) {
  auto markers_end = std::stable_partition(entries.begin(), entries.end(),
                                           [](const std::string& e) { return e.ends_with('/'); });
  std::stable_sort(entries.begin(), markers_end,
                   [](const std::string& a, const std::string& b) { return depth(a) < depth(b); });
  return entries;
}

// Both arguments are taken by value because the coroutine can run after its caller has returned;
// its frame then owns them.
boost::asio::awaitable<Result<RestoreReport>> restore_entries(RestoreItem request, profiles::ProfileList profiles) {
  auto finding = jobs::find_agent_workspace(request.workspace, std::move(profiles));
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto building = workspace::desktop_mounts(std::move(found->workspace), std::move(found->profiles));
  auto fs = co_await std::move(building);
  if (!fs) co_return std::unexpected(std::move(fs.error()));
  RestoreReport report;
  for (std::string& entry : restore_order(std::move(request.entries))) {
    auto restoring = workspace::ops::restore(entry, *fs, request.as_copy);
    auto restored = co_await std::move(restoring);
    if (restored) {
      report.restored.push_back({entry, std::move(*restored)});
      continue;
    }
    const workspace::VfsError* vfs = workspace::as_vfs_error(restored.error());
    if (vfs && vfs->kind == workspace::VfsError::Kind::RestoreConflict) {
      report.conflicts.push_back({std::move(entry), vfs->suggested});
      continue;
    }
    // Ends the loop but not with an error result, so the report still names the entries already
    // restored.
    report.failure = restored.error().full();
    break;
  }
  co_return report;
}

void apply_restore_report(SettingsView& v, Result<RestoreReport> outcome) {
  if (!outcome) {
    show_status(v, outcome.error().full(), 2);
    v.notify();
    return;
  }
  RestoreReport& r = *outcome;
  const std::size_t n = r.restored.size();
  if (r.failure) {
    show_status(v, n > 0 ? fmt::format("已恢复 {} 项，其余未恢复：{}", n, *r.failure) : *r.failure, 2);
    // What came back no longer waits for a copy name; the rest of the line
    // stays as it was.
    if (v.restore_conflict && n > 0) {
      auto& items = v.restore_conflict->items;
      std::erase_if(items, [&](const RestoreConflict::Item& item) {
        return std::any_of(r.restored.begin(), r.restored.end(),
                           [&](const RestoreReport::Restored& done) { return done.entry == item.entry; });
      });
      if (items.empty()) v.restore_conflict.reset();
    }
    v.notify();
    return;
  }
  if (r.conflicts.empty()) {
    v.restore_conflict.reset();
  } else {
    v.restore_conflict = RestoreConflict{std::move(r.conflicts)};
  }
  // With nothing restored and only conflicts, neither branch runs and the status line is left as
  // it was.
  if (n == 1) {
    show_status(v, fmt::format("已恢复到 {}", r.restored.front().path), 0);
  } else if (n > 1) {
    show_status(v, fmt::format("已恢复 {} 项", n), 0);
  }
  v.notify();
}

void restore_item_task(RestoreItem request, profiles::ProfileList profiles, ui::WeakHandle<workspace_model::Workspace> main) {
  // `mutable` lets the job move its captures on to restore_entries, so it must run only once.
  auto job = runtime::run_on_core([request = std::move(request), profiles = std::move(profiles)]() mutable {
    return restore_entries(std::move(request), std::move(profiles));
  });
  ui::await_reply(std::move(main), job.take_receiver(),
                  [](workspace_model::Workspace& w, std::optional<Result<RestoreReport>> outcome) {
                    // Looked up when the reply arrives and not when the job starts, so a settings
                    // window closed and opened again meanwhile still gets the report.
                    auto* open = qobject_cast<window::SettingsWindow*>(w.windows.settings_window.data());
                    if (!open) return;
                    ui::update(*open->view(), [&](SettingsView& v) {
                      apply_restore_report(v, runtime::job_result(std::move(outcome)));
                    });
                  })
      .detach();
}

}  // namespace orvo::settings::host
