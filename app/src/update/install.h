#pragma once
// How the running copy was installed and whether it may replace itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvo::update {

inline constexpr std::string_view kNoProgram = "找不到正在运行的程序";
inline constexpr std::string_view kDevelopmentRun =
    "你现在是用开发方式运行的，软件不能自己替换自己。可以下载安装包。";
inline constexpr std::string_view kNotSafe = "这个安装位置不能安全替换。请下载安装包后手动换上。";
inline constexpr std::string_view kNoInstallDir = "找不到安装目录";
inline constexpr std::string_view kInstallerManaged =
    "当前版本由 Windows 安装器管理。请从下载页运行新版安装器，原安装位置会保留。";
inline constexpr std::string_view kNoWritePermission =
    "安装位置没有写入权限，不能自动替换。请下载安装包后手动换上。";

// Every release package carries this file beside the program; a folder
// without it is not a copy of ours and is never replaced.
inline constexpr std::string_view kInstallMarker = ".orvo-install";
inline constexpr std::string_view kUninstaller = "unins000.exe";
inline constexpr std::string_view kWriteProbe = ".orvo-write-test";

struct InstallLocation {
  enum class Kind { AppBundle, Folder };
  Kind kind = Kind::Folder;
  std::filesystem::path path;
};

struct InstallVerdict {
  std::string reason;
  bool allowed = false;
};

bool is_installer_managed();
// The running program's file (the tests' seam when set); none when the
// system cannot tell.
std::optional<std::filesystem::path> running_program();
// A location, or the text of why this copy must not be replaced.
std::variant<InstallLocation, std::string> install_location();
// Computed once per process; every caller gets the same value.
InstallVerdict install_target();
// What install_target computes, without the process-wide slot.
InstallVerdict compute_install_verdict();

bool is_specific_dir(const std::filesystem::path& path);
bool is_system_dir(const std::filesystem::path& path);

namespace testing {
// Replaces the running program's path (nullopt: the path cannot be
// obtained); an empty function restores the real one.
void set_program_path(std::function<std::optional<std::filesystem::path>()> source);
// Empties the once-computed verdict.
void reset_install_target();
}  // namespace testing

}  // namespace orvo::update
