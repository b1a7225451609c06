#pragma once
// The one operation behind the update page's main button, by state: start a
// check, start or cancel the download, open the download page, or apply the
// staged update (start the installer, or write "apply.sh" and start it, then
// ask the program to quit so the script can swap the folder).

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>

namespace orvo::update {

inline constexpr std::string_view kNotReady = "更新还没准备好";
inline constexpr std::string_view kOpeningInstaller = "正在打开 Windows 安装器…";
inline constexpr std::string_view kSwapping = "正在换上新版本，软件会重新打开。";
inline constexpr std::string_view kDownloading = "正在下载更新…";
inline constexpr std::string_view kDownloadInterrupted = "下载中断";
inline constexpr std::string_view kApplyScriptName = "apply.sh";

// The built-in download page address (the build's ORVO_DOWNLOAD_PAGE).
std::string_view download_page();
// Opens it in the default browser; refusals do nothing.
void open_download_page();

// UI thread. Every outcome lands in the update status and the log.
void run_update_action();

// How the program quits once the script runs; the desktop installs it.
void set_quit_request(std::function<void()> quit);

namespace testing {
// How the download thread is started (default: a detached thread); a
// starter answers false when no thread could be made.
void set_download_starter(std::function<bool(std::function<void()>)> starter);
// Where the download page goes (default: platform::open_url).
void set_url_opener(std::function<void(std::string_view)> opener);
// The process the script waits for (default: this one).
void set_waited_pid(std::optional<pid_t> pid);
}  // namespace testing

}  // namespace orvo::update
