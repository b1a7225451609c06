// Navigation, history, reveals, opening rows and the selection of a browser
// on moto, on Qt's offscreen platform.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/qt_app.h"

namespace orvo::browser {
namespace {

Entry file(std::string path) {
  Entry e;
  e.name = path.substr(path.rfind('/') + 1);
  e.path = std::move(path);
  e.size = 1;
  return e;
}

std::vector<std::string> selected_paths(const Browser& b) {
  std::vector<std::string> out;
  for (const auto& e : b.selected_entries()) out.push_back(e.path);
  return out;
}

struct Navigation : test::BucketFixture {
  ui::Handle<Browser> b;
  std::vector<Entry> activated;

  Navigation() {
    test::qt_app();
    b = Browser::create(direct, shared_text("t"), "k");
    preview_hooks().activate_entry = [this](Browser&, const Entry& e) { activated.push_back(e); };
  }
  ~Navigation() override { preview_hooks().activate_entry = nullptr; }

  template <class F>
  void act(F&& f) {
    ui::update(*b, std::forward<F>(f));
  }
  // The current folder listed to its end.
  void settle() { ASSERT_TRUE(test::pump_until([&] { return !b->loading; })); }
  // Rows of ten files f0..f9 in the shown folder, without a listing.
  void ten_rows() {
    std::vector<Entry> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(file(b->folder + "f" + std::to_string(i)));
    act([&](Browser& x) {
      x.rows = data::rows_from_cached(std::move(entries));
      data::apply_view(x);
    });
  }
};

TEST_F(Navigation, HistoryBackForwardAndANewNavigationForgetsForward) {
  act([](Browser& x) { navigate_to(x, "a/", true); });
  act([](Browser& x) { navigate_to(x, "a/b/", true); });
  EXPECT_EQ(b->back_stack, (std::vector<std::string>{"", "a/"}));

  struct Step {
    bool forward;
    std::string folder;
    std::vector<std::string> back, fwd;
  };
  const std::vector<Step> steps = {
      {false, "a/", {""}, {"a/b/"}},
      {false, "", {}, {"a/b/", "a/"}},
      {false, "", {}, {"a/b/", "a/"}},  // an empty back stack does nothing
      {true, "a/", {""}, {"a/b/"}},
  };
  for (const auto& s : steps) {
    act([&](Browser& x) { go_history(x, s.forward); });
    EXPECT_EQ(b->folder, s.folder);
    EXPECT_EQ(b->back_stack, s.back);
    EXPECT_EQ(b->forward_stack, s.fwd);
  }
  act([](Browser& x) { navigate_to(x, "c/", true); });
  EXPECT_EQ(b->folder, "c/");
  EXPECT_TRUE(b->forward_stack.empty());
  EXPECT_EQ(b->back_stack, (std::vector<std::string>{"", "a/"}));

  // Without history nothing is pushed; a navigation to the shown folder
  // neither reloads nor drops the selection.
  act([](Browser& x) { navigate_to(x, "d/", false); });
  EXPECT_EQ(b->back_stack.size(), 2u);
  settle();
  ten_rows();
  act([](Browser& x) { select_index(x, 3, false, false); });
  const auto gen = b->load_generation;
  act([](Browser& x) { navigate_to(x, "d/", true); });
  EXPECT_EQ(b->load_generation, gen);
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"d/f3"}));
  EXPECT_EQ(b->back_stack.size(), 2u);
}

TEST_F(Navigation, NavigationClearsSelectionAndScrollsToTop) {
  ten_rows();
  act([](Browser& x) {
    select_index(x, 4, false, false);
    x.list_scroll.reset();
    navigate_to(x, "a/", true);
  });
  EXPECT_TRUE(b->selection.empty());
  EXPECT_FALSE(b->cursor);
  EXPECT_FALSE(b->anchor);
  EXPECT_EQ(b->list_scroll, std::optional<std::size_t>(0));
  EXPECT_TRUE(b->loading);
}

TEST_F(Navigation, Reveal) {
  put("photos/2024/cat.jpg");
  put("photos/2024/dog.jpg");
  put("cat.jpg");
  struct Case {
    std::string path;
    std::string folder;
    std::optional<std::string> selected;
  };
  const std::vector<Case> cases = {
      {"photos/2024/", "photos/2024/", std::nullopt},
      {"photos/2024/cat.jpg", "photos/2024/", "photos/2024/cat.jpg"},
      {"cat.jpg", "", "cat.jpg"},
      {"photos/2024/dog.jpg", "photos/2024/", "photos/2024/dog.jpg"},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    act([&](Browser& x) { navigate_to(x, "elsewhere/", true); });
    settle();
    act([&](Browser& x) { reveal(x, c.path); });
    EXPECT_EQ(b->folder, c.folder);
    settle();
    const auto sel = selected_paths(*b);
    if (c.selected) {
      EXPECT_EQ(sel, std::vector<std::string>{*c.selected});
      EXPECT_EQ(b->list_scroll, b->cursor);
      EXPECT_FALSE(b->pending_reveal);
    } else {
      EXPECT_TRUE(sel.empty());
      EXPECT_FALSE(b->pending_reveal);
    }
  }

  // An object of the shown folder is selected at once, without a reload.
  act([](Browser& x) { navigate_to(x, "photos/2024/", true); });
  settle();
  const auto gen = b->load_generation;
  act([](Browser& x) { reveal(x, "photos/2024/dog.jpg"); });
  EXPECT_EQ(b->load_generation, gen);
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"photos/2024/dog.jpg"});
  // One not listed yet waits for a later listing.
  act([](Browser& x) { reveal(x, "photos/2024/eel.jpg"); });
  EXPECT_EQ(b->pending_reveal, std::optional<std::string>("photos/2024/eel.jpg"));
  put("photos/2024/eel.jpg");
  act([](Browser& x) { data::load_listing(x); });
  settle();
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"photos/2024/eel.jpg"});
}

// A key revealed in the shown folder is selected and scrolled to once its
// row is there: at once, or when a later listing brings it; leaving the
// folder forgets it.
TEST_F(Navigation, RevealWhenListedSelectsAndScrollsWhenTheRowArrives) {
  ten_rows();
  act([](Browser& x) {
    x.list_scroll.reset();
    reveal_when_listed(x, "f7");
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f7"});
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(7));
  EXPECT_EQ(b->list_scroll, std::optional<std::size_t>(7));
  EXPECT_FALSE(b->pending_reveal);

  // A new folder's row comes with the next listing.
  act([](Browser& x) {
    x.list_scroll.reset();
    reveal_when_listed(x, "new/");
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f7"});
  EXPECT_FALSE(b->list_scroll);
  std::vector<Entry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back(file("f" + std::to_string(i)));
  Entry folder = file("new/");
  folder.name = "new";
  folder.is_dir = true;
  entries.push_back(folder);
  act([&](Browser& x) {
    x.rows = data::rows_from_cached(std::move(entries));
    data::apply_view(x);
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"new/"});
  EXPECT_EQ(b->list_scroll, std::optional<std::size_t>(0));  // folders first

  act([](Browser& x) { reveal_when_listed(x, "later"); });
  act([](Browser& x) { navigate_to(x, "a/", true); });
  EXPECT_FALSE(b->pending_reveal);
}

TEST_F(Navigation, OpenRowEntersAFolderOrSelectsAndActivatesAFile) {
  put("sub/inner");
  put("top.txt");
  settle();
  act([](Browser& x) { data::load_listing(x); });
  settle();
  ASSERT_EQ(b->visible->size(), 2u);  // sub/ first: folders lead
  act([](Browser& x) {
    select_index(x, 1, false, false);
    open_row(x, 0);
  });
  EXPECT_EQ(b->folder, "sub/");
  EXPECT_EQ(b->back_stack, std::vector<std::string>{""});
  EXPECT_TRUE(activated.empty());
  settle();
  act([](Browser& x) { go_history(x, false); });
  settle();
  act([](Browser& x) {
    select_index(x, 0, false, true);
    open_row(x, 1);
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"top.txt"});
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(1));
  EXPECT_EQ(b->anchor, std::optional<std::size_t>(1));
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0].path, "top.txt");
  // Past the end: nothing.
  act([](Browser& x) { open_row(x, 2); });
  EXPECT_EQ(activated.size(), 1u);
  EXPECT_EQ(b->folder, "");
}

TEST_F(Navigation, SelectIndexAnchorRules) {
  ten_rows();
  struct Step {
    std::size_t p;
    bool extend, toggle;
    std::vector<std::string> selected;
    std::optional<std::size_t> anchor;
  };
  auto names = [](std::initializer_list<int> ns) {
    std::vector<std::string> out;
    for (int n : ns) out.push_back("f" + std::to_string(n));
    return out;
  };
  // Extend with no anchor selects the target alone and sets no anchor.
  act([](Browser& x) { select_index(x, 6, true, false); });
  EXPECT_EQ(selected_paths(*b), names({6}));
  EXPECT_FALSE(b->anchor);
  const std::vector<Step> steps = {
      {2, false, false, names({2}), 2},
      {5, true, false, names({2, 3, 4, 5}), 2},
      {0, true, false, names({0, 1, 2}), 2},
      {7, false, true, names({0, 1, 2, 7}), 7},
      {1, false, true, names({0, 2, 7}), 1},  // toggling off still moves cursor and anchor
      {12, false, false, names({0, 2, 7}), 1},  // past the end: nothing
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.p);
    act([&](Browser& x) { select_index(x, s.p, s.extend, s.toggle); });
    EXPECT_EQ(selected_paths(*b), s.selected);
    EXPECT_EQ(b->anchor, s.anchor);
    if (s.p < 10) {
      EXPECT_EQ(b->cursor, std::optional<std::size_t>(s.p));
    }
  }
  const auto rev = b->selection_revision;
  act([](Browser& x) { select_all(x); });
  EXPECT_EQ(b->selection.size(), 10u);
  EXPECT_EQ(b->anchor, std::optional<std::size_t>(1));
  EXPECT_GT(b->selection_revision, rev);
}

TEST_F(Navigation, SelectNextAndPrevAtTheEnds) {
  // An empty list: nothing.
  act([](Browser& x) { select_next(x, false); });
  EXPECT_FALSE(b->cursor);
  EXPECT_TRUE(b->selection.empty());

  ten_rows();
  act([](Browser& x) { select_next(x, false); });
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(0));
  act([](Browser& x) { select_prev(x, false); });
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(0));
  act([](Browser& x) {
    for (int i = 0; i < 15; ++i) select_next(x, false);
  });
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(9));
  EXPECT_EQ(b->list_scroll, std::optional<std::size_t>(9));
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f9"});
  act([](Browser& x) {
    select_prev(x, true);
    select_prev(x, true);
  });
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"f7", "f8", "f9"}));

  // In search mode the search cursor moves, bounded by the results.
  act([](Browser& x) {
    x.search_mode = true;
    x.search_results = data::rows_from_cached({file("r0"), file("r1")});
    for (int i = 0; i < 4; ++i) select_next(x, true);
  });
  EXPECT_EQ(b->search_cursor, std::optional<std::size_t>(1));
  EXPECT_EQ(b->search_scroll, std::optional<std::size_t>(1));
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(7));
  act([](Browser& x) {
    select_prev(x, false);
    select_prev(x, false);
  });
  EXPECT_EQ(b->search_cursor, std::optional<std::size_t>(0));
}

// Edges and pages: a page from no cursor ends on the page's last row, pages
// stop at the ends, Shift extends from the anchor; in search mode only the
// search cursor moves; an empty list takes nothing.
TEST_F(Navigation, EdgesAndPages) {
  act([](Browser& x) {
    select_edge(x, true, false);
    select_page(x, true, false, 4);
  });
  EXPECT_FALSE(b->cursor);

  ten_rows();
  act([](Browser& x) { select_page(x, true, false, 4); });
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(3));
  act([](Browser& x) { select_page(x, true, true, 4); });
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"f3", "f4", "f5", "f6", "f7"}));
  act([](Browser& x) { select_page(x, true, false, 4); });
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(9));
  EXPECT_EQ(b->list_scroll, std::optional<std::size_t>(9));
  act([](Browser& x) { select_page(x, false, true, 0); });  // a page is at least one row
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"f8", "f9"}));
  act([](Browser& x) { select_edge(x, false, true); });
  EXPECT_EQ(selected_paths(*b).size(), 10u);
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(0));

  act([](Browser& x) {
    x.search_mode = true;
    x.search_results = data::rows_from_cached({file("r0"), file("r1"), file("r2")});
    select_edge(x, true, false);
  });
  EXPECT_EQ(b->search_cursor, std::optional<std::size_t>(2));
  EXPECT_EQ(b->search_scroll, std::optional<std::size_t>(2));
  act([](Browser& x) { select_page(x, false, false, 5); });
  EXPECT_EQ(b->search_cursor, std::optional<std::size_t>(0));
  EXPECT_EQ(selected_paths(*b).size(), 10u);
  EXPECT_EQ(b->cursor, std::optional<std::size_t>(0));
}

TEST_F(Navigation, SelectedEntriesSkipAFilteredOutRow) {
  ten_rows();
  act([](Browser& x) {
    select_index(x, 3, false, false);
    select_index(x, 5, false, true);
    x.filter = "f5";
    data::apply_view(x);
  });
  EXPECT_EQ(b->selection.size(), 2u);
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f5"});
}

}  // namespace
}  // namespace orvo::browser
