// Split keys: the worked examples, and the bounds every result must keep.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "listing/split_key.h"

namespace orvo::listing {
namespace {

// The optional is dereferenced without a check, so c must be a character key_from_chars accepts.
std::string u8(char32_t c) { return *key_from_chars({c}); }

TEST(SplitKey, WorkedExamples) {
  struct Case {
    // Rows fill these fields in order, while split_key takes the prefix last.
    std::string prefix, first, last;
    std::optional<std::string> until;
    std::optional<std::string> want;
  };
  // In the first row t (0x74) is the midpoint of m (0x6D) and 0x7B, the code after z, rounded
  // down. Where the last key already has z there, no letter is left above it and the result
  // changes the slash before it instead.
  const Case cases[] = {
      {"photos/", "photos/2019/a.jpg", "photos/2019/m.jpg", std::nullopt, "photos/2019/t"},
      {"photos/", "photos/2019/a.jpg", "photos/2019/z.jpg", std::nullopt, "photos/2019W"},
      {"logs/", "logs/2024-01-01.txt", "logs/2024-03-15.txt", std::nullopt, "logs/2024-06"},
      {"logs/", "logs/2024-01-01.txt", "logs/2024-03-15.txt", "logs/2024-05", "logs/2024-04"},
      {"data/", "data/A100.bin", "data/K200.bin", std::nullopt, "data/S"},
      {"a/", "a/x", "a/x", std::nullopt, "a/y"},
      {"a/", "a/z", "a/zz", "a/zzz", "a/zz="},
      {"", "z1", "z9", std::nullopt, u8(0x803C)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_key(c.first, c.last, c.until, c.prefix), c.want) << c.first << " .. " << c.last;
  }
}

TEST(SplitKey, MidpointExamples) {
  struct Case {
    std::string low;
    std::optional<std::string> high;
    std::string prefix;
    std::optional<std::string> want;
  };
  // Halving 0xD000 and 0xE800 gives 0xDC00, a surrogate that UTF-8 cannot encode, so 0xE000 is
  // wanted. Between the neighbours c and d the result has to extend abc; equal or reversed bounds
  // give no key.
  const Case cases[] = {
      {"abc", "abx", "", "abm"},
      {"abc", "abd", "", "abc" + u8(0x7FFF)},
      {"abcz", "abd", "", "abc" + u8(0x803C)},
      {"ab", "abz", "", "ab="},
      {"ab", "ab" + u8(1), "", std::nullopt},
      {"photos/z", std::nullopt, "photos/", "photos/" + u8(0x803C)},
      {u8(0xD000), u8(0xE800), "", u8(0xE000)},
      {"same", "same", "", std::nullopt},
      {"b", "a", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(midpoint_key(c.low, c.high, c.prefix), c.want) << c.low;
  EXPECT_EQ(split_point("abc", std::string("abd"), ""), "abc" + u8(0x7FFF));
  EXPECT_EQ(split_point("ab", "ab" + u8(1), ""), std::nullopt);
}

TEST(SplitKey, TooLongIsNoKeyAndResultsStayInRange) {
  EXPECT_EQ(key_from_chars(std::vector<char32_t>(1025, U'a')), std::nullopt);
  EXPECT_TRUE(key_from_chars(std::vector<char32_t>(1024, U'a')));
  // A last key at the length limit: the raised candidate is shorter, so
  // still a key; every result lies after last and below until.
  const std::string lng = "p/" + std::string(1022, 'b');
  // The last key is 2 + 1022 = 1024 bytes long and parts from p/a at its third character.
  auto k = split_key("p/a", lng, std::nullopt, "p/");
  ASSERT_TRUE(k);
  EXPECT_GT(*k, lng);
  const std::string keys[] = {"a/b", "a-b", "a.b", "a//x", "a/\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD/x", "zz", "a/b/"};
  for (const auto& f : keys) {
    for (const auto& l : keys) {
      if (!(f <= l)) continue;
      // The key starting with byte 0xE4 sorts above zzz, so with it as last no result could meet
      // both bounds.
      for (const std::optional<std::string> until : {std::optional<std::string>(), std::optional<std::string>("zzz")}) {
        auto s = split_key(f, l, until, "");
        // Having no key is accepted here; only returned keys are held to the bounds.
        if (!s) continue;
        EXPECT_GT(*s, l) << f << " " << l;
        if (until) EXPECT_LT(*s, *until) << f << " " << l;
      }
    }
  }
}

}  // namespace
}  // namespace orvo::listing
