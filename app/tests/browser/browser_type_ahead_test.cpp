// Type-ahead find without a window: the prefix a run of keys builds and the
// row it lands on, over a small listing in a sorted order.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "browser/model.h"
#include "browser/type_ahead.h"

namespace orvo::browser {
namespace {

using std::chrono::milliseconds;

RowList listing(const std::vector<std::string>& names) {
  std::vector<RowHandle> rows;
  for (const auto& name : names) {
    Entry e;
    e.name = name;
    e.path = name;
    rows.push_back(model::row_from_entry(std::move(e)));
  }
  return RowList::of(std::move(rows));
}

TEST(TypeAhead, KeysGrowThePrefixAndSelectTheFirstVisibleMatch) {
  // Listing order differs from the visible one: the match is by position.
  const RowList rows = listing({"Recipes", "ebook", "Read.md", "报表.xlsx", "Alpha", "报告.pdf", "README"});
  const VisibleList visible = {4, 2, 6, 0, 1, 5, 3};  // Alpha Read.md README Recipes ebook 报告 报表
  struct Key {
    std::string text;
    int at_ms;
  };
  struct Case {
    const char* what;
    std::vector<Key> keys;
    std::string prefix;
    std::optional<std::size_t> position;
  };
  const Case cases[] = {
      {"within the pause", {{"r", 0}, {"e", 300}, {"c", 900}}, "rec", 3},
      {"the pause is inclusive", {{"r", 0}, {"e", 600}}, "re", 1},
      {"one more millisecond starts afresh", {{"r", 0}, {"e", 601}}, "e", 4},
      {"capitals type lower case", {{"R", 0}, {"E", 10}, {"A", 20}, {"D", 30}, {"M", 40}}, "readm", 2},
      {"Chinese names", {{"报", 0}, {"表", 100}}, "报表", 6},
      {"Chinese alone", {{"报", 0}}, "报", 5},
      {"no match", {{"r", 0}, {"z", 10}}, "rz", std::nullopt},
      // The search starts at the top each time, so after "ebook" near the
      // bottom a new prefix finds the row above it.
      {"wraps to the top", {{"e", 0}, {"a", 2000}}, "a", 0},
  };
  for (const Case& c : cases) {
    std::string prefix;
    std::optional<TypeAheadTime> last;
    const TypeAheadTime t0{};
    std::optional<std::size_t> got;
    for (const Key& k : c.keys) {
      grow_prefix(prefix, last, k.text, t0 + milliseconds(k.at_ms));
      got = first_match(rows, visible, prefix);
    }
    EXPECT_EQ(prefix, c.prefix) << c.what;
    EXPECT_EQ(got, c.position) << c.what;
    EXPECT_EQ(last, t0 + milliseconds(c.keys.back().at_ms)) << c.what;
  }
}

TEST(TypeAhead, PositionsOfRowsNotThereYetArePassedOver) {
  // An order made for a longer list names rows this one lacks.
  const RowList rows = listing({"beta", "alpha"});
  EXPECT_EQ(first_match(rows, {7, 9, 1, 0}, "a"), 2u);
  EXPECT_EQ(first_match(rows, {7, 9}, "a"), std::nullopt);
  EXPECT_EQ(first_match(RowList(), {}, "a"), std::nullopt);
  // The empty prefix matches the first row there is.
  EXPECT_EQ(first_match(rows, {5, 0}, ""), 1u);
}

}  // namespace
}  // namespace orvo::browser
