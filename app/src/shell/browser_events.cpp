/*
 * Answers browser events for the workspace: a favourites change starts a reload, and a migration
 * request is turned into a prefill that opens the wizard. The prefill is computed from plain
 * arguments, apart from the workspace, and its absence ends the handling.
 */
#include "shell/browser_events.h"

#include <algorithm>

#include "migrate/keys.h"
#include "workspace_model/favorite_tasks.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws and binds

std::optional<MigrationPrefill> migration_prefill(const browser::BrowserEvent::MigrateRequested& event,
                                                  std::uint64_t connection_id,
                                                  const std::vector<state::Connection>& connections,
                                                  std::size_t profile_count) {
  auto at = std::find_if(connections.begin(), connections.end(),
                         [&](const state::Connection& c) { return c.id == connection_id; });
  if (at == connections.end()) return std::nullopt;
  MigrationPrefill out;
  // The connection's position is capped at the last profile: position 4 with 3 profiles gives 2.
  // With no profiles the field keeps its default, as the subtraction would wrap around.
  if (profile_count > 0) {
    out.source_index = std::min(profile_count - 1, static_cast<std::size_t>(at - connections.begin()));
  }
  if (event.items.empty()) {
    // A folder row: the prefix goes as the browser sent it; the wizard
    // normalises it when the job is made.
    out.source_prefix = event.prefix;
    return out;
  }
  std::string base = migrate::normalize_prefix(event.prefix);
  for (const std::string& item : event.items) {
    if (item.empty()) continue;
    // Tests the text built so far, not the loop position, so skipped empty items leave no blank
    // lines: "a/", "" and "b" give "a/", a newline and "b".
    if (!out.source_prefix.empty()) out.source_prefix.push_back('\n');
    out.source_prefix += item;
  }
  out.source_base = base;
  out.target_prefix = std::move(base);
  return out;
}

void on_browser_event(Workspace& workspace, std::uint64_t connection_id, const browser::BrowserEvent& event) {
  if (std::holds_alternative<browser::BrowserEvent::FavoritesChanged>(event.value)) {
    reload_favorites_task(ui::WeakHandle<Workspace>(workspace.shared_from_this()));
    return;
  }
  // std::get throws on another alternative, so a new kind of event needs its own branch before
  // this line.
  const auto& migrate = std::get<browser::BrowserEvent::MigrateRequested>(event.value);
  auto prefill = migration_prefill(migrate, connection_id, workspace.state.connections, workspace.profiles.size());
  if (!prefill) return;
  if (auto& open = neighbours().open_migration_wizard) open(workspace, *prefill);
  workspace.notify();
}

}  // namespace orvo::shell
