#pragma once
// What the browser's controller (browser/controller.h) hands on to the rest
// of the browser, which answers it.

#include <QPoint>
#include <cstddef>
#include <string>
#include <vector>

#include "browser/model.h"
#include "browser/name_editor.h"
#include "browser/operation_hooks.h"

class QWidget;

namespace orvo::browser::controller {

// What the controller's commands start elsewhere in the browser: the
// operations, the search, the menus, the transfers and the preview. The
// browser answers them.
class Commands {
 public:
  virtual void confirm_delete(std::vector<Entry> entries, QWidget* window) = 0;
  virtual void begin_rename(NameEdit target, QWidget* window) = 0;
  virtual void open_search() = 0;
  virtual void close_search() = 0;
  virtual void open_search_result(std::size_t index) = 0;
  virtual void close_context_menu() = 0;
  // The context menu at a point of the window.
  virtual void open_menu(MenuTarget kind, std::vector<Entry> entries, QPoint at) = 0;
  // Local files and folders uploaded into `target` as one job.
  virtual void upload(std::vector<std::string> paths, std::string target) = 0;
  // The user picks files to upload into `folder`.
  virtual void pick_upload(std::string folder, QWidget* window) = 0;
  virtual void download(std::vector<Entry> entries, QWidget* window) = 0;
  // Entries (those that can move) moved into `target` after asking.
  virtual void move_into(std::vector<Entry> entries, std::string target) = 0;
  // The preview pane hidden, asking first about unsaved edits.
  virtual void close_preview() = 0;

 protected:
  ~Commands() = default;
};

}  // namespace orvo::browser::controller
