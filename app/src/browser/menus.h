#pragma once
// The context menu's background tasks: the favourite toggle, the presigned
// link, and the "属性" readings that fill the properties panel. Each hands
// its work to a detached job and applies the answer through a weak handle.

#include "browser/browser.h"
#include "storage/objects.h"
#include "store/totals.h"

namespace orvo::browser::menus {

inline constexpr std::string_view kFavoriteFailed = "保存收藏失败：";
inline constexpr std::string_view kLinkCopied = "链接已复制（有效期 7 天）";
inline constexpr std::string_view kLinkFailed = "链接生成失败：";
inline constexpr std::string_view kReadingProperties = "正在读取属性…";
inline constexpr std::string_view kReadingFolderSize = "正在读取目录大小…";
inline constexpr std::string_view kFolderSizeUnavailable = "目录大小：计算中（索引不可用）";
inline constexpr std::string_view kPartial = "部分 / 计算中 ";

// "收藏" and "取消收藏".
void toggle_favorite_task(Browser& browser, const Entry& entry);
// "复制预签名链接": a 7-day read link onto the clipboard.
void copy_link_task(Browser& browser, const Entry& entry);
// "属性": opens the panel and reads the file's metadata or the folder's
// totals; only the answer of the latest request is shown, and only while
// the panel is open.
void show_properties(Browser& browser, const Entry& entry);
void close_properties(Browser& browser);

// The panel's texts.
std::string file_properties_text(const std::string& path, const storage::ObjectMeta& meta);
std::string folder_properties_text(const std::string& path, const store::FolderTotalsReport& totals);

}  // namespace orvo::browser::menus
