// Where downloads go: the XDG_DOWNLOAD_DIR line of user-dirs.dirs, read
// from a real file under the test's own configuration folder; and the
// temporary folder the user sees.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "platform/known_folders.h"
#include "support/test_env.h"

namespace orvo::platform {
namespace {

TEST(KnownFolders, DownloadsFolderFromUserDirs) {
  const auto home = test::fresh_dir("home");
  const auto config = test::fresh_dir("config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(home_dir(), home);
  // No file: none, so the caller falls back to the home folder.
  EXPECT_EQ(downloads_dir(), std::nullopt);

  struct Case {
    const char* what;
    std::string text;
    std::optional<std::filesystem::path> found;
  };
  const Case cases[] = {
      {"under home", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
      {"absolute, with an escaped quote", "# a comment\nXDG_DOWNLOAD_DIR=\"/srv/d\\\"l\"\n", "/srv/d\"l"},
      {"the last line wins", "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
      {"relative", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"empty", "XDG_DOWNLOAD_DIR=\"\"\n", std::nullopt},
      {"another folder only", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"unquoted", "XDG_DOWNLOAD_DIR=/x\n", std::nullopt},
      {"a longer name", "XDG_DOWNLOAD_DIRS=\"/x\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(config / "user-dirs.dirs") << c.text;
    EXPECT_EQ(downloads_dir(), c.found);
  }
  // A relative HOME is no home.
  ::setenv("HOME", "relative", 1);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  const auto fallback = home_dir();
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->is_absolute());
}

// The folder a save dialog opens in: TMPDIR as set, never the private
// per-user folder under it.
TEST(KnownFolders, TemporaryFolderFromTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::pair<const char*, std::filesystem::path> cases[] = {
      {"/srv/scratch", "/srv/scratch"}, {"relative/tmp", "/tmp"}, {"", "/tmp"}, {nullptr, "/tmp"}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value ? value : "unset");
    if (value) {
      ::setenv("TMPDIR", value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(temp_dir(), expected);
  }
  if (previous) {
    ::setenv("TMPDIR", previous->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace orvo::platform
