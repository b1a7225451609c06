/*
 * Fills the workspace's popups and carries out the picked item. A request's kind selects a branch
 * twice: popup_items lays the items out, and on_connection_menu later gets only the item's
 * position, so the order in one must match the cases in the other. Sort, theme and grouping
 * choices are written to the shell state and saved at once. Deletion takes a longer path, from
 * run_connection_item through confirm_delete_connection to delete_connection_task once the prompt
 * is answered.
 */
#include "menus/connection_menu.h"

#include <algorithm>

#include <QPointer>

#include "connection/form.h"
#include "connection/save.h"
#include "failure/text.h"
#include "framework/prompt.h"
#include "framework/task.h"
#include "profiles/profile.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::menus {
namespace {

// The position is the choice: popup_items compares it with the numeric value of state.sort, and
// on_connection_menu uses it to index kModes.
constexpr const char* kSortLabels[] = {"手动", "名称", "最近使用", "存储用量"};
constexpr const char* kOverview = "总览";
constexpr const char* kThemeLabels[] = {"深色", "浅色"};
constexpr const char* kGroupLabel = "按服务商分组";
// run_connection_item switches on these positions, so a label that moves needs its case moved too.
constexpr const char* kConnectionLabels[] = {"打开", "编辑", "复制", "关闭连接", "删除"};
constexpr const char* kDeleteDetail = "保存的密钥会一并从这台电脑移除。存储桶和对象不受影响。";
constexpr const char* kDeleteAnswers[] = {"删除", "取消"};

// Callers hold an id and look up its position at the moment of use, because positions shift when
// the list changes.
std::optional<std::size_t> position_of(const state::State& state, std::uint64_t id) {
  for (std::size_t i = 0; i < state.connections.size(); ++i) {
    if (state.connections[i].id == id) return i;
  }
  return std::nullopt;
}

void run_connection_item(workspace_model::Workspace& w, std::uint64_t id, std::size_t n, QWidget* window) {
  const auto i = position_of(w.state, id);
  if (!i) return;
  switch (n) {
    case 0:
      w.select_connection(*i, window);
      break;
    case 1:
      connection::ConnectionForm::open(w, *i, window);
      break;
    case 2:
      if (auto copy = connection::with_copy({w.profiles, w.state}, id)) {
        connection::save_profiles(w, std::move(*copy), false, std::nullopt, window);
      }
      break;
    case 3:
      w.drop_browser(id);
      // The selection is cleared only when it names the closed connection; closing another row
      // leaves it alone.
      if (w.selection == id) w.selection.reset();
      break;
    case 4:
      confirm_delete_connection(w, id, window);
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<workspace_model::PopupItem> popup_items_for(const workspace_model::Workspace& w, const workspace_model::PopupRequest& request) {
  // Kind 4 is built from the whole workspace, which MenuSource does not carry, so it goes through
  // a hook; an unset hook yields an empty list.
  if (request.kind != 4) return popup_items({{w.profiles, w.state}, w.dialog.get()}, request);
  auto& picker = workspace_model::neighbours().wizard_picker_items;
  return picker ? picker(w, request.sub_kind) : std::vector<workspace_model::PopupItem>{};
}

std::vector<workspace_model::PopupItem> popup_items(MenuSource source, const workspace_model::PopupRequest& request) {
  const state::State& state = source.list.state;
  std::vector<workspace_model::PopupItem> items;
  switch (request.kind) {
    case 0:
      for (int i = 0; i < 4; ++i) items.push_back({kSortLabels[i], static_cast<int>(state.sort) == i});
      break;
    case 1:
      // The overview takes position 0, which shifts the profiles by one: profiles[2] is item 3
      // here, and on_connection_menu subtracts the one again.
      items.push_back({kOverview, false});
      for (const auto& p : source.list.profiles) items.push_back({profiles::display_name(p), false});
      break;
    case 2:
      items.push_back({kThemeLabels[0], !state.light_theme});
      items.push_back({kThemeLabels[1], state.light_theme});
      break;
    case 3:
      items.push_back({kGroupLabel, state.grouped});
      break;
    case 5:
      for (const char* label : kConnectionLabels) items.push_back({label, false});
      break;
    case 6: {
      auto names = connection::provider_names(source.form);
      for (std::size_t i = 0; i < names.names.size(); ++i) {
        items.push_back({std::move(names.names[i]), i == names.current});
      }
      break;
    }
    default:
      break;
  }
  return items;
}

void picker_options(workspace_model::Workspace& w, workspace_model::PopupRequest request, float x, float y) {
  w.popup = workspace_model::Popup{popup_items_for(w, request), request, x, y};
  w.notify();
}

void on_connection_menu(workspace_model::Workspace& w, workspace_model::PopupRequest request, std::size_t n, QWidget* window) {
  // Reset ahead of the busy check, so a choice made during a load or save still closes the popup.
  w.popup.reset();
  if (w.saving || w.loading) {
    w.notify();
    return;
  }
  switch (request.kind) {
    case 0: {
      constexpr state::SortMode kModes[] = {state::SortMode::Manual, state::SortMode::Name, state::SortMode::Recent,
                                            state::SortMode::Usage};
      // A position past the four modes falls back to manual order instead of reading beyond
      // kModes.
      w.state.sort = n < 4 ? kModes[n] : state::SortMode::Manual;
      w.save_state();
      break;
    }
    case 1:
      // The dashboard reloads for a changed tab on its next render.
      if (n >= 1 && n - 1 < w.profiles.size()) {
        w.dashboard->key = profiles::storage_identity(w.profiles[n - 1]);
      } else {
        w.dashboard->key.reset();
      }
      break;
    case 2:
      w.state.light_theme = n == 1;
      w.save_state();
      break;
    case 3:
      // This menu has a single item, so n is not read and a choice flips the flag.
      w.state.grouped = !w.state.grouped;
      w.save_state();
      break;
    case 4:
      if (auto& choose = workspace_model::neighbours().choose_wizard_picker) choose(w, request.sub_kind, n);
      break;
    case 5:
      run_connection_item(w, request.connection_id, n, window);
      break;
    case 6:
      connection::pick_provider(w.dialog.get(), w, n);
      break;
    default:
      break;
  }
  w.notify();
}

void confirm_delete_connection(workspace_model::Workspace& w, std::uint64_t id, QWidget* window) {
  // Named: the menu may have been opened on a row other than the selected one.
  const auto i = position_of(w.state, id);
  // The position comes from state.connections but indexes w.profiles, so it is checked against
  // that list's length too.
  if (!i || *i >= w.profiles.size()) return;
  const std::string message = "删除连接" + failure::quoted(profiles::display_name(w.profiles[*i])) + "？";
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, message, kDeleteDetail,
                          {kDeleteAnswers[0], kDeleteAnswers[1]}, 1);  // Return keeps the connection
  QPointer<QWidget> win(window);
  // Kept because a null win has two meanings: no window was given, or the window died while the
  // prompt was up. Only the second calls the deletion off.
  const bool had_window = window != nullptr;
  ui::await_reply(&w, std::move(reply),
                  [id, win, had_window](workspace_model::Workspace& ws, std::optional<std::size_t> answer) {
                    // The window went with its prompt: nothing is deleted.
                    if (had_window && !win) return;
                    ui::update(ws, [&](workspace_model::Workspace& target) {
                      delete_connection_task(target, id, answer, win);
                    });
                  })
      .detach();
}

void delete_connection_task(workspace_model::Workspace& w, std::uint64_t id, std::optional<std::size_t> answer,
                            QWidget* window) {
  // An empty optional compares unequal to 0, so a closed prompt ends here just as position 1 does.
  if (answer != 0u) return;
  // Its browser and the selection go once the list without it is stored.
  if (auto list = connection::without_connection({w.profiles, w.state}, id)) {
    connection::save_profiles(w, std::move(*list), false, std::nullopt, window);
  }
}

}  // namespace orvo::menus
