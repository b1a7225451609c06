// The shared Unicode rules: what counts as white space, as a control
// character and as a code point when the bytes are not valid UTF-8.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/text.h"

namespace orvo::text {
namespace {

TEST(TrimWhiteSpace, UnicodeSpaceGoesAndInvalidUtf8Stays) {
  EXPECT_EQ(trim_white_space("\u0085x\u2028"), "x");
  EXPECT_EQ(trim_white_space(" \u3000a b\u00a0\t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xff \t"), "\xff");
  EXPECT_EQ(trim_white_space(" \xe3\x80"), "\xe3\x80");  // a cut-off U+3000 is no space
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");        // zero width space has no White_Space
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\u3000"));
  EXPECT_FALSE(is_blank(" .\n"));
}

TEST(NextCodePoint, DecodesAndStepsOverIllFormedBytes) {
  const std::string s = "a\u00e9\xff\xe4\xb8\x80\xe3\x80";
  std::vector<std::int32_t> got;
  for (std::size_t i = 0; i < s.size();) got.push_back(next_code_point(s, i));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], 'a');
  EXPECT_EQ(got[1], 0xe9);
  EXPECT_LT(got[2], 0);
  EXPECT_EQ(got[3], 0x4e00);
  EXPECT_LT(got[4], 0);  // cut off at the end
  EXPECT_TRUE(valid_utf8("a\u00e9\U0001f600"));
  EXPECT_FALSE(valid_utf8("a\xc0\xaf"));  // overlong "/"
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a surrogate
}

TEST(Nfc, ComposesAndRefusesInvalidUtf8) {
  EXPECT_EQ(nfc("cafe\xCC\x81"), "caf\xC3\xA9");
  EXPECT_EQ(nfc("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(nfc(""), "");
  EXPECT_EQ(nfc("a\xc0\xaf"), std::nullopt);
}

TEST(Control, C0DelAndC1ButNotTheirNeighbours) {
  struct Case {
    std::string text;
    bool control;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), true}, {"a\x1f", true}, {"\x7f", true}, {"\u0080", true},
      {"\u0085", true},  {"\u009f", true}, {" ~", false},  {"\u00a0", false},
      {"\u2028", false}, {"\xc2", false},  {"\xff", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_control(c.text), c.control) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace orvo::text
