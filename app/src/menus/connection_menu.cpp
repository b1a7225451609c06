#include "menus/connection_menu.h"

#include <algorithm>

#include "profiles/profile.h"
#include "workspace/workspace.h"

namespace orvo::menus {
namespace {

constexpr const char* kSortLabels[] = {"手动", "名称", "最近使用", "存储用量"};
constexpr const char* kOverview = "总览";
constexpr const char* kThemeLabels[] = {"深色", "浅色"};
constexpr const char* kGroupLabel = "按服务商分组";
constexpr const char* kConnectionLabels[] = {"打开", "编辑", "复制", "关闭连接", "删除"};

std::optional<std::size_t> position_of(const workspace::Workspace& w, std::uint64_t id) {
  for (std::size_t i = 0; i < w.state.connections.size(); ++i) {
    if (w.state.connections[i].id == id) return i;
  }
  return std::nullopt;
}

void run_connection_item(workspace::Workspace& w, std::uint64_t id, std::size_t n, QWidget* window) {
  const auto i = position_of(w, id);
  if (!i) return;
  switch (n) {
    case 0:
      w.select_connection(*i, window);
      break;
    case 3:
      w.drop_browser(id);
      if (w.selection == id) w.selection.reset();
      break;
    default:
      // Edit, duplicate and delete belong to the connection dialog's module.
      break;
  }
}

}  // namespace

std::vector<PopupItem> popup_items_for(const workspace::Workspace& w, const PopupRequest& request) {
  std::vector<PopupItem> items;
  switch (request.kind) {
    case 0:
      for (int i = 0; i < 4; ++i) items.push_back({kSortLabels[i], static_cast<int>(w.state.sort) == i});
      break;
    case 1:
      items.push_back({kOverview, false});
      for (const auto& p : w.profiles) items.push_back({profiles::display_name(p), false});
      break;
    case 2:
      items.push_back({kThemeLabels[0], !w.state.light_theme});
      items.push_back({kThemeLabels[1], w.state.light_theme});
      break;
    case 3:
      items.push_back({kGroupLabel, w.state.grouped});
      break;
    case 5:
      for (const char* label : kConnectionLabels) items.push_back({label, false});
      break;
    default:
      // The wizard's pickers and the provider list come with their views.
      break;
  }
  return items;
}

void picker_options(workspace::Workspace& w, PopupRequest request, float x, float y) {
  w.popup = Popup{popup_items_for(w, request), request, x, y};
  w.notify();
}

void on_connection_menu(workspace::Workspace& w, PopupRequest request, std::size_t n, QWidget* window) {
  w.popup.reset();
  if (w.saving || w.loading) {
    w.notify();
    return;
  }
  switch (request.kind) {
    case 0: {
      constexpr state::SortMode kModes[] = {state::SortMode::Manual, state::SortMode::Name, state::SortMode::Recent,
                                            state::SortMode::Usage};
      w.state.sort = n < 4 ? kModes[n] : state::SortMode::Manual;
      w.save_state();
      break;
    }
    case 1:
      // The dashboard reloads for a changed tab on its next render.
      if (n >= 1 && n - 1 < w.profiles.size()) {
        w.dashboard_key = profiles::storage_identity(w.profiles[n - 1]);
      } else {
        w.dashboard_key.reset();
      }
      break;
    case 2:
      w.state.light_theme = n == 1;
      w.save_state();
      break;
    case 3:
      w.state.grouped = !w.state.grouped;
      w.save_state();
      break;
    case 5:
      run_connection_item(w, request.connection_id, n, window);
      break;
    default:
      break;
  }
  w.notify();
}

}  // namespace orvo::menus
