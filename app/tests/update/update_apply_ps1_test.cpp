// The kept Windows apply script: unchanged against its golden copy, and
// written by the rules every apply script follows.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/build_tree.h"

namespace orvo::update {
namespace {

// A file that does not open fails the running test through the expectation but still yields an
// empty string, so callers that index the text must check for emptiness first.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ApplyPs1, MatchesItsGoldenCopyByteForByte) {
  EXPECT_EQ(read_file(test::source_file("app/src/update/apply.ps1")),
            read_file(test::source_file("app/tests/update/golden/apply.ps1")));
}

TEST(ApplyPs1, FollowsTheScriptRules) {
  const std::string text = read_file(test::source_file("app/src/update/apply.ps1"));
  ASSERT_FALSE(text.empty());
  // With a start position of 0, rfind can match only at the very front, so this is a prefix test.
  EXPECT_NE(text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text[0], '\n') << "the first line is empty";
  EXPECT_EQ(text.back(), '\n');
  for (const char* name : {"$pidToWait", "$dest", "$src", "$cleanup", "$log", "$exe", "$deadline", "$backup",
                           "function Write-Log([string]$Message)", "Get-Date -Format o", "开始替换",
                           "旧版本还在运行，没有替换", "备份位置已被占用，没有替换", "新版本无法启动，已恢复旧版本", "替换完成",
                           "Get-ChildItem -LiteralPath $src -Force | Copy-Item -Destination $dest -Recurse -Force"}) {
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // Paths are never read as patterns.
  EXPECT_EQ(text.find("\\*"), std::string::npos);
  for (const char* cmd : {"Remove-Item", "Rename-Item", "Test-Path", "Set-Location", "Add-Content"}) {
    std::size_t at = 0;
    while ((at = text.find(cmd, at)) != std::string::npos) {
      const std::size_t end = text.find('\n', at);
      // The switch must follow the command on the same line, because only the text from the
      // command name to the line end is searched.
      EXPECT_NE(text.substr(at, end - at).find("-LiteralPath"), std::string::npos) << text.substr(at, end - at);
      at = end;
    }
  }
  // Valid UTF-8 throughout.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    // The lead byte gives the sequence length: 开 is E5 BC 80, and E5 >> 4 is 14, so 3 bytes. A
    // stray continuation byte such as BC matches no case and gives 0.
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    ASSERT_GT(len, 0) << "at " << i;
    // A sequence cut off at the end of the text meets the string's terminating null, whose top
    // bits are 0, and the assertion stops there before reading further.
    for (int k = 1; k < len; ++k) ASSERT_EQ(static_cast<unsigned char>(text[i + k]) >> 6, 2) << "at " << i;
    i += len;
  }
}

}  // namespace
}  // namespace orvo::update
