// The selection model without a window: clicks with their modifiers, select
// all, the order changing under the selection, and the summary.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/model.h"
#include "browser/selection.h"

namespace orvo::browser {
namespace {

using Pos = std::optional<std::size_t>;

// Ten rows r0..r9 shown in reverse, so row indices and positions differ:
// position p shows row 9 - p.
VisibleList reversed(std::uint32_t n) {
  VisibleList v;
  // Counting down with the test at i > 0 keeps the unsigned index from wrapping below zero: for n
  // = 10 it pushes 9, 8, … 0, and for n = 0 nothing.
  for (std::uint32_t i = n; i > 0; --i) v.push_back(i - 1);
  return v;
}

TEST(SelectionModel, ClicksAndChangesOfTheOrder) {
  const VisibleList v = reversed(10);
  struct Case {
    const char* what;
    std::function<void(SelectionModel&)> steps;
    // These are row indices, while cursor and anchor are positions in the visible order. A click
    // at position 2 therefore expects row 7 with cursor 2.
    std::set<std::uint32_t> rows;
    Pos cursor, anchor;
  };
  const Case cases[] = {
      {"click", [&](SelectionModel& s) { s.select(v, 2, false, false); }, {7}, 2, 2},
      {"click again elsewhere",
       [&](SelectionModel& s) {
         s.select(v, 2, false, false);
         s.select(v, 4, false, false);
       },
       {5}, 4, 4},
      {"ctrl+click adds",
       [&](SelectionModel& s) {
         s.select(v, 2, false, false);
         s.select(v, 5, false, true);
       },
       {7, 4}, 5, 5},
      {"ctrl+click on a selected row removes it and still moves there",
       [&](SelectionModel& s) {
         s.select(v, 2, false, false);
         s.select(v, 5, false, true);
         // Position 2 holds row 7, which is already selected, so the ctrl+click takes it out.
         // Cursor and anchor still go to 2, although that row is no longer selected.
         s.select(v, 2, false, true);
       },
       {4}, 2, 2},
      {"shift+click from the anchor",
       [&](SelectionModel& s) {
         s.select(v, 2, false, false);
         s.select(v, 5, true, false);
       },
       {7, 6, 5, 4}, 5, 2},
      {"shift+click above the anchor keeps it",
       [&](SelectionModel& s) {
         s.select(v, 2, false, false);
         s.select(v, 5, true, false);
         // The range is rebuilt from the anchor at 2, not added to: positions 0..2 give rows 9, 8,
         // 7, and rows 6, 5, 4 of the earlier range drop out.
         s.select(v, 0, true, false);
       },
       {9, 8, 7}, 0, 2},
      {"shift+click without an anchor selects the row alone", [&](SelectionModel& s) { s.select(v, 3, true, false); },
       {6}, 3, std::nullopt},
      {"ctrl+shift+click adds the range",
       [&](SelectionModel& s) {
         s.select(v, 0, false, false);
         s.select(v, 8, false, true);
         // The ctrl+click moved the anchor to 8, so the range is 8..9 (rows 1 and 0). Row 9 from
         // the first click stays because ctrl adds.
         s.select(v, 9, true, true);
       },
       {9, 1, 0}, 9, 8},
      {"a click past the end changes nothing",
       [&](SelectionModel& s) {
         s.select(v, 1, false, false);
         EXPECT_FALSE(s.select(v, 10, false, false));
       },
       {8}, 1, 1},
      {"select all keeps cursor and anchor",
       [&](SelectionModel& s) {
         s.select(v, 4, false, false);
         s.select_all(v);
       },
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 4},
      {"rows removed under the selection",
       [&](SelectionModel& s) {
         s.select(v, 3, false, false);
         s.select(v, 5, true, false);  // positions 3..5: rows 6, 5, 4
         const std::uint32_t gone[] = {5, 4};
         // The removed span covers positions 4 and 5. The cursor at 5 falls inside it and is lost;
         // the anchor at 3 lies above it and stays.
         s.removed(4, 2, gone);
       },
       {6}, std::nullopt, 3},
      {"rows removed above the cursor move it up with its row",
       [&](SelectionModel& s) {
         s.select(v, 6, false, false);
         const std::uint32_t gone[] = {8, 7};
         // Two rows go from above position 6, so cursor and anchor become 4 and still point at row
         // 3.
         s.removed(1, 2, gone);
       },
       {3}, 4, 4},
      {"rows inserted above the anchor move it and the cursor with their rows",
       [&](SelectionModel& s) {
         s.select(v, 3, false, false);
         s.select(v, 6, true, false);
         s.inserted(1, 2);
       },
       {6, 5, 4, 3}, 8, 5},
      {"rows inserted between the anchor and the cursor move the cursor alone",
       [&](SelectionModel& s) {
         s.select(v, 2, false, false);
         s.select(v, 6, true, false);
         s.inserted(4, 2);
       },
       {7, 6, 5, 4, 3}, 8, 2},
      {"rows inserted at the position itself push it down",
       [&](SelectionModel& s) {
         s.select(v, 6, false, false);
         s.select(v, 2, true, false);
         // An insertion at the cursor's own position counts as above it: cursor 2 becomes 5 and
         // anchor 6 becomes 9.
         s.inserted(2, 3);
       },
       {7, 6, 5, 4, 3}, 5, 9},
      {"rows inserted below change nothing",
       [&](SelectionModel& s) {
         s.select(v, 3, false, false);
         s.inserted(4, 5);
       },
       {6}, 3, 3},
      {"a re-sort keeps the selected rows and positions in range",
       [&](SelectionModel& s) {
         s.select(v, 3, false, false);
         s.select(v, 7, true, false);
         s.reordered(10);
       },
       {6, 5, 4, 3, 2}, 7, 3},
      {"a shorter order drops what falls past its end",
       [&](SelectionModel& s) {
         s.select(v, 3, false, false);
         s.select(v, 7, true, false);
         // Positions must be below the new length 5: cursor 7 is dropped, anchor 3 is kept. The
         // selected rows are indices and are not touched.
         s.reordered(5);
       },
       {6, 5, 4, 3, 2}, std::nullopt, 3},
      {"the folder changed",
       [&](SelectionModel& s) {
         s.select(v, 3, false, false);
         s.select(v, 7, true, false);
         s.clear();
       },
       {}, std::nullopt, std::nullopt},
      {"select only",
       [&](SelectionModel& s) {
         s.select_all(v);
         s.select_only(v, 9);
         // Position 10 is past the end, so this call must leave the row chosen by the call before
         // it.
         s.select_only(v, 10);
       },
       {0}, 9, 9},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty model, so no case depends on the order of the table.
    SelectionModel s;
    c.steps(s);
    EXPECT_EQ(std::set<std::uint32_t>(s.rows.begin(), s.rows.end()), c.rows) << c.what;
    EXPECT_EQ(s.cursor, c.cursor) << c.what;
    EXPECT_EQ(s.anchor, c.anchor) << c.what;
  }
}

TEST(SelectionModel, SummaryHoldsSelectedVisibleRowsInOrder) {
  std::vector<RowHandle> handles;
  for (int i = 0; i < 4; ++i) {
    Entry e;
    e.name = "r" + std::to_string(i);
    e.path = e.name;
    handles.push_back(model::row_from_entry(std::move(e)));
  }
  const RowList rows = RowList::of(std::move(handles));
  SelectionModel s;
  // The summary needs a row to be selected, listed and existing. Row 1 fails the first, row 2 the
  // second and row 7 the third, which leaves r3 and r0 in the filtered order.
  s.rows = {0, 2, 3, 7};  // 7: past the rows
  const VisibleList filtered = {3, 1, 0, 7};  // row 2 hidden by a filter
  s.update_summary(rows, filtered);
  std::vector<std::string> got;
  for (const Entry& e : *s.entries) got.push_back(e.path);
  EXPECT_EQ(got, (std::vector<std::string>{"r3", "r0"}));
  EXPECT_EQ(s.revision, 1u);
  // The hidden row stays selected.
  EXPECT_TRUE(s.rows.contains(2));
  s.rows.clear();
  // An empty selection still gives an entries list, just an empty one, and the revision rises on
  // this update too.
  s.update_summary(rows, filtered);
  EXPECT_TRUE(s.entries->empty());
  EXPECT_EQ(s.revision, 2u);
}

}  // namespace
}  // namespace orvo::browser
