// The browser's context menu (rows and commands) and its upload and
// download hand-off, on the model: a real favorites.json, moto, local
// folders under the test's HOME, the picker answered through the recorder.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/commands.h"
#include "browser/data.h"
#include "browser/menus.h"
#include "browser/navigation.h"
#include "browser/operations.h"
#include "browser/operations_fixture.h"
#include "favorites/favorites.h"
#include "framework/path_picker.h"
#include "framework/prompt.h"
#include "paths/paths.h"
#include "platform/files.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using Labels = std::vector<std::string_view>;

struct BrowserMenu : OperationsFixture {
  ui::ScopedRecordedPrompts prompts;
  ui::ScopedRecordedPathPickers pickers;
  std::vector<BrowserEvent> events;
  ui::Subscription sub;

  ui::Handle<Browser> watched(bool indexed, std::string folder = {}) {
    auto b = browser(indexed, direct, std::move(folder));
    sub = b->subscribe([this](const BrowserEvent& e) { events.push_back(e); });
    return b;
  }
  void favourites(const favorites::FavoriteList& list) {
    ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
    ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), favorites::to_json(list)));
  }
  Labels open(Browser& b, MenuKind kind, std::vector<Entry> entries) {
    ui::update(b, [&](Browser& x) { menus::open_context_menu(menus::MenuParts(x), kind, std::move(entries), 10, 20); });
    return b.context_menu ? b.context_menu->labels : Labels{{"<closed>"}};
  }
  // Clicks the row labelled `label`, as the menu's row runs its command.
  void run(Browser& b, std::string_view label) {
    ASSERT_TRUE(b.context_menu);
    const auto& labels = b.context_menu->labels;
    const auto row = std::find(labels.begin(), labels.end(), label);
    ASSERT_NE(row, labels.end()) << label;
    const controller::Command command = b.context_menu->commands[row - labels.begin()];
    ui::update(b, [&](Browser& x) { controller::run_from_menu(x, command, x.context_menu->entries, nullptr); });
    EXPECT_FALSE(b.context_menu);
  }
};

// Kind × entries × the top level × a favourite of this connection or of
// another, in one table.
TEST_F(BrowserMenu, Rows) {
  auto b = watched(false, "a/");
  const std::string mine = "ns-" + bucket;
  favourites({{mine, "a/fav.txt", false}, {mine, "a/fd/", true}, {"other", "a/f.txt", false}, {mine, "", true}});
  const Labels file = {"收藏", "下载", "重命名", "复制预签名链接", "复制路径", "属性", "删除"};
  const Labels folder = {"收藏", "打开", "重命名", "复制路径", "属性", "迁移到…", "删除"};
  const Labels several = {"下载", "复制路径", "迁移到…", "删除"};
  const Labels background = {"新建文件夹", "上传文件", "上传文件夹", "刷新", "显示同步数据", "迁移到…"};
  const Labels crumb = {"收藏", "打开", "重命名", "复制路径", "属性", "新建文件夹", "迁移到…", "删除"};
  struct Case {
    const char* what;
    MenuKind kind;
    std::vector<std::string> paths;
    Labels rows;
  };
  const Case cases[] = {
      {"one file", MenuKind::Entries, {"a/f.txt"}, file},
      {"a favourite file",
       MenuKind::Entries,
       {"a/fav.txt"},
       {"取消收藏", "下载", "重命名", "复制预签名链接", "复制路径", "属性", "删除"}},
      {"one folder", MenuKind::Entries, {"a/d/"}, folder},
      {"a favourite folder",
       MenuKind::Entries,
       {"a/fd/"},
       {"取消收藏", "打开", "重命名", "复制路径", "属性", "迁移到…", "删除"}},
      {"several", MenuKind::Entries, {"a/f.txt", "a/fav.txt"}, several},
      {"nothing selected", MenuKind::Entries, {}, background},
      {"the background", MenuKind::Background, {}, background},
      {"a breadcrumb", MenuKind::FolderPath, {"a/d/"}, crumb},
      {"the top level's breadcrumb, a favourite",
       MenuKind::FolderPath,
       {""},
       {"取消收藏", "打开", "复制路径", "属性", "新建文件夹", "迁移到…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries;
    for (const auto& p : c.paths) entries.push_back(entry(p));
    EXPECT_EQ(open(*b, c.kind, entries), c.rows);
    EXPECT_EQ(b->context_menu->entries.size(), c.paths.size());
  }
  // An unreadable favorites.json counts as no favourite.
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), "[{"));
  EXPECT_EQ(open(*b, MenuKind::Entries, {entry("a/fav.txt")}), file);
  // Going to another folder closes it.
  ui::update(*b, [&](Browser& x) { navigate_to(Navigator(x), "z/", true); });
  EXPECT_FALSE(b->context_menu);
}

// The keys shown beside the rows: only where the key does the row's command
// on what the menu was opened on, never a key that runs something else
// (Enter on a file previews it; Ctrl+R keeps the row cache).
TEST_F(BrowserMenu, ShortcutHints) {
  auto b = watched(false, "a/");
  using Hints = std::vector<std::pair<std::string_view, std::string_view>>;
  struct Case {
    const char* what;
    MenuKind kind;
    std::vector<std::string> paths;
    Hints hints;
  };
  const Case cases[] = {
      {"one file", MenuKind::Entries, {"a/f.txt"}, {{"重命名", "F2"}, {"删除", "Ctrl+Backspace"}}},
      {"one folder", MenuKind::Entries, {"a/d/"}, {{"打开", "Enter"}, {"重命名", "F2"}, {"删除", "Ctrl+Backspace"}}},
      {"several", MenuKind::Entries, {"a/f.txt", "a/g.txt"}, {{"删除", "Ctrl+Backspace"}}},
      {"nothing selected", MenuKind::Entries, {}, {}},
      {"the background", MenuKind::Background, {}, {}},
      {"a breadcrumb", MenuKind::FolderPath, {"a/d/"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries;
    for (const auto& p : c.paths) entries.push_back(entry(p));
    open(*b, c.kind, entries);
    const auto& menu = *b->context_menu;
    ASSERT_EQ(menu.hints.size(), menu.labels.size());
    Hints got;
    for (std::size_t i = 0; i < menu.labels.size(); ++i) {
      if (!menu.hints[i].empty()) got.emplace_back(menu.labels[i], menu.hints[i]);
    }
    EXPECT_EQ(got, c.hints);
  }
}

// Every command, on the entries the menu froze when it opened.
TEST_F(BrowserMenu, Commands) {
  auto b = watched(false, "a/");
  // Copy path: lines, no trailing line feed; the entries are the menu's,
  // whatever the listing did since.
  open(*b, MenuKind::Entries, {entry("a/x.txt"), entry("a/d/"), entry("a/y z.txt")});
  b->selection_model.rows.clear();
  ui::update(*b, [&](Browser& x) { data::load_listing(x); });
  run(*b, "复制路径");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "a/x.txt\na/d/\na/y z.txt");

  // Refresh: every cached folder goes, the folder is loaded again.
  b->listing.cache.insert("a/", std::make_shared<const RowList>());
  b->listing.cache.insert("q/", std::make_shared<const RowList>());
  auto loads = b->listing.generation;
  open(*b, MenuKind::Background, {});
  run(*b, "刷新");
  EXPECT_FALSE(b->listing.cache.contains("q/"));
  EXPECT_GT(b->listing.generation, loads);

  // Show sync data flips and flips back; the label stays.
  for (bool expected : {true, false}) {
    EXPECT_EQ(open(*b, MenuKind::Background, {})[4], "显示同步数据");
    run(*b, "显示同步数据");
    EXPECT_EQ(b->folder_model.show_sync_data, expected);
  }

  // Migrate: a folder gives its prefix; files the folder and their paths.
  open(*b, MenuKind::Entries, {entry("a/d/")});
  run(*b, "迁移到…");
  open(*b, MenuKind::Entries, {entry("a/x.txt"), entry("a/y.txt")});
  run(*b, "迁移到…");
  open(*b, MenuKind::Background, {});
  run(*b, "迁移到…");
  ui::update(*b, [](Browser&) {});
  using M = BrowserEvent::MigrateRequested;
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<M>(events[0].value), (M{"a/d/", {}}));
  EXPECT_EQ(std::get<M>(events[1].value), (M{"a/", {"a/x.txt", "a/y.txt"}}));
  EXPECT_EQ(std::get<M>(events[2].value), (M{"a/", {}}));

  // New folder from a breadcrumb: its parent is the crumb, checked at once.
  open(*b, MenuKind::FolderPath, {entry("a/d/")});
  run(*b, "新建文件夹");
  ASSERT_TRUE(b->name_editor.edit);
  EXPECT_EQ(std::get<NameEdit::NewFolder>(b->name_editor.edit->target).prefix, "a/d/");
  EXPECT_EQ(text_of(b->name_editor.error), "名称不能为空");
  // Rename opens the editor on the entry.
  open(*b, MenuKind::Entries, {entry("a/x.txt")});
  run(*b, "重命名");
  ASSERT_TRUE(b->name_editor.edit);
  EXPECT_EQ(std::get<NameEdit::Rename>(b->name_editor.edit->target).entry.path, "a/x.txt");
  // Properties, delete (its prompt), upload pickers.
  open(*b, MenuKind::Entries, {entry("a/x.txt")});
  run(*b, "属性");
  EXPECT_EQ(b->properties_panel.entry->path, "a/x.txt");
  open(*b, MenuKind::Entries, {entry("a/x.txt"), entry("a/d/")});
  run(*b, "删除");
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].request.message, "删除所选的 2 个对象？");
  open(*b, MenuKind::Background, {});
  run(*b, "上传文件");
  open(*b, MenuKind::Background, {});
  run(*b, "上传文件夹");
  ASSERT_EQ(pickers.shown.size(), 2u);
  EXPECT_EQ(pickers.shown[0].options, (ui::PathPickerOptions{true, false, true}));
  EXPECT_EQ(pickers.shown[1].options, (ui::PathPickerOptions{false, true, true}));
  // Open goes into the folder.
  open(*b, MenuKind::Entries, {entry("a/d/")});
  run(*b, "打开");
  EXPECT_EQ(b->folder, "a/d/");
  EXPECT_EQ(b->history.back.back(), "a/");
}

void write(const std::filesystem::path& p, const std::string& body) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << body;
}

// Uploads: the picker's options, the prefix of the click, the keys of a
// folder tree, and what the browser does when they are done.
TEST_F(BrowserMenu, UploadHandOff) {
  const auto local = test::fresh_dir("local");
  write(local / "c.txt", "c");
  write(local / "photos" / "x.jpg", "x");
  write(local / "photos" / "sub" / "y.txt", "y");
  write(local / "photos" / ".DS_Store", "junk");
  auto b = watched(true, "a/");

  // A cancelled picker uploads nothing and opens no panel.
  ui::update(*b, [&](Browser& x) { operations::upload_files(Work(x), x.folder, true, true, nullptr); });
  ASSERT_EQ(pickers.shown.size(), 1u);
  EXPECT_EQ(pickers.shown[0].options, (ui::PathPickerOptions{true, true, true}));
  pickers.shown[0].answer = {};
  pump_for(300ms);
  EXPECT_FALSE(b->layout.transfers_open);
  EXPECT_TRUE(b->transfers->jobs().empty());

  // Navigating while the picker is open changes nothing.
  ui::update(*b, [&](Browser& x) { operations::upload_files(Work(x), x.folder, true, true, nullptr); });
  ui::update(*b, [&](Browser& x) { navigate_to(Navigator(x), "", true); });
  b->listing.cache.insert("a/photos/sub/", std::make_shared<const RowList>());
  auto loads = b->listing.generation;
  const auto sizes = b->folder_model.sizes_requested;
  pickers.shown[1].answer.send({local / "c.txt", local / "photos"});
  ASSERT_TRUE(test::pump_until([&] { return b->transfers->jobs().size() == 3 && !b->busy(); }));
  EXPECT_TRUE(b->layout.transfers_open);
  EXPECT_EQ(test::rclone_tree(srv, bucket, "a"),
            (std::set<std::string>{"c.txt", "photos/", "photos/x.jpg", "photos/sub/", "photos/sub/y.txt"}));
  // Recorded in the index; the folder's cached rows gone; below the shown
  // folder (the top), so the listing reloads.
  const std::string ns = std::to_string(*b->namespace_id);
  ASSERT_TRUE(test::pump_until([&] {
    return sql("SELECT COUNT(*) FROM objects o JOIN dirs d ON o.dir = d.id WHERE d.ns = " + ns +
               " AND d.path || o.name IN ('a/c.txt', 'a/photos/x.jpg', 'a/photos/sub/y.txt')") == 3;
  }));
  EXPECT_FALSE(b->listing.cache.contains("a/photos/sub/"));
  EXPECT_GT(b->listing.generation, loads);

  // Dropped on a folder beside the shown one: only the sizes are read again.
  ui::update(*b, [&](Browser& x) { navigate_to(Navigator(x), "z/", true); });
  loads = b->listing.generation;
  ui::update(*b,
             [&](Browser& x) { operations::start_transfer(operations::TransferParts(x), {local / "c.txt"}, "a/b/"); });
  ASSERT_TRUE(test::pump_until([&] { return b->transfers->jobs().size() == 4 && !b->busy(); }));
  pump_for(200ms);
  EXPECT_EQ(body("a/b/c.txt"), "c");
  EXPECT_EQ(b->listing.generation, loads);
  EXPECT_GT(b->folder_model.sizes_requested, sizes);
}

// Downloads go to the downloads folder of user-dirs.dirs; nothing for an
// empty selection.
TEST_F(BrowserMenu, DownloadHandOff) {
  put("d/x.txt", "xx");
  put("d/e/y.txt", "yy");
  const auto home = test::fresh_dir("home");
  ::setenv("HOME", home.c_str(), 1);
  write(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n");
  std::filesystem::create_directories(home / "下载");
  auto b = watched(false, "");
  ui::update(*b, [&](Browser& x) { operations::download_selection(Work(x), {}); });
  pump_for(200ms);
  EXPECT_FALSE(b->layout.transfers_open);

  // A folder downloads its tree (the several-entry menu's 下载 on it alone).
  open(*b, MenuKind::Entries, {entry("d/")});
  ui::update(*b, [&](Browser& x) {
    controller::run_from_menu(x, controller::Command::Download, x.context_menu->entries, nullptr);
  });
  ASSERT_TRUE(test::pump_until([&] { return b->transfers->jobs().size() == 2 && !b->busy(); }));
  EXPECT_TRUE(b->layout.transfers_open);
  std::set<std::string> got;
  for (const auto& f : std::filesystem::recursive_directory_iterator(home / "下载")) {
    if (f.is_regular_file()) got.insert(std::filesystem::relative(f.path(), home / "下载").string());
  }
  EXPECT_EQ(got, (std::set<std::string>{"d/x.txt", "d/e/y.txt"}));
}

}  // namespace
}  // namespace orvo::browser
