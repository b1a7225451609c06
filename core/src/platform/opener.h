#pragma once

// Opens web addresses in the user's default browser, and shows local files
// in the desktop's file manager. Openers are started with an argument
// vector: no shell ever parses an address or a path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

// The address as it would be opened: white space trimmed from both ends;
// none when it holds a control character (U+0000-U+001F, U+007F-U+009F) or
// does not begin with "https://" or "http://" (lower case).
std::optional<std::string> accepted_url(std::string_view text);

// Opens an accepted address and returns at once; a refused address or a
// failure to start the opener does nothing and reports nothing.
void open_url(std::string_view text);

// How a reveal was handed on.
enum class RevealRoute { FileManager, FolderOpener, Nothing };

// Shows `path` selected in the session's file manager (the FileManager1
// D-Bus service, ShowItems with the file's URI); when none answers, opens
// the folder that holds it with `xdg-open`. The path need not exist. An
// empty path, or one with a NUL byte, does nothing. Blocks until the file
// manager answered or the opener was started.
RevealRoute reveal_path_now(const std::filesystem::path& path);

// reveal_path_now on a thread of its own: returns at once, reports nothing.
void reveal_path(std::filesystem::path path);

}  // namespace orvo::platform
