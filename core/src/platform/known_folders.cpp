/*
 * Works out the user's standard folders, mostly from environment variables with a fallback below
 * HOME. The lookups return none, not an error, when there is no usable absolute path, and they do
 * not check that the folder exists. Only temp_fallback_dir() touches the folder it returns: it
 * creates it if needed and verifies it.
 */
#include "platform/known_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orvo::platform {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // XDG says a relative value is invalid and must be ignored.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

// The fallback uses the HOME variable alone. Without it this gives none, even where home_dir()
// still finds an answer in the user database.
std::optional<std::filesystem::path> xdg_or_home(const char* var, const char* home_rel) {
  if (auto p = env_path(var)) return p;
  if (auto home = env_path("HOME")) return *home / home_rel;
  return std::nullopt;
}

// The value of a shell-quoted line `NAME="value"` of user-dirs.dirs, with
// its backslash escapes undone; none when the line is not of that form.
std::optional<std::string> quoted_value(std::string_view line, std::string_view name) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(name)) return std::nullopt;
  line.remove_prefix(name.size());
  // The name must be followed directly by `="`, so a longer variable name that merely starts the
  // same does not match, nor does a line with spaces around the equals sign.
  if (!line.starts_with("=\"")) return std::nullopt;
  line.remove_prefix(2);
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '"') return out;
    // The escaped character is taken as it is, so `\"` adds a quote and does not end the value.
    if (ch == '\\' && i + 1 < line.size()) {
      out.push_back(line[++i]);
      continue;
    }
    out.push_back(ch);
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_path("HOME")) return home;
  // The strings of `pw` lie in this buffer, so the folder is copied into a path before returning.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(pw.pw_dir);
}

std::optional<std::filesystem::path> downloads_dir() {
  const auto config = roaming_app_data();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<std::string> value;
  for (std::string line; std::getline(in, line);) {
    // The last line for the name wins, as when the shell sources the file.
    if (auto v = quoted_value(line, "XDG_DOWNLOAD_DIR")) value = std::move(v);
  }
  if (!value) return std::nullopt;
  if (value->starts_with("$HOME/") || *value == "$HOME") {
    const auto home = home_dir();
    if (!home) return std::nullopt;
    // Six is the length of "$HOME/", so "$HOME/Downloads" leaves "Downloads". A bare "$HOME" has
    // five characters, and the min keeps substr() from throwing.
    const std::string rest = value->substr(std::min<std::size_t>(value->size(), 6));
    return rest.empty() ? *home : *home / rest;
  }
  if (value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> roaming_app_data() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> local_app_data() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path temp_dir() {
  if (auto t = env_path("TMPDIR")) return *t;
  return "/tmp";
}

Result<std::filesystem::path> temp_fallback_dir() {
  const std::filesystem::path base = temp_dir();
  const uid_t uid = ::getuid();
  std::filesystem::path dir = base / fmt::format("tavik-{}", uid);
  // An existing entry is accepted here because the checks below apply to new and old folders
  // alike.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(CoreError(fmt::format("creating {}: {}", dir.string(), std::strerror(errno))));
  }
  struct stat st {};
  // lstat() looks at the entry itself, so a symbolic link fails the folder test even if it points
  // to a folder.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(CoreError(fmt::format("checking {}: {}", dir.string(), std::strerror(errno))));
  }
  // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly 0700: both
  // 0750 and 01700 are refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 07777) != 0700) {
    return fail(CoreError(fmt::format("refusing {}: not a private folder of this user", dir.string())));
  }
  return dir;
}

}  // namespace orvo::platform
