#pragma once
// The application menu "Orvo": settings, update check, quit. It is kept for
// the application and no menu bar draws it; each entry dispatches its
// action by name.

#include <functional>
#include <memory>
#include <string_view>

#include <QMenu>

namespace orvo::menus {

struct MenuEntry {
  const char* label;  // nullptr: a separator
  std::string_view action;
};

inline constexpr const char* kMenuTitle = "Orvo";
inline constexpr MenuEntry kMenuEntries[] = {
    {"设置…", "workspace::OpenSettings"},
    {"检查更新…", "workspace::CheckUpdate"},
    {nullptr, ""},
    {"退出 Orvo", "workspace::QuitApp"},
};

// `dispatch` receives the action name of a chosen entry.
std::unique_ptr<QMenu> application_menu(std::function<void(std::string_view)> dispatch);

}  // namespace orvo::menus
