#pragma once
// What the browser's controller hands to the operations that move, upload
// and download entries, to the context menu and to the transfer panel. The
// operations module installs them; until it does, each does nothing.
// Tests install recorders.

#include <QPoint>
#include <functional>
#include <string>
#include <vector>

#include "browser/model.h"

class QWidget;

namespace orvo::browser {

class Browser;

// The context menu's kinds: the entry menu, the folder menu of a crumb and
// the background menu of the folder.
enum class MenuTarget { Entries = 0, Crumb = 2, Background = 3 };

struct OperationHooks {
  // Moves `entries` (already those that can move) into the folder `target`
  // after asking.
  std::function<void(Browser&, std::vector<Entry> entries, std::string target)> drop_on_folder;
  // Uploads local files and folders into `target` as one job.
  std::function<void(Browser&, std::vector<std::string> paths, std::string target)> start_transfer;
  // Lets the user pick files and uploads them into `folder`.
  std::function<void(Browser&, std::string folder, QWidget* window)> upload_files;
  std::function<void(Browser&, std::vector<Entry> entries, QWidget* window)> download_selection;
  // Opens the context menu at a point of the window.
  std::function<void(Browser&, MenuTarget kind, std::vector<Entry> entries, QPoint at)> open_context_menu;
  // The transfer panel of the browser's transfer list, made once per view.
  std::function<QWidget*(Browser&)> transfers_panel;
};

// The installed hooks (UI thread).
OperationHooks& operation_hooks();

}  // namespace orvo::browser
