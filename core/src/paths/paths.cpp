#include "paths/paths.h"

#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/known_folders.h"

namespace orvo::paths {

std::filesystem::path config_dir() {
  if (auto roaming = platform::roaming_app_data()) return *roaming / "tavik";
  if (auto tmp = platform::temp_fallback_dir()) return *tmp / "tavik";
  // The private folder was refused (someone else's, or a link). Name it
  // anyway: writes check that the folder is ours and fail there.
  const char* t = std::getenv("TMPDIR");
  std::filesystem::path base = (t != nullptr && t[0] == '/') ? t : "/tmp";
  return base / fmt::format("tavik-{}", ::getuid()) / "tavik";
}

std::filesystem::path config_file(std::string_view file_name) { return config_dir() / std::string(file_name); }

Result<void> create_config_dir_for(const std::filesystem::path& file) {
  return platform::create_private_dirs(file.parent_path());
}

}  // namespace orvo::paths
