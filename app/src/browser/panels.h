#pragma once
// The browser's properties panel and context menu while open (menus.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/commands.h"
#include "browser/model.h"

namespace orvo::browser {

// The entry the open properties panel shows.
struct PropertiesView {
  std::string path;
  bool is_dir = false;
};

struct PropertiesPanel {
  std::optional<PropertiesView> entry;  // none while closed
  SharedText text;                      // null while the panel is closed
  // The newest load's number; an older answer is dropped.
  std::uint64_t generation = 0;
};

// What a context menu was opened on; the rows follow from it (menus.h).
enum class MenuKind : std::uint8_t { Entries, FolderPath, Background };

// An open context menu: its rows top to bottom, the entries frozen when it
// opened, and its top-left corner in window coordinates.
struct ContextMenu {
  std::vector<std::string_view> labels;
  std::vector<controller::Command> commands;  // each label's
  std::vector<std::string> hints;             // the key beside each label; empty for none
  std::vector<Entry> entries;
  float x = 0;
  float y = 0;
};

}  // namespace orvo::browser
