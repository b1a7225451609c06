/*
 * Checks which addresses are accepted, that an accepted one reaches the external opener unchanged,
 * and which route is taken to show a file in its folder. The opener is replaced by a recording
 * program and the file manager by a fake, so the tests compare the exact text each receives.
 */
#include "platform/opener.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/file_manager_fake.h"
#include "support/recording_opener.h"
#include "support/test_env.h"

namespace orvo::platform {
namespace {

// Outer whitespace, Unicode spaces included, is trimmed before control characters are refused, so
// a trailing CR LF passes while an inner tab does not. Bytes C2 9F are the control U+009F and
// refused; C2 A0 is a no-break space and kept when inside. The scheme must match in lower case,
// and nothing need follow it.
TEST(AcceptedUrl, Cases) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {" \n https://example.com/a?b=1&c=2 \r\n", "https://example.com/a?b=1&c=2"},
      {"\xE2\x80\x83http://x\xC2\xA0y\xE3\x80\x80", "http://x\xC2\xA0y"},  // em space, NBSP inside, ideographic space
      {"http://", "http://"},
      {"HTTPS://example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"mailto:a@b.c", std::nullopt},
      {"orvo://x", std::nullopt},
      {"example.com", std::nullopt},
      {"https://a\tb", std::nullopt},
      {"https://a\nb", std::nullopt},
      {"https://a\x7f", std::nullopt},
      {"https://a\xC2\x9F", std::nullopt},
      {"-https://x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(accepted_url(c.text), c.expected) << c.text;
}

using test::RecordingOpener;

TEST(OpenUrl, HandsTheAddressOverWholeWithoutAShell) {
  RecordingOpener opener;
  const auto marker = opener.dir / "pwned";
  const std::string url = "https://h/o?a=1&b=$(touch " + marker.string() + ")&c=`id`;x|y>z%20\"'^<q>";
  open_url("  " + url + "\n");
  EXPECT_EQ(opener.taken(), url + "\n");
  // The file would appear only if something had evaluated the $(touch ...) part of the address.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenUrl, RefusedAddressesStartNothing) {
  const auto dir = test::fresh_dir();
  const auto log = dir / "args";
  {
    // The inner scope closes the script before it could be run; Linux refuses to execute a file
    // still open for writing.
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\ntouch '" << log.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The script's folder comes first so that it wins over an installed xdg-open; the old entries
  // stay so that the script finds touch.
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  open_url("file:///etc/passwd");
  open_url("javascript:alert(1)");
  // A start that must not happen cannot be waited for, so a wrongly started script gets 300 ms to
  // leave its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST(RevealPath, TheFileManagerIsAskedForTheFilesUri) {
  test::FakeFileManager fm;
  ASSERT_EQ(fm.start(), "");
  const auto dir = test::fresh_dir("reveal");
  // Needs escaping in a URI; the file need not exist.
  EXPECT_EQ(reveal_path_now(dir / "报 告#1%.txt"), RevealRoute::FileManager);
  reveal_path(dir / "b.txt");
  // The route of the second request is not returned here, so its arrival is awaited before the
  // list is compared.
  ASSERT_TRUE(fm.wait_for(2));
  EXPECT_EQ(fm.shown(), (std::vector<std::string>{"file://" + dir.string() + "/%E6%8A%A5%20%E5%91%8A%231%25.txt",
                                                  "file://" + dir.string() + "/b.txt"}));
  EXPECT_EQ(reveal_path_now(""), RevealRoute::Nothing);
  // The explicit length keeps the NUL inside the string; a plain literal would end at "a".
  EXPECT_EQ(reveal_path_now(std::string("a\0b", 3)), RevealRoute::Nothing);
  EXPECT_EQ(fm.shown().size(), 2u);
}

TEST(RevealPath, WithoutAFileManagerTheFolderIsOpenedWithoutAShell) {
  // No FileManager1 on this private bus: the stand-in opener gets the folder.
  RecordingOpener opener;
  const auto marker = opener.dir / "pwned";
  // The folder is never created, so the opener must get its path even though it does not exist.
  const auto folder = test::fresh_dir("dl") / ("$(touch " + marker.string() + "); `id` 'q'");
  EXPECT_EQ(reveal_path_now(folder / "file.txt"), RevealRoute::FolderOpener);
  EXPECT_EQ(opener.taken(), folder.string() + "\n");
  // A relative path reaches the opener whole, never as one of its options.
  EXPECT_EQ(reveal_path_now("-v/x.txt"), RevealRoute::FolderOpener);
  EXPECT_EQ(opener.taken(), (std::filesystem::current_path() / "-v").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace orvo::platform
