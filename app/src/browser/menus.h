#pragma once
// The context menu: its rows for what it was opened on, each a command of
// the browser's table (browser/commands.h). Also the menu's background tasks: the favourite toggle, the presigned
// link, and the "属性" readings that fill the properties panel. Each hands
// its work to a detached job and applies the answer through a weak handle.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser.h"
#include "browser/work.h"
#include "favorites/favorites.h"
#include "objects/read.h"
#include "store/totals.h"

namespace orvo::browser::menus {

inline constexpr std::string_view kFavoriteFailed = "保存收藏失败：";
inline constexpr std::string_view kLinkCopied = "链接已复制（有效期 7 天）";
inline constexpr std::string_view kLinkFailed = "链接生成失败：";
inline constexpr std::string_view kReadingProperties = "正在读取属性…";
inline constexpr std::string_view kReadingFolderSize = "正在读取目录大小…";
inline constexpr std::string_view kFolderSizeUnavailable = "目录大小：计算中（索引不可用）";
inline constexpr std::string_view kPartial = "部分 / 计算中 ";

inline constexpr std::string_view kUnfavorite = "取消收藏";

// What the menu and the properties card change without starting work:
// their own state, the status line, the folder and connection they are
// about, and the host that redraws and takes events.
struct MenuParts {
  explicit MenuParts(Browser& browser);
  MenuParts(std::optional<ContextMenu>& context_menu, PropertiesPanel& properties_panel, Status& status,
            const std::string& folder, const std::string& namespace_key, BrowserHost& host);
  std::optional<ContextMenu>& context_menu;
  PropertiesPanel& properties_panel;
  Status& status;
  const std::string& folder;
  const std::string& namespace_key;
  BrowserHost& host;
};

// The table place whose rows a menu of `kind` on `entries` lists.
controller::Place menu_place(MenuKind kind, const std::vector<Entry>& entries);
// Opens the menu, replacing an open one: the rows of the kind and entries,
// without "重命名" and "删除" on the top level, "取消收藏" for a favourite of
// this connection (favorites.json is read here; an unreadable one counts
// as no favourite). Beside each row its key, where the keys act on what
// the menu acts on (`keyed`: the selection, or the folder shown); never in
// a crumb's menu.
void open_context_menu(MenuParts menu, MenuKind kind, std::vector<Entry> entries, float x, float y, bool keyed = true);
void close_context_menu(MenuParts menu);

// "迁移到…": asks the workspace for the migration wizard, from a folder
// entry alone, else from the shown folder with the entries' keys.
void request_migration(MenuParts menu, const std::vector<Entry>& entries);

// The end of a job that rewrote favorites.json: FavoritesChanged for the
// workspace, or the status text `failed` with the error (no notice).
void on_favorites_written(MenuParts menu, Result<favorites::FavoriteList> written, std::string_view failed);

// "收藏" and "取消收藏".
void toggle_favorite_task(const Work& work, const Entry& entry);
// "复制预签名链接": a 7-day read link onto the clipboard.
void copy_link_task(const Work& work, const Entry& entry);
// A read link of `path` valid `validity` onto the clipboard, then the
// status text `copied`; a refused presign shows "链接生成失败：" with the
// error and leaves the clipboard alone. Neither carries a status kind.
void copy_link(ui::WeakHandle<Browser> browser, objects::Namespace ns, std::string path,
               std::chrono::seconds validity, std::string_view copied);
// What "属性" changes and starts: the panel and the readings that fill it.
struct PropertiesReading {
  explicit PropertiesReading(Browser& browser);
  PropertiesPanel& panel;
  Work work;
};
// "属性": opens the panel and reads the file's metadata or the folder's
// totals; only the answer of the latest request is shown, and only while
// the panel is open.
void show_properties(PropertiesReading reading, const Entry& entry);
void close_properties(MenuParts menu);

// The panel's texts.
std::string file_properties_text(const std::string& path, const objects::Properties& meta);
std::string folder_properties_text(const std::string& path, const store::FolderTotalsReport& totals);

}  // namespace orvo::browser::menus
