#include "sidebar/handlers.h"

#include <QString>
#include <QWidget>

#include "connection/form.h"
#include "connection/save.h"
#include "menus/connection_menu.h"
#include "shell/bindings.h"
#include "shell/favorite_tasks.h"
#include "shell/neighbours.h"
#include "shell/workspace.h"

namespace orvo::sidebar {

namespace {

void open_menu(shell::Workspace& w, std::uint8_t kind, float x, float y, std::uint64_t id = 0) {
  menus::PopupRequest request;
  request.kind = kind;
  request.connection_id = id;
  menus::picker_options(w, request, x, y);
}

std::optional<std::size_t> position_of(const shell::Workspace& w, std::uint64_t id) {
  for (std::size_t i = 0; i < w.state.connections.size(); ++i) {
    if (w.state.connections[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

void open_sort_menu(shell::Workspace& w, float x, float y) { open_menu(w, kSortMenu, x, y); }
void open_group_menu(shell::Workspace& w, float x, float y) { open_menu(w, kGroupMenu, x, y); }
void on_theme_button_click(shell::Workspace& w, float x, float y) { open_menu(w, kThemeMenu, x, y); }
void open_connection_menu(shell::Workspace& w, std::uint64_t id, float x, float y) {
  open_menu(w, kConnectionMenu, x, y, id);
}

void on_dashboard_entry_click(shell::Workspace& w, QWidget* window) { shell::show_dashboard(w, window); }

void on_migration_entry_click(shell::Workspace& w, QWidget* window) {
  w.selection.reset();
  w.show_migrations = true;
  if (auto& reload = shell::neighbours().reload_migration_jobs) reload(w);
  if (window) window->setWindowTitle(QString::fromUtf8("迁移任务 — ") + QString::fromUtf8(shell::kProductName.data(),
                                                                                   shell::kProductName.size()));
  w.notify();
}

void on_connection_row_click(shell::Workspace& w, std::size_t profile, QWidget* window) {
  w.select_connection(profile, window);
}

void on_add_connection_click(shell::Workspace& w, QWidget* window) {
  connection::ConnectionForm::open(w, std::nullopt, window);
}

void open_settings(shell::Workspace& w) {
  if (auto& open = shell::neighbours().open_settings_window) open(w);
}

void on_remove_favorite(shell::Workspace& w, favorites::Favorite favorite) {
  shell::remove_favorite_task(ui::WeakHandle<shell::Workspace>(w.shared_from_this()), std::move(favorite));
}

void on_connection_row_drop(shell::Workspace& w, std::uint64_t source, std::uint64_t target, QWidget* window) {
  if (w.state.sort != state::SortMode::Manual || w.saving) return;
  const auto from = position_of(w, source);
  const auto to = position_of(w, target);
  if (!from || !to) return;
  auto change = connection::moved(w, *from, *to);
  if (!change) return;
  connection::save_profiles(w, std::move(*change), false, std::nullopt, window);
}

}  // namespace orvo::sidebar
