// The grep tool's rules apart from storage: the regex bound, selection
// within the budgets, matching with context, the limit, the cursor, and the
// caps that keep one response within what MCP clients accept.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "tools/content.h"
#include "tools/grep.h"

namespace orvo::tools::grep {
namespace {

using Json = nlohmann::json;

TEST(GrepRules, PatternsCompileWithinTheBound) {
  EXPECT_TRUE(compile_pattern("fo+|b[a-z]r"));
  EXPECT_EQ(compile_pattern("a(").error(), errors::error_object("InvalidArgument", "invalid or oversized regex"));
  // Repetition blows the compiled program past 2 MiB.
  EXPECT_EQ(compile_pattern("((a{100}){100}){100}").error(),
            errors::error_object("InvalidArgument", "invalid or oversized regex"));
  // RE2 bounds the program, not its parse: Unicode classes are refused by
  // length before RE2 sees them, and the longest accepted ones stay small.
  const long before = test::peak_kb();
  for (const std::string unit : {"\\p{L}", "[^\\p{L}]", "(?i)\\p{L}", "\\PL", "\\pN"}) {
    std::string at_cap;
    while (at_cap.size() + unit.size() <= kMaxPatternBytes) at_cap += unit;
    (void)compile_pattern(at_cap);  // compiled or refused: both in bounded memory
    std::string over = at_cap + std::string(kMaxPatternBytes + 1 - at_cap.size(), 'a');
    EXPECT_EQ(compile_pattern(over).error(), errors::error_object("InvalidArgument", "invalid or oversized regex"));
  }
  std::string huge;
  while (huge.size() < (100u << 10)) huge += "\\p{L}";
  EXPECT_EQ(compile_pattern(huge).error(), errors::error_object("InvalidArgument", "invalid or oversized regex"));
  // Generous: a build with AddressSanitizer keeps freed memory aside.
  EXPECT_LT(test::peak_kb() - before, 512 * 1024) << "kB more at peak";
  // A pattern that backtracking engines take exponential time on stays linear.
  auto regex = compile_pattern("(a*)*b");
  ASSERT_TRUE(regex);
  std::string line(1 << 20, 'a');
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RE2::PartialMatch(line, **regex));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(GrepRules, SelectionWithinBudgets) {
  Budgets b{.file_bytes = 100, .total_bytes = 250, .max_files = 3};
  std::function<bool(std::string_view)> no_tmp = [](std::string_view p) { return !p.ends_with(".tmp"); };
  struct Case {
    std::vector<Candidate> candidates;
    Budgets budgets;
    bool glob;
    std::vector<std::string> selected;
    std::string last_scanned;
    bool cut;
    Json skipped;
  };
  const Case cases[] = {
      // a file of exactly file_bytes is read; one byte more is too large
      {{{"/m/a", 100}, {"/m/b", 101}, {"/m/c", 10}}, b, false, {"/m/a", "/m/c"}, "/m/z", false,
       Json{{"too_large", 1}}},
      // larger than the whole budget but within the file cap: counted, selection goes on
      {{{"/m/a", 90}, {"/m/b", 60}, {"/m/c", 1}}, {.file_bytes = 100, .total_bytes = 80, .max_files = 3}, false,
       {"/m/b", "/m/c"}, "/m/z", false, Json{{"budget", 1}}},
      // the running total would pass the budget: stop, the file is not consumed
      {{{"/m/a", 100}, {"/m/b", 100}, {"/m/c", 100}, {"/m/d", 1}}, b, false, {"/m/a", "/m/b"}, "/m/b", true, Json::object()},
      // max_files reached; skipped files do not count towards it
      {{{"/m/1", 1}, {"/m/2.tmp", 1}, {"/m/3", 1}, {"/m/4", 1}, {"/m/5", 1}}, b, true, {"/m/1", "/m/3", "/m/4"},
       "/m/4", true, Json{{"glob", 1}}},
      {{{"/m/a.tmp", 1}, {"/m/b.tmp", 1}}, b, true, {}, "/m/z", false, Json{{"glob", 2}}},
  };
  for (const Case& c : cases) {
    Selection s = select_candidates(c.candidates, c.glob ? &no_tmp : nullptr, c.budgets, "", "/m/z", false,
                                    zero_skips());
    std::vector<std::string> selected;
    for (const Candidate& x : s.selected) selected.push_back(x.path);
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(s.last_scanned, c.last_scanned);
    EXPECT_EQ(s.cut, c.cut);
    Json skipped = zero_skips();
    if (c.skipped.is_object()) skipped.update(c.skipped);
    EXPECT_EQ(s.skipped, skipped);
  }
}

struct Found {
  std::vector<std::string> matches;  // "path:line:text|context lines"
  bool cut;
  std::string cursor;
};

Found run(const std::vector<ReadOutcome>& outcomes, const char* pattern, std::size_t context, std::size_t limit,
          std::string cursor_path = "", std::uint64_t cursor_line = 0, Json* skipped_out = nullptr) {
  auto regex = compile_pattern(pattern);
  Json skipped = zero_skips();
  MatchPage page = match_outcomes(**regex, outcomes, context, limit, cursor_path, cursor_line, "/m/last", false,
                                  skipped);
  Found f{{}, page.cut, page.cursor_path + "#" + std::to_string(page.cursor_line)};
  for (const Json& m : page.matches) {
    std::string s = m["path"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()) + ":" +
                    m["text"].get<std::string>() + "|";
    for (const Json& c : m["context"]) s += std::to_string(c["line"].get<int>()) + ",";
    f.matches.push_back(s);
  }
  if (skipped_out) *skipped_out = skipped;
  return f;
}

TEST(GrepRules, MatchingContextLimitAndCursor) {
  std::vector<ReadOutcome> five = {{"/m/f", "one\r\ntwo\nthree\nthree\nfive"}};
  Found f = run(five, "thr", 1, 10);
  EXPECT_EQ(f.matches, (std::vector<std::string>{"/m/f:3:three|2,4,", "/m/f:4:three|3,5,"}));
  EXPECT_FALSE(f.cut);
  EXPECT_EQ(f.cursor, "/m/last#0");
  EXPECT_EQ(run(five, "^two$", 10, 10).matches, (std::vector<std::string>{"/m/f:2:two|1,3,4,5,"}));
  EXPECT_EQ(run(five, "five", 0, 10).matches, (std::vector<std::string>{"/m/f:5:five|"}));

  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += (i == 5 || i == 9 || i == 12 ? "hit\n" : "miss\n");
  std::vector<ReadOutcome> paged = {{"/m/a", lines}, {"/m/b", "hit\n"}};
  f = run(paged, "hit", 0, 2);
  EXPECT_EQ(f.matches, (std::vector<std::string>{"/m/a:5:hit|", "/m/a:9:hit|"}));
  EXPECT_TRUE(f.cut);
  EXPECT_EQ(f.cursor, "/m/a#9");
  f = run(paged, "hit", 0, 2, "/m/a", 9);
  EXPECT_EQ(f.matches, (std::vector<std::string>{"/m/a:12:hit|", "/m/b:1:hit|"}));
  EXPECT_FALSE(f.cut);  // exactly limit matches and no further one
  EXPECT_EQ(f.cursor, "/m/b#1");

  Json skipped;
  f = run({{"/m/bin", std::string("a\0b", 3)}, {"/m/cut", "hit \xE4\xB8"}, {"/m/gone", std::nullopt},
           {"/m/ok", "hit"}},
          "hit", 0, 10, "", 0, &skipped);
  EXPECT_EQ(f.matches, (std::vector<std::string>{"/m/ok:1:hit|"}));
  EXPECT_EQ(skipped, Json::parse(R"({"backend":1,"binary":2,"budget":0,"glob":0,"too_large":0})"));
}

TEST(GrepRules, ResponseStaysWithinClientLimits) {
  std::string long_line = "x";
  for (int i = 0; i < 5000; ++i) long_line += "\xC3\xA9";
  std::string capped = capped_line(long_line);
  EXPECT_TRUE(content::is_utf8(capped));
  EXPECT_LE(capped.size(), kMaxLineBytes + 40);
  EXPECT_NE(capped.find("[line cut: " + std::to_string(long_line.size()) + " bytes]"), std::string::npos);
  EXPECT_EQ(capped_line("short"), "short");

  // 3000 matching lines of 4 KiB with two context lines each would pass 8 MiB.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "hit" + std::string(4000, 'z') + "\n";
  auto regex = compile_pattern("hit");
  Json skipped = zero_skips();
  MatchPage page = match_outcomes(**regex, {{"/m/big", text}}, 1, 1000, "", 0, "/m/big", false, skipped);
  EXPECT_TRUE(page.capped);
  EXPECT_TRUE(page.cut);
  EXPECT_LT(page.matches.dump().size(), kMaxResponseBytes);
  EXPECT_EQ(page.cursor_path, "/m/big");
  EXPECT_EQ(page.cursor_line, page.matches.size());

  // Control characters take six bytes each once escaped, in the data and in
  // the text lines alike.
  std::string controls;
  for (int i = 0; i < 3000; ++i) controls += "hit" + std::string(4000, '\x01') + "\n";
  skipped = zero_skips();
  page = match_outcomes(**regex, {{"/m/ctl", controls}}, 0, 1000, "", 0, "/m/ctl", false, skipped);
  EXPECT_TRUE(page.capped);
  std::string lines;
  for (const Json& m : page.matches) lines += m["path"].get<std::string>() + ":1:" + m["text"].get<std::string>() + "\n";
  EXPECT_LT(page.matches.dump().size() + Json(lines).dump().size(), kMaxResponseBytes);
}

}  // namespace
}  // namespace orvo::tools::grep
