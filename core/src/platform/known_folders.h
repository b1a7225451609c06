#pragma once
// The folders the system keeps its files in, found the XDG way.

#include <filesystem>
#include <optional>

#include "error/error.h"

namespace orvo::platform {

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config. None when
// neither an absolute XDG value nor HOME is there.
std::optional<std::filesystem::path> roaming_app_data();
// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// Caches the system can rebuild: $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> cache_dir();
// The user's home folder: $HOME when absolute, else the password entry's.
std::optional<std::filesystem::path> home_dir();
// Where downloads go: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// ("$HOME/..." or an absolute path); none when the file or the line is
// missing or the value is not absolute. Reads the file on every call.
std::optional<std::filesystem::path> downloads_dir();
// The temporary folder the user sees: $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_dir();
// The per-user fallback under the temporary folder, "tavik-<uid>", created
// 0700. /tmp is shared, so an existing entry is refused unless it is a real
// folder (not a link) owned by us with mode 0700.
Result<std::filesystem::path> temp_fallback_dir();

}  // namespace orvo::platform
