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

namespace orvo::shell {

class Workspace;

// What the wizard shows when a browser asks for a migration, on top of the
// fresh wizard that `open_wizard` makes for the number of profiles.
struct MigrationPrefill {
  // Into the profiles list; only set when there is at least one profile.
  std::optional<std::size_t> source_index;
  std::optional<std::string> source_base;  // the folder the items are relative to
  std::string source_prefix;               // "source-prefix": a prefix, or one item a line
  std::string target_prefix;               // "target-prefix"

  bool operator==(const MigrationPrefill&) const = default;
};

// None when the browser's connection is no longer saved (its profile went).
std::optional<MigrationPrefill> migration_prefill(const browser::BrowserEvent::MigrateRequested& event,
                                                  std::uint64_t connection_id,
                                                  const std::vector<state::Connection>& connections,
                                                  std::size_t profile_count);

// Subscribed to each browser's events with its connection's id; runs on the
// UI thread inside an update of the workspace.
void on_browser_event(Workspace& workspace, std::uint64_t connection_id, const browser::BrowserEvent& event);

}  // namespace orvo::shell
