#pragma once
// Turning a verified "package.bin" into something the apply step can act
// on: a folder of new program files unpacked into "staging", or an installer
// file moved into the updates folder. Runs on the download thread; touches
// no shared record.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/shared.h"

namespace orvo::update {

inline constexpr std::string_view kProgramName = "orvo";
inline constexpr int kProgramSearchDepth = 4;
inline constexpr std::string_view kNoProgramInPackage = "安装包里没有找到程序";
inline constexpr std::string_view kFoldersOverlap = "更新目录和安装目录冲突";

std::expected<StagedUpdate, std::string> stage_package(const std::filesystem::path& package,
                                                       std::string_view file_name);
// The same from the package open as `package_fd` (-1: it could not be
// opened): its bytes are read through the handle, never again by name, so
// what is unpacked is what the download verified.
std::expected<StagedUpdate, std::string> stage_package(int package_fd, const std::filesystem::path& package,
                                                       std::string_view file_name);

// The first folder, depth first, that directly holds one of `names` as a
// non-empty regular file beside the install marker.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& folder, int depth,
                                                  const std::vector<std::string>& names);

std::expected<StagedUpdate, std::string> build_apply_plan(const std::filesystem::path& staging,
                                                          const std::filesystem::path& found,
                                                          const std::string& program);

}  // namespace orvo::update
