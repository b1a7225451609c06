#pragma once
// Where the configuration files of both programs live: the folder "tavik"
// under the roaming application-data folder, or under the per-user private
// temporary folder when there is none.

#include <filesystem>
#include <string_view>

#include "error/error.h"

namespace orvo::paths {

// The configuration folder; nothing is created.
std::filesystem::path config_dir();
// The full path of `file_name` in the configuration folder; never fails and
// creates nothing.
std::filesystem::path config_file(std::string_view file_name);
// Creates the folder of `file` (0700, with missing parents) before a write.
Result<void> create_config_dir_for(const std::filesystem::path& file);

}  // namespace orvo::paths
