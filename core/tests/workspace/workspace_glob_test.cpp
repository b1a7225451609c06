// The workspace glob matcher and the key range bound.

#include <gtest/gtest.h>

#include <string>

#include "workspace/glob.h"

namespace orvo::test {
namespace {

using workspace::glob::glob_match;
using workspace::glob::prefix_upper_bound;

struct Case {
  const char* pattern;
  const char* path;
  bool match;
};

// A pattern has to account for the whole path, so "" matches nothing but the empty path. One star
// stays inside a segment, while a run of two or more also crosses "/".
TEST(Glob, Table) {
  const Case cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "d/a.txt", false},
      {"*", "", true},
      {"*", "a/b", false},
      {"**", "", true},
      {"**", "a/b", true},
      {"/m/dir/*", "/m/dir/", true},
      {"/m/dir/*", "/m/dir/a", true},
      {"/m/dir/*", "/m/dir/a/", false},
      {"**/*.md", "a.md", true},
      {"**/*.md", "x/y/a.md", true},
      {"/scratch/**/*.md", "/scratch/a.md", true},
      {"/scratch/**/*.md", "/scratch/x/y/a.md", true},
      {"/scratch/**/*.md", "/other/a.md", false},
      {"a/**", "a/", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "ac", false},
      {"", "", true},
      {"", "a", false},
      {"***/x", "x", true},
      {"***/x", "a/x", true},
      {"**/x", "ax", true},
      {"x/**/y", "x/y", true},
      {"x/**/y", "x/a/b/y", true},
      {"x/**/y", "x/ay", true},
      {"a**b", "axb", true},
      {"a**b", "a/x/b", true},
      {"****/x", "p/q/x", true},
      {"[ab]", "[ab]", true},
      {"[ab]", "a", false},
      {"*.TXT", "a.txt", false},
      {"{a,b}", "a", false},
      {"a\\*", "a\\bc", true},
      {"/m/a*", "/m/a", true},
      {"/m/a*", "/m/ab/c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << "'" << c.pattern << "' on '" << c.path << "'";
  }
}

// "?" is one character, whatever its length in bytes.
TEST(Glob, QuestionMarkIsOneUtf8Character) {
  EXPECT_TRUE(glob_match("?", "\xC3\xA9"));       // é
  EXPECT_FALSE(glob_match("??", "\xC3\xA9"));
  // The literal is split before "c" because a hex escape takes in every hex digit that follows,
  // and "c" is one.
  EXPECT_TRUE(glob_match("a?c", "a\xE4\xB8\xAD" "c"));  // 中
  EXPECT_TRUE(glob_match("?.txt", "\xF0\x9F\x98\x80.txt"));  // a four-byte emoji
  EXPECT_FALSE(glob_match("?", "ab"));
  EXPECT_TRUE(glob_match("?*", "\xC3\xA9xyz"));
  // A stray continuation byte is one character of its own.
  EXPECT_TRUE(glob_match("??", "\xA9\xA9"));
}

// Patterns that make a backtracking matcher blow up finish at once here;
// each would take years by backtracking.
TEST(Glob, PathologicalPatternsStayPolynomial) {
  const std::string path(4000, 'a');
  std::string stars;
  for (int i = 0; i < 40; ++i) stars += "*a";
  // The path holds no "b", so a backtracking matcher would try each way of spreading 40 stars over
  // 4000 letters before giving up.
  EXPECT_FALSE(glob_match(stars + "b", path));
  EXPECT_TRUE(glob_match(stars, path));
  std::string dstars;
  for (int i = 0; i < 40; ++i) dstars += "**/a";
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "a/";
  EXPECT_FALSE(glob_match(dstars + "/b", deep + "a"));
  // A run of 500 stars acts like "**": it crosses the 200 slashes of the path.
  EXPECT_TRUE(glob_match(std::string(500, '*'), deep));
}

TEST(Glob, PrefixUpperBound) {
  // An empty prefix has no last byte to raise, so the bound is the UTF-8 form of U+10FFFF, the
  // highest code point.
  EXPECT_EQ(prefix_upper_bound(""), "\xF4\x8F\xBF\xBF");
  // The closing "/" (0x2F) becomes "0" (0x30), the next byte value. Trailing slashes don't count,
  // so "a/b" and "a/b/" share one bound.
  EXPECT_EQ(prefix_upper_bound("a/b/"), "a/b0");
  EXPECT_EQ(prefix_upper_bound("a/b"), "a/b0");
  EXPECT_EQ(prefix_upper_bound("a//"), "a0");
  EXPECT_EQ(prefix_upper_bound("/"), "0");
  EXPECT_EQ(prefix_upper_bound("///"), "0");
  // [docs/, docs0) holds exactly the paths that start with "docs/".
  const std::string lo = "docs/";
  const std::string hi = prefix_upper_bound(lo);
  for (const char* p : {"docs/", "docs/a", "docs/\xF4\x8F\xBF\xBF", "docs//x"}) {
    EXPECT_TRUE(std::string(p) >= lo && std::string(p) < hi) << p;
  }
  // These fall just outside on either side: "." and "-" sort below "/", so "docs.txt" comes before
  // the range, while "docs0" is the excluded upper end itself.
  for (const char* p : {"docs", "docs.txt", "docs-a/x", "docs0", "docsa/b", "doc"}) {
    EXPECT_FALSE(std::string(p) >= lo && std::string(p) < hi) << p;
  }
}

}  // namespace
}  // namespace orvo::test
