// What the browser view calls for drops, uploads, downloads, the context
// menu and the transfer panel.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "browser/menus.h"
#include "browser/operations.h"
#include "browser/operation_hooks.h"
#include "transfers/panel.h"

namespace orvo::browser {

namespace operations {

// Fills the table that operation_hooks() returns with lambdas that capture nothing: each one takes
// the browser as an argument and adapts the view's types to those of the operation it forwards to.
void install_view_hooks() {
  auto& hooks = operation_hooks();
  hooks.drop_on_folder = [](Browser& b, std::vector<Entry> entries, std::string target) {
    // The prompt's parent window is read from the layout at the time of the drop, not when the
    // hooks are installed.
    drop_on_folder(b, entries, std::move(target), b.layout.window.data());
  };
  hooks.start_transfer = [](Browser& b, std::vector<std::string> paths, std::string target) {
    std::vector<std::filesystem::path> local(paths.begin(), paths.end());
    start_transfer(b, std::move(local), std::move(target));
  };
  hooks.upload_files = [](Browser& b, std::string folder, QWidget* window) {
    upload_files(b, std::move(folder), true, true, window);
  };
  hooks.download_selection = [](Browser& b, std::vector<Entry> entries, QWidget*) {
    download_selection(b, std::move(entries));
  };
  hooks.open_context_menu = [](Browser& b, MenuTarget kind, std::vector<Entry> entries, QPoint at) {
    // The view's own enum crosses as its integer value, which menu_kind turns into the menu's
    // kind, and the integer point becomes float coordinates.
    menus::open_context_menu(b, menus::menu_kind(static_cast<int>(kind)), std::move(entries),
                             static_cast<float>(at.x()), static_cast<float>(at.y()));
  };
  // Nothing here keeps the new panel or gives it a parent widget, so the caller has to take it
  // over.
  hooks.transfers_panel = [](Browser& b) -> QWidget* { return new transfers::TransferPanel(b.transfers); };
}

}  // namespace operations
}  // namespace orvo::browser
