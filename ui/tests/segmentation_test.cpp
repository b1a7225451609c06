// Grapheme clusters and word segments checked against the Unicode
// Consortium's own test files (package unicode-data).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/utf8.h"
#include "text_input/segmentation.h"

namespace orvo::text_input {
namespace {

// Breaks are byte offsets into the UTF-8 text, including 0 and the end. The line number is kept
// only to name the case in a failure.
struct Case {
  int line;
  std::string text;
  std::vector<std::size_t> breaks;
};

// A missing file is recorded as a failure and gives an empty list, which the callers' minimum
// counts then reject.
std::vector<Case> read_cases(const std::string& file) {
  const char* dir = std::getenv("ORVO_UNICODE_DATA");
  const std::string path = std::string(dir ? dir : "/usr/share/unicode/auxiliary") + "/" + file;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "missing " << path << " (package unicode-data)";
  std::vector<Case> cases;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Without a '#', find gives npos and substr keeps the whole line. A line holding nothing but a
    // comment becomes empty and yields no case.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    Case c{n, {}, {}};
    while (words >> w) {
      // A division sign records the current byte length as a break; a multiplication sign records
      // nothing. "÷ 0061 × 0308 ÷" gives a three-byte text with breaks 0 and 3.
      if (w == "\xC3\xB7") {  // ÷
        c.breaks.push_back(c.text.size());
      } else if (w != "\xC3\x97") {  // not ×
        text::append_utf8(c.text, static_cast<char32_t>(std::stoul(w, nullptr, 16)));
      }
    }
    if (!c.breaks.empty()) cases.push_back(std::move(c));
  }
  return cases;
}

TEST(Segmentation, GraphemeClustersMatchTheUnicodeTestFile) {
  auto cases = read_cases("GraphemeBreakTest.txt");
  ASSERT_GT(cases.size(), 500u);
  Segmenter seg;
  int failures = 0;
  for (auto& c : cases) {
    seg.set_text(c.text);
    // The counter rises only on a mismatch, and only the first nine are listed, so a broken rule
    // does not flood the output. The total is checked at the end.
    if (seg.grapheme_boundaries() != c.breaks && ++failures < 10) ADD_FAILURE() << "line " << c.line;
    // The stepping calls agree with the full walk.
    for (std::size_t i = 1; i < c.breaks.size(); ++i) {
      // Each neighbouring pair of breaks is stepped in both directions.
      EXPECT_EQ(seg.next_grapheme(c.breaks[i - 1]), c.breaks[i]) << "line " << c.line;
      EXPECT_EQ(seg.previous_grapheme(c.breaks[i]), c.breaks[i - 1]) << "line " << c.line;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(Segmentation, WordSegmentsMatchTheUnicodeTestFile) {
  auto cases = read_cases("WordBreakTest.txt");
  ASSERT_GT(cases.size(), 1000u);
  Segmenter seg;
  int failures = 0;
  for (auto& c : cases) {
    seg.set_text(c.text);
    if (seg.word_boundaries() != c.breaks && ++failures < 10) ADD_FAILURE() << "line " << c.line;
  }
  EXPECT_EQ(failures, 0);
}

TEST(Segmentation, DottedNamesStayWholeAndIdeographsStandAlone) {
  Segmenter seg;
  std::string text = "foo.bar baz";
  seg.set_text(text);
  // "foo.bar" is bytes 0 to 7, the space 7 to 8 and "baz" 8 to 11. The dot between letters does
  // not split the word.
  EXPECT_EQ(seg.word_boundaries(), (std::vector<std::size_t>{0, 7, 8, 11}));
  std::string zh = "中文输入";
  seg.set_text(zh);
  // Each of these characters takes three bytes in UTF-8 and is a segment of its own.
  EXPECT_EQ(seg.word_boundaries(), (std::vector<std::size_t>{0, 3, 6, 9, 12}));
}

}  // namespace
}  // namespace orvo::text_input
