#pragma once
// The workspace's popup menus: building the items of a request and opening
// the popup, and running the item the user chose. Kinds: 0 sort order,
// 1 dashboard tab, 2 theme, 3 grouping, 4 a migration wizard picker, 5 a
// saved connection's menu, 6 the connection dialog's provider.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "connection/form.h"
#include "workspace_model/popup.h"

class QWidget;

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::menus {

// What the items of every kind but the wizard's pickers (4) read: the shell
// state, the saved list and the open connection form (none: closed).
struct MenuSource {
  connection::SavedList list;
  const connection::ConnectionForm* form = nullptr;
};

// The items of `request` over the workspace as it is, ticks on the current choice.
std::vector<workspace_model::PopupItem> popup_items_for(const workspace_model::Workspace& workspace, const workspace_model::PopupRequest& request);
// The same for a kind other than 4; none for 4.
std::vector<workspace_model::PopupItem> popup_items(MenuSource source, const workspace_model::PopupRequest& request);

// Opens the popup of `request` at (x, y) in window coordinates, replacing any
// open one, and redraws.
void picker_options(workspace_model::Workspace& workspace, workspace_model::PopupRequest request, float x, float y);

// Runs item `n` of a popup opened for `request`: the popup closes first; while
// the load or a profile save runs nothing else happens.
void on_connection_menu(workspace_model::Workspace& workspace, workspace_model::PopupRequest request, std::size_t n, QWidget* window);

// Asks "删除连接“<name>”？" over `window` and deletes connection `id` on
// "删除"; an id no longer saved asks nothing.
void confirm_delete_connection(workspace_model::Workspace& workspace, std::uint64_t id, QWidget* window);
// The prompt's answer (none: closed): on 0 the list without the connection is
// stored; its keys leave the credential store with it.
void delete_connection_task(workspace_model::Workspace& workspace, std::uint64_t id, std::optional<std::size_t> answer,
                            QWidget* window);

}  // namespace orvo::menus
