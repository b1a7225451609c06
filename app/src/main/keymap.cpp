/*
 * Turns the program's keystrokes into key bindings and registers the action types they and the
 * menu use. The bindings made here pass through one helper that ends the process when a keystroke
 * is refused, so the batch functions have no error to return. The browser's keys come from its own
 * command tables, the other keystrokes are written out here. Each batch is a plain vector that a
 * caller adds to the keymap.
 */
#include "main/keymap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "browser/actions.h"
#include "browser/commands.h"
#include "preview/preview.h"
#include "settings/actions.h"
#include "workspace_model/actions.h"

namespace orvo::keymap {
namespace {

constexpr std::string_view kWorkspace = "Workspace";
constexpr std::string_view kBrowser = "Browser";
constexpr std::string_view kPreview = "Preview";

// Unwraps the binding or aborts after printing the keystroke and the reason. A context of nullopt
// is passed on as it is.
ui::KeyBinding must(std::string_view keystroke, std::unique_ptr<ui::Action> action,
                    std::optional<std::string_view> context) {
  auto b = ui::KeyBinding::make(keystroke, std::move(action), context);
  if (!b) {
    // A string_view need not end in a null character, so its length is passed through %.*s.
    std::fprintf(stderr, "key binding \"%.*s\" rejected: %s\n", static_cast<int>(keystroke.size()),
                 keystroke.data(), b.error().full().c_str());
    std::abort();
  }
  return std::move(*b);
}

// For actions that are built without arguments. One that carries a value, such as SelectConnection
// with its index, goes to must() directly.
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
  // SelectConnection carries an index, so its entry is written out with the action's own build
  // function.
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
  // The only binding of this batch without a context; the other eight are limited to the
  // workspace.
  b.push_back(binding<workspace_model::OpenSettings>("secondary-,", std::nullopt));
  return b;
}

ui::KeyBinding select_connection_binding(std::size_t i) {
  // Selection starts at 2 because secondary-1 is the dashboard: i = 0 gives secondary-2 and i = 7
  // gives secondary-9. Keep i at 7 or below, since 8 would give "secondary-10", which is no single
  // digit key.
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
  // The browser's keys bind its commands' ids: the table is the browser's.
  for (const browser::controller::KeyCommand& key : browser::controller::key_commands()) {
    const auto& actions = browser::controller::keymap_commands();
    // Joins the two browser tables by command id: one gives the keystroke, the other makes the
    // action. A key added to the first needs its command in the second as well, because the action
    // is made from the entry found here.
    const auto bound =
        std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.command == key.command; });
    b.push_back(must(key.keystroke, bound->make(), kBrowser));
  }
  b.push_back(binding<preview::ZoomIn>("secondary-=", kPreview));
  // The first hyphen separates the modifier, the second is the key itself.
  b.push_back(binding<preview::ZoomOut>("secondary--", kPreview));
  b.push_back(binding<preview::ZoomFit>("secondary-0", kPreview));
  return b;
}

// launch() goes through the same sequence itself, with a named step before each group, so a batch
// added or moved here has to be changed there too.
void add_app_bindings(ui::Keymap& keymap) {
  keymap.add_bindings(workspace_bindings());
  // Each selection is added as a batch of its own, eight calls for secondary-2 to secondary-9.
  for (std::size_t i = 0; i < 8; ++i) {
    std::vector<ui::KeyBinding> one;
    one.push_back(select_connection_binding(i));
    keymap.add_bindings(std::move(one));
  }
  keymap.add_bindings(settings_bindings());
  keymap.add_bindings(browser_bindings());
}

}  // namespace orvo::keymap
