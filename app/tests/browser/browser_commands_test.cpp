// The browser's command table without a window or a bucket: each row's key
// hint is a key the program's keymap binds to the same command, each row
// shows in the menus and the toolbar its places name and nowhere else, and
// the commands run on small fakes of the parts they take.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/commands.h"
#include "browser/menus.h"
#include "browser/navigation.h"
#include "framework/keymap.h"
#include "main/keymap.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::browser {
namespace {

using controller::Command;

// A host that only writes down what the parts asked of it.
struct FakeHost : BrowserHost {
  std::vector<std::string> log;
  std::vector<BrowserEvent> events;
  void redraw() override { log.push_back("redraw"); }
  void set_status(SharedText, StatusKind) override { log.push_back("status"); }
  void set_status_line(SharedText) override { log.push_back("status line"); }
  void emit_event(BrowserEvent event) override { events.push_back(std::move(event)); }
  void load_listing() override { log.push_back("load"); }
  void close_overlays() override { log.push_back("close overlays"); }
  void open_entry(const Entry& entry) override { log.push_back("open " + entry.path); }
};

// The parts of a browser, each on its own, and the handles over them.
struct Parts {
  std::string folder;
  History history;
  FolderModel folder_model;
  SelectionModel selection;
  SearchState search;
  ViewLayout layout;
  std::optional<ContextMenu> menu;
  PropertiesPanel panel;
  Status status;
  std::string namespace_key = "ns";
  FakeHost host;

  Navigator nav() { return Navigator(folder, history, folder_model, selection, search, layout, host); }
  menus::MenuParts menu_parts() { return menus::MenuParts(menu, panel, status, folder, namespace_key, host); }
};

Entry entry(std::string path) {
  Entry e;
  e.is_dir = !path.empty() && path.back() == '/';
  std::string_view p = path;
  if (e.is_dir) p.remove_suffix(1);
  e.name = std::string(p.substr(p.rfind('/') + 1));
  e.path = std::move(path);
  return e;
}

// Every command has one row, and every key the keymap binds in the
// browser runs a row; a hint is the first of its command's keys, and the
// real keymap resolves that key, with the focus in a browser inside the
// workspace, to an action of the same command.
TEST(BrowserCommands, KeyHintsAreTheKeymapsKeysOfTheSameCommand) {
  std::set<Command> ids;
  for (const auto& row : controller::command_rows()) EXPECT_TRUE(ids.insert(row.id).second) << int(row.id);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(Command::ShowSyncData) + 1);

  ui::Keymap keymap;
  keymap::add_app_bindings(keymap);
  std::map<std::type_index, Command> by_action;
  for (const auto& a : controller::keymap_commands()) {
    by_action.emplace(a.action, a.command);
    EXPECT_EQ(a.make()->type(), a.action);
  }
  const std::vector<std::string> in_browser = {"Workspace", "Browser"};
  int hinted = 0;
  for (const auto& row : controller::command_rows()) {
    SCOPED_TRACE(std::string(row.label) + " #" + std::to_string(int(row.id)));
    const std::string hint = controller::key_hint(row.id);
    std::vector<std::string_view> keys;
    for (const auto& k : controller::key_commands()) {
      if (k.command == row.id) keys.push_back(k.keystroke);
    }
    ASSERT_EQ(hint.empty(), keys.empty());
    if (keys.empty()) continue;
    ++hinted;
    EXPECT_EQ(hint, controller::keystroke_hint(keys.front()));
    for (std::string_view key : keys) {
      const ui::KeyBinding* bound = keymap.resolve(*ui::Keystroke::parse(key), in_browser);
      ASSERT_TRUE(bound) << key;
      ASSERT_TRUE(by_action.contains(bound->action->type())) << key;
      EXPECT_EQ(by_action.at(bound->action->type()), row.id) << key;
    }
  }
  EXPECT_EQ(hinted, static_cast<int>(controller::keymap_commands().size()));

  struct Shown {
    const char* keystroke;
    const char* hint;
  };
  for (const Shown& c : {Shown{"enter", "Enter"}, Shown{"f2", "F2"}, Shown{"secondary-backspace", "Ctrl+Backspace"},
                         Shown{"secondary-shift-f", "Ctrl+Shift+F"}, Shown{"secondary-[", "Ctrl+["},
                         Shown{"secondary--", "Ctrl+-"}, Shown{"shift-f10", "Shift+F10"}}) {
    EXPECT_EQ(controller::keystroke_hint(c.keystroke), c.hint);
  }
}

// Each menu lists exactly the rows whose places name it, in the table's
// order, with their keys beside them where the keys act on what the menu
// acts on; the toolbar's two groups likewise.
TEST(BrowserCommands, RowsShowInTheirPlaces) {
  test::qt_app();
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  Parts parts;
  parts.folder = "a/";
  struct Case {
    const char* what;
    MenuKind kind;
    std::vector<std::string> paths;
    controller::Place place;
    bool keyed;
  };
  const Case cases[] = {
      {"one file", MenuKind::Entries, {"a/f"}, controller::kFileMenu, true},
      {"one folder", MenuKind::Entries, {"a/d/"}, controller::kFolderMenu, true},
      {"several", MenuKind::Entries, {"a/f", "a/d/"}, controller::kSeveralMenu, true},
      {"nothing selected", MenuKind::Entries, {}, controller::kBackgroundMenu, true},
      {"the background", MenuKind::Background, {}, controller::kBackgroundMenu, true},
      {"a crumb", MenuKind::FolderPath, {"a/d/"}, controller::kCrumbMenu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries;
    for (const auto& p : c.paths) entries.push_back(entry(p));
    parts.host.log.clear();
    menus::open_context_menu(parts.menu_parts(), c.kind, entries, 5, 6);
    ASSERT_TRUE(parts.menu);
    EXPECT_EQ(parts.host.log, std::vector<std::string>{"redraw"});
    std::vector<Command> want;
    std::vector<std::string_view> labels;
    std::vector<std::string> hints;
    for (const auto* row : controller::rows_in(c.place)) {
      want.push_back(row->id);
      labels.push_back(row->label);
      hints.push_back(c.keyed ? controller::key_hint(row->id) : std::string());
    }
    EXPECT_EQ(parts.menu->commands, want);
    EXPECT_EQ(parts.menu->labels, labels);
    EXPECT_EQ(parts.menu->hints, hints);
    for (const auto* row : controller::rows_in(c.place)) EXPECT_FALSE(row->label.empty());
  }
  // The top level is neither renamed nor deleted.
  menus::open_context_menu(parts.menu_parts(), MenuKind::FolderPath, {entry("")}, 0, 0);
  for (Command gone : {Command::Rename, Command::Delete}) {
    EXPECT_EQ(std::count(parts.menu->commands.begin(), parts.menu->commands.end(), gone), 0);
  }
  menus::close_context_menu(parts.menu_parts());
  EXPECT_FALSE(parts.menu);

  auto labels_in = [](controller::Place place) {
    std::vector<std::string_view> out;
    for (const auto* row : controller::rows_in(place)) {
      EXPECT_TRUE(row->icon) << row->label;
      out.push_back(row->label);
    }
    return out;
  };
  using L = std::vector<std::string_view>;
  EXPECT_EQ(labels_in(controller::kToolbarStart), (L{"向上", "刷新", "上传", "下载", "新建文件夹", "删除"}));
  EXPECT_EQ(labels_in(controller::kToolbarEnd), (L{"搜索", "列表", "平铺", "检查器", "传输"}));
  // The two 刷新 are two commands: the toolbar's keeps the row cache.
  EXPECT_EQ(controller::rows_in(controller::kToolbarStart)[1]->id, Command::Refresh);
  EXPECT_EQ(controller::key_hint(Command::Reload), "");
}

// Commands over navigation's parts alone, run on a fake host.
TEST(BrowserCommands, RunOnFakesOfTheirParts) {
  Parts parts;
  controller::go_up(parts.nav());  // at the top: nothing
  EXPECT_TRUE(parts.host.log.empty());
  parts.folder = "a/b/";
  controller::go_up(parts.nav());
  EXPECT_EQ(parts.folder, "a/");
  EXPECT_EQ(parts.history.back, std::vector<std::string>{"a/b/"});
  EXPECT_EQ(parts.host.log, (std::vector<std::string>{"close overlays", "load"}));

  parts.host.log.clear();
  controller::show_layout(parts.nav(), ViewMode::Tiles);
  EXPECT_EQ(parts.layout.mode, ViewMode::Tiles);
  controller::toggle_transfers(parts.nav());
  controller::toggle_transfers(parts.nav());
  EXPECT_FALSE(parts.layout.transfers_open);
  EXPECT_EQ(parts.host.log, (std::vector<std::string>{"redraw", "redraw", "redraw"}));
}

}  // namespace
}  // namespace orvo::browser
