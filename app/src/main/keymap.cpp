#include "main/keymap.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "browser/actions.h"
#include "preview/preview.h"
#include "settings/actions.h"
#include "workspace_model/actions.h"

namespace orvo::keymap {
namespace {

constexpr std::string_view kWorkspace = "Workspace";
constexpr std::string_view kBrowser = "Browser";
constexpr std::string_view kPreview = "Preview";

ui::KeyBinding must(std::string_view keystroke, std::unique_ptr<ui::Action> action,
                    std::optional<std::string_view> context) {
  auto b = ui::KeyBinding::make(keystroke, std::move(action), context);
  if (!b) {
    std::fprintf(stderr, "key binding \"%.*s\" rejected: %s\n", static_cast<int>(keystroke.size()),
                 keystroke.data(), b.error().full().c_str());
    std::abort();
  }
  return std::move(*b);
}

template <class A>
ui::KeyBinding binding(std::string_view keystroke, std::optional<std::string_view> context) {
  return must(keystroke, std::make_unique<A>(), context);
}

}  // namespace

void register_actions(ui::ActionRegistry& r) {
  r.add<workspace_model::ToggleSidebar>();
  r.add<workspace_model::Dashboard>();
  r.add<workspace_model::FindConnection>();
  r.add<workspace_model::Previous>();
  r.add<workspace_model::Next>();
  r.add<workspace_model::Open>();
  r.add<workspace_model::Clear>();
  r.add(ui::ActionEntry{std::string(SelectConnection::kName), typeid(SelectConnection), &SelectConnection::build,
                        std::nullopt, {}, std::nullopt, std::nullopt});
  r.add<workspace_model::OpenSettings>();
  r.add<workspace_model::CheckUpdate>();
  r.add<workspace_model::QuitApp>();
  r.add<settings::CloseSettings>();
  r.add<settings_window::ZoomSettings>();
  r.add<settings_window::BeginWindowMove>();
  r.add<preview::ZoomIn>();
  r.add<preview::ZoomOut>();
  r.add<preview::ZoomFit>();
  r.add<browser::SelectPrev>();
  r.add<browser::SelectNext>();
  r.add<browser::ExtendPrev>();
  r.add<browser::ExtendNext>();
  r.add<browser::SelectFirst>();
  r.add<browser::SelectLast>();
  r.add<browser::ExtendFirst>();
  r.add<browser::ExtendLast>();
  r.add<browser::PageUp>();
  r.add<browser::PageDown>();
  r.add<browser::ExtendPageUp>();
  r.add<browser::ExtendPageDown>();
  r.add<browser::Open>();
  r.add<browser::Activate>();
  r.add<browser::GoUp>();
  r.add<browser::GoBack>();
  r.add<browser::GoForward>();
  r.add<browser::Refresh>();
  r.add<browser::Delete>();
  r.add<browser::SelectAll>();
  r.add<browser::FocusFilter>();
  r.add<browser::OpenSearch>();
  r.add<browser::CloseSearch>();
  r.add<browser::Rename>();
  r.add<browser::OpenMenu>();
}

ui::KeyBinding bind_toggle_sidebar(std::string_view k) { return binding<workspace_model::ToggleSidebar>(k, kWorkspace); }
ui::KeyBinding bind_browser_open(std::string_view k) { return binding<browser::Open>(k, kBrowser); }
ui::KeyBinding bind_browser_go_up(std::string_view k) { return binding<browser::GoUp>(k, kBrowser); }
ui::KeyBinding bind_browser_open_menu(std::string_view k) { return binding<browser::OpenMenu>(k, kBrowser); }

std::vector<ui::KeyBinding> workspace_bindings() {
  std::vector<ui::KeyBinding> b;
  b.push_back(bind_toggle_sidebar("secondary-alt-s"));
  b.push_back(bind_toggle_sidebar("secondary-b"));
  b.push_back(binding<workspace_model::Dashboard>("secondary-1", kWorkspace));
  b.push_back(binding<workspace_model::FindConnection>("secondary-f", kWorkspace));
  b.push_back(binding<workspace_model::Previous>("up", kWorkspace));
  b.push_back(binding<workspace_model::Next>("down", kWorkspace));
  b.push_back(binding<workspace_model::Open>("enter", kWorkspace));
  b.push_back(binding<workspace_model::Clear>("escape", kWorkspace));
  b.push_back(binding<workspace_model::OpenSettings>("secondary-,", std::nullopt));
  return b;
}

ui::KeyBinding select_connection_binding(std::size_t i) {
  const std::string keystroke = "secondary-" + std::to_string(i + 2);
  return must(keystroke, std::make_unique<SelectConnection>(i), kWorkspace);
}

std::vector<ui::KeyBinding> settings_bindings() {
  std::vector<ui::KeyBinding> b;
  b.push_back(binding<settings::CloseSettings>("secondary-w", "SettingsWindow"));
  return b;
}

std::vector<ui::KeyBinding> browser_bindings() {
  std::vector<ui::KeyBinding> b;
  b.push_back(binding<browser::SelectPrev>("up", kBrowser));
  b.push_back(binding<browser::SelectNext>("down", kBrowser));
  b.push_back(binding<browser::ExtendPrev>("shift-up", kBrowser));
  b.push_back(binding<browser::ExtendNext>("shift-down", kBrowser));
  b.push_back(bind_browser_open("enter"));
  b.push_back(binding<browser::Activate>("space", kBrowser));
  b.push_back(bind_browser_open("secondary-down"));
  b.push_back(bind_browser_go_up("backspace"));
  b.push_back(bind_browser_go_up("secondary-up"));
  b.push_back(binding<browser::GoBack>("secondary-[", kBrowser));
  b.push_back(binding<browser::GoForward>("secondary-]", kBrowser));
  b.push_back(binding<browser::Refresh>("secondary-r", kBrowser));
  b.push_back(binding<browser::Delete>("secondary-backspace", kBrowser));
  b.push_back(binding<browser::SelectAll>("secondary-a", kBrowser));
  b.push_back(binding<browser::FocusFilter>("secondary-f", kBrowser));
  b.push_back(binding<browser::OpenSearch>("secondary-shift-f", kBrowser));
  b.push_back(binding<browser::CloseSearch>("escape", kBrowser));
  b.push_back(binding<browser::Rename>("f2", kBrowser));
  b.push_back(bind_browser_open_menu("shift-f10"));
  b.push_back(bind_browser_open_menu("contextmenu"));
  b.push_back(bind_browser_open_menu("apps"));
  // The platform's list keys, beside the fixed table.
  b.push_back(binding<browser::SelectFirst>("home", kBrowser));
  b.push_back(binding<browser::SelectLast>("end", kBrowser));
  b.push_back(binding<browser::ExtendFirst>("shift-home", kBrowser));
  b.push_back(binding<browser::ExtendLast>("shift-end", kBrowser));
  b.push_back(binding<browser::PageUp>("pageup", kBrowser));
  b.push_back(binding<browser::PageDown>("pagedown", kBrowser));
  b.push_back(binding<browser::ExtendPageUp>("shift-pageup", kBrowser));
  b.push_back(binding<browser::ExtendPageDown>("shift-pagedown", kBrowser));
  b.push_back(binding<browser::Delete>("delete", kBrowser));
  b.push_back(binding<preview::ZoomIn>("secondary-=", kPreview));
  b.push_back(binding<preview::ZoomOut>("secondary--", kPreview));
  b.push_back(binding<preview::ZoomFit>("secondary-0", kPreview));
  return b;
}

void add_app_bindings(ui::Keymap& keymap) {
  keymap.add_bindings(workspace_bindings());
  for (std::size_t i = 0; i < 8; ++i) {
    std::vector<ui::KeyBinding> one;
    one.push_back(select_connection_binding(i));
    keymap.add_bindings(std::move(one));
  }
  keymap.add_bindings(settings_bindings());
  keymap.add_bindings(browser_bindings());
}

}  // namespace orvo::keymap
