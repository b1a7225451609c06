#pragma once
// What the sidebar's entries and buttons do to the workspace. Each runs on
// the UI thread inside an update of the workspace; positions (x, y) are in
// window coordinates, where the popup opens.

#include <cstddef>
#include <cstdint>

#include "favorites/favorites.h"

class QWidget;

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::sidebar {

inline constexpr std::uint8_t kSortMenu = 0;
inline constexpr std::uint8_t kThemeMenu = 2;
inline constexpr std::uint8_t kGroupMenu = 3;
inline constexpr std::uint8_t kConnectionMenu = 5;

void open_sort_menu(workspace_model::Workspace& workspace, float x, float y);
void open_group_menu(workspace_model::Workspace& workspace, float x, float y);
void on_theme_button_click(workspace_model::Workspace& workspace, float x, float y);
void open_connection_menu(workspace_model::Workspace& workspace, std::uint64_t id, float x, float y);

void on_dashboard_entry_click(workspace_model::Workspace& workspace, QWidget* window);
void on_migration_entry_click(workspace_model::Workspace& workspace, QWidget* window);
void on_connection_row_click(workspace_model::Workspace& workspace, std::size_t profile, QWidget* window);
void on_add_connection_click(workspace_model::Workspace& workspace, QWidget* window);
void open_settings(workspace_model::Workspace& workspace);
// Starts the removal from favorites.json; the favourite is not opened.
void on_remove_favorite(workspace_model::Workspace& workspace, favorites::Favorite favorite);

// Connection `source` dropped on the row of `target`: in the Manual order
// and while no save runs, the source's profile (with its record) moves to
// the target's position and the list is saved. A drop on its own row saves
// the same order.
void on_connection_row_drop(workspace_model::Workspace& workspace, std::uint64_t source, std::uint64_t target,
                            QWidget* window);

}  // namespace orvo::sidebar
