#include "platform/known_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace orvo::platform {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // XDG says a relative value is invalid and must be ignored.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> xdg_or_home(const char* var, const char* home_rel) {
  if (auto p = env_path(var)) return p;
  if (auto home = env_path("HOME")) return *home / home_rel;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> local_app_data() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

Result<std::filesystem::path> temp_fallback_dir() {
  std::filesystem::path base = "/tmp";
  if (auto t = env_path("TMPDIR")) base = *t;
  const uid_t uid = ::getuid();
  std::filesystem::path dir = base / fmt::format("tavik-{}", uid);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(CoreError(fmt::format("creating {}: {}", dir.string(), std::strerror(errno))));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(CoreError(fmt::format("checking {}: {}", dir.string(), std::strerror(errno))));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 07777) != 0700) {
    return fail(CoreError(fmt::format("refusing {}: not a private folder of this user", dir.string())));
  }
  return dir;
}

}  // namespace orvo::platform
