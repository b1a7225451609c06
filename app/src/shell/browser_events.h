#pragma once
// The workspace's answer to its browsers' events: a favourites reload, or
// the new-migration wizard opened with the browser's connection and rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/event.h"
#include "state/state.h"
#include "workspace_model/neighbours.h"

namespace orvo::shell {

using workspace_model::MigrationPrefill;
using workspace_model::Workspace;

// None when the browser's connection is no longer saved (its profile went).
std::optional<MigrationPrefill> migration_prefill(const browser::BrowserEvent::MigrateRequested& event,
                                                  std::uint64_t connection_id,
                                                  const std::vector<state::Connection>& connections,
                                                  std::size_t profile_count);

// Subscribed to each browser's events with its connection's id; runs on the
// UI thread inside an update of the workspace.
void on_browser_event(Workspace& workspace, std::uint64_t connection_id, const browser::BrowserEvent& event);

}  // namespace orvo::shell
