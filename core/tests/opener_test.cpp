#include "platform/opener.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace orvo::platform {
namespace {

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

TEST(OpenUrl, HandsTheAddressOverWholeWithoutAShell) {
  // A stand-in opener first on PATH that records its arguments.
  const auto dir = test::fresh_dir();
  const auto log = dir / "args";
  const auto marker = dir / "pwned";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string() << ".tmp'\n"
           << "mv '" << log.string() << ".tmp' '" << log.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  const std::string url = "https://h/o?a=1&b=$(touch " + marker.string() + ")&c=`id`;x|y>z%20\"'^<q>";
  open_url("  " + url + "\n");
  for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(std::filesystem::exists(log));
  std::ifstream in(log);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), url + "\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(OpenUrl, RefusedAddressesStartNothing) {
  const auto dir = test::fresh_dir();
  const auto log = dir / "args";
  {
    std::ofstream script(dir / "xdg-open");
    script << "#!/bin/sh\ntouch '" << log.string() << "'\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  open_url("file:///etc/passwd");
  open_url("javascript:alert(1)");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace orvo::platform
