/*
 * Turns sidebar input into changes of the workspace. The menu openers share one helper that fills
 * a popup request, while the other entries set the workspace's state directly or hand over to the
 * dashboard, connection, favourites and settings code. Two actions go through hooks in
 * neighbours() and do nothing while their hook is empty. Reordering connections is the one path
 * with several checks: it maps both ids to positions, builds the changed list and passes that to
 * the saving code.
 */
#include "sidebar/handlers.h"

#include <QString>
#include <QWidget>

#include "connection/form.h"
#include "connection/save.h"
#include "menus/connection_menu.h"
#include "workspace_model/favorite_tasks.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::sidebar {

namespace {

// The id stays 0 for the sort, group and theme menus, which belong to no connection.
void open_menu(workspace_model::Workspace& w, std::uint8_t kind, float x, float y, std::uint64_t id = 0) {
  workspace_model::PopupRequest request;
  request.kind = kind;
  request.connection_id = id;
  menus::picker_options(w, request, x, y);
}

std::optional<std::size_t> position_of(const workspace_model::Workspace& w, std::uint64_t id) {
  for (std::size_t i = 0; i < w.state.connections.size(); ++i) {
    if (w.state.connections[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

void open_sort_menu(workspace_model::Workspace& w, float x, float y) { open_menu(w, kSortMenu, x, y); }
void open_group_menu(workspace_model::Workspace& w, float x, float y) { open_menu(w, kGroupMenu, x, y); }
void on_theme_button_click(workspace_model::Workspace& w, float x, float y) { open_menu(w, kThemeMenu, x, y); }
void open_connection_menu(workspace_model::Workspace& w, std::uint64_t id, float x, float y) {
  open_menu(w, kConnectionMenu, x, y, id);
}

void on_dashboard_entry_click(workspace_model::Workspace& w, QWidget* window) { workspace_model::show_dashboard(w, window); }

void on_migration_entry_click(workspace_model::Workspace& w, QWidget* window) {
  // Both fields change together: items() marks the migration entry by show_migrations, and the
  // dashboard entry when there is neither a selection nor the flag.
  w.selection.reset();
  w.show_migrations = true;
  if (auto& reload = workspace_model::neighbours().reload_migration_jobs) reload(w);
  if (window) window->setWindowTitle(QString::fromUtf8("迁移任务 — ") + QString::fromUtf8(workspace_model::kProductName.data(),
                                                                                   workspace_model::kProductName.size()));
  w.notify();
}

void on_connection_row_click(workspace_model::Workspace& w, std::size_t profile, QWidget* window) {
  w.select_connection(profile, window);
}

void on_add_connection_click(workspace_model::Workspace& w, QWidget* window) {
  connection::ConnectionForm::open(w, std::nullopt, window);
}

void open_settings(workspace_model::Workspace& w) {
  if (auto& open = workspace_model::neighbours().open_settings_window) open(w);
}

void on_remove_favorite(workspace_model::Workspace& w, favorites::Favorite favorite) {
  workspace_model::remove_favorite_task(ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()), std::move(favorite));
}

void on_connection_row_drop(workspace_model::Workspace& w, std::uint64_t source, std::uint64_t target, QWidget* window) {
  // Positions mean something to the user in the Manual order alone, and a running save must not
  // meet a second one.
  if (w.state.sort != state::SortMode::Manual || w.saving) return;
  const auto from = position_of(w, source);
  const auto to = position_of(w, target);
  // Either connection may have gone since the drag began; then nothing is saved.
  if (!from || !to) return;
  auto change = connection::moved({w.profiles, w.state}, *from, *to);
  if (!change) return;
  connection::save_profiles(w, std::move(*change), false, std::nullopt, window);
}

}  // namespace orvo::sidebar
