#pragma once
// The group "通用". 共享缩略图: one row per saved connection (badge, name,
// bucket) with a switch for its shared-thumbnails flag; a flip only asks the
// host (SetSharedThumbnails) and the switch moves when the host has changed
// the view's copy. 关于: the version, the configuration and cache folders
// with a copy button each, the updater's message and the buttons
// 检查更新 and 下载页.
//
// Each page is a widget made when the pages are rebuilt; it brings itself
// in line with the view at every change of the view, reading the update
// status afresh each time. The rows are painted by one widget with only
// the switches as widgets, so 500 connections build quickly.

#include <cstddef>
#include <string>
#include <string_view>

#include <QString>

#include "profiles/profile.h"
#include "profiles/providers.h"

class QWidget;

namespace orvo::settings {

class SettingsView;

inline constexpr std::string_view kAboutTitle = "关于";
inline constexpr std::string_view kThumbnailsNote = "小图存在连接里，关闭后保留已有缓存";
inline constexpr std::string_view kNoConnections = "还没有连接";
inline constexpr std::string_view kCopyLabel = "复制";
inline constexpr std::string_view kCheckUpdateLabel = "检查更新";
inline constexpr std::string_view kDownloadPageLabel = "下载页";

// What row `i` of the thumbnails page shows of a connection.
struct ThumbnailRow {
  std::string title;  // the name as stored, or the bucket when the name is blank
  std::string bucket;
  providers::Avatar avatar;  // seeded by the name's bytes, labelled by the title
  bool on = false;
  std::string switch_id;  // "settings-toggle-shared-thumbnails-{i}"
};
ThumbnailRow thumbnail_row(const profiles::Profile& connection, std::size_t i);

// The about page's folders as text, invalid UTF-8 replaced: agent.json's
// folder, and local application data + "tavik" (the metadata database's
// folder). Empty when the system gives no such folder.
std::string config_folder_text();
std::string cache_folder_text();

// The content of the section titled `title` ("共享缩略图" or "关于"); an
// empty widget for any other title. Reads the view, never changes it.
QWidget* render_general_section(SettingsView& view, std::string_view title);

// The copy button of bindings.h for `value`, described by it; disabled
// (dimmed, no handler) when the value is empty.
QWidget* copy_button(SettingsView& view, std::string_view key, const std::string& value);

// A 36 px row: the two-character label at a fixed 48 px (not scaled), the
// value in the monospace face cut at the end with "…" (read whole by
// assistive tools), then `trailing` when given. The label's element ids:
// "settings-value-row-{label}" and "settings-value-{label}".
QWidget* value_row(SettingsView& view, std::string_view label, const std::string& value, QWidget* trailing);
// What the value of a value row shows at its present width.
QString value_shown_text(const QWidget* value);

// A switch's press: asks the host to set the opposite of the shown flag on
// the drawn connection; changes nothing itself.
void on_shared_thumbnails_toggled(SettingsView& view, std::size_t index, bool shown, const std::string& name,
                                  const std::string& identity);
// The updater's own behaviours of these keys: the update window and a
// check (none starts while one runs), and the download page.
void on_check_update_clicked();
void on_download_page_clicked();

// Fills the general page slot.
void install_general_pages();

}  // namespace orvo::settings
