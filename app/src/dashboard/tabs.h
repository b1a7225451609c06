#pragma once
// The tabs of the dashboard's strip (the workspace lays them out and decides
// which fit) and the provider badge of a connection.

#include <cstddef>
#include <optional>
#include <string>

#include <QWidget>

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::dashboard {

inline constexpr float kTabWidth = 120.0f;

// The overview tab (no profile) or the tab of profile `profile`, reusing
// `current` when nothing it shows changed.
QWidget* render_tabs(workspace_model::Workspace& w, std::optional<std::size_t> profile, QWidget* current);
// The badge of profile `i` at `size` px (already zoomed).
QWidget* connection_icon(const workspace_model::Workspace& w, std::size_t i, float size);
// Stores the tab's key (none: the overview), loads and redraws.
void on_tab_click(workspace_model::Workspace& w, std::optional<std::string> key);

}  // namespace orvo::dashboard
