// Navigation, history, reveals, opening rows and the selection of a browser
// on moto, on Qt's offscreen platform; and the controller, which turns the
// view's input into those commands, without a window.

#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/controller.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/view/drag.h"
#include "framework/prompt.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/qt_app.h"

namespace orvo::browser {
namespace {

// Builds a one-byte file entry from a full key. The name is what follows the last slash: "a/b/f1"
// gives "f1". Without a slash, rfind returns npos, and npos + 1 wraps to 0, so the whole key
// becomes the name.
Entry file(std::string path) {
  Entry e;
  // The name has to be cut out before the next line moves the path away.
  e.name = path.substr(path.rfind('/') + 1);
  e.path = std::move(path);
  e.size = 1;
  return e;
}

// The keys of the selected rows that are visible, in list order rather than in the order they were
// picked. A selected row that the filter hides is absent here although selection_model.rows still
// holds it.
std::vector<std::string> selected_paths(const Browser& b) {
  std::vector<std::string> out;
  for (const auto& e : b.selected_entries()) out.push_back(e.path);
  return out;
}

// Gives each test a fresh browser at the bucket's root, whose folder is the empty string. Tests
// change the browser through act() and read it directly through the handle. Files passed to the
// preview hook collect in `activated`.
struct Navigation : test::BucketFixture {
  ui::Handle<Browser> b;
  std::vector<Entry> activated;

  Navigation() {
    test::qt_app();
    b = Browser::create(direct, shared_text("t"), "k");
    // The hook lives outside the fixture and captures `this`, so the destructor has to clear it.
    // Otherwise it would keep pointing at a destroyed fixture.
    preview_hooks().activate_entry = [this](Browser&, const Entry& e) { activated.push_back(e); };
  }
  ~Navigation() override { preview_hooks().activate_entry = nullptr; }

  template <class F>
  void act(F&& f) {
    // Changes go through ui::update, which hands the callback the Browser behind the handle.
    ui::update(*b, std::forward<F>(f));
  }
  // The current folder listed to its end.
  void settle() { ASSERT_TRUE(test::pump_until([&] { return !b->listing.loading; })); }
  // Rows of ten files f0..f9 in the shown folder, without a listing.
  void ten_rows() {
    // The keys carry the shown folder as prefix: at the root they are f0 to f9, in d/ they are
    // d/f0 to d/f9.
    std::vector<Entry> entries;
    for (int i = 0; i < 10; ++i) entries.push_back(file(b->folder + "f" + std::to_string(i)));
    act([&](Browser& x) {
      x.folder_model.rows = data::rows_from_cached(std::move(entries));
      // Assigning the rows is not enough. The view has to be applied again to work out the visible
      // positions, which the selection calls take as their index.
      data::apply_view(data::ListedRows(x));
    });
  }
};

TEST_F(Navigation, HistoryBackForwardAndANewNavigationForgetsForward) {
  // The last argument asks for a history entry. What is pushed is the folder being left, so the
  // first call pushes the root's empty string and the second pushes "a/".
  act([](Browser& x) { navigate_to(Navigator(x), "a/", true); });
  act([](Browser& x) { navigate_to(Navigator(x), "a/b/", true); });
  EXPECT_EQ(b->history.back, (std::vector<std::string>{"", "a/"}));

  // One move through the history, with the folder and both stacks expected after it. The steps run
  // on the same browser, so each starts where the one before ended.
  struct Step {
    bool forward;
    std::string folder;
    std::vector<std::string> back, fwd;
  };
  // The top of a stack is the end of its vector. Going back from a/b/ with back {"", "a/"} takes
  // "a/" off and puts "a/b/" on forward. The next step back puts "a/" after it, so going forward
  // from the root returns to a/ first.
  const std::vector<Step> steps = {
      {false, "a/", {""}, {"a/b/"}},
      {false, "", {}, {"a/b/", "a/"}},
      {false, "", {}, {"a/b/", "a/"}},  // an empty back stack does nothing
      {true, "a/", {""}, {"a/b/"}},
  };
  for (const auto& s : steps) {
    act([&](Browser& x) { go_history(Navigator(x), s.forward); });
    EXPECT_EQ(b->folder, s.folder);
    EXPECT_EQ(b->history.back, s.back);
    EXPECT_EQ(b->history.forward, s.fwd);
  }
  // Here a/ is shown with "a/b/" still ahead. Going to c/ pushes "a/" onto the back stack and
  // empties the forward one.
  act([](Browser& x) { navigate_to(Navigator(x), "c/", true); });
  EXPECT_EQ(b->folder, "c/");
  EXPECT_TRUE(b->history.forward.empty());
  EXPECT_EQ(b->history.back, (std::vector<std::string>{"", "a/"}));

  // Without history nothing is pushed; a navigation to the shown folder
  // neither reloads nor drops the selection.
  act([](Browser& x) { navigate_to(Navigator(x), "d/", false); });
  // c/ was left without being recorded, so the back stack still ends with "a/".
  EXPECT_EQ(b->history.back.size(), 2u);
  // The listing of d/ has to end before the rows are put in by hand, or its result could replace
  // them.
  settle();
  ten_rows();
  act([](Browser& x) { select_index(Navigator(x), 3, false, false); });
  // The generation serves as the sign of a reload: if it is unchanged after the call, no new
  // listing was begun.
  const auto gen = b->listing.generation;
  act([](Browser& x) { navigate_to(Navigator(x), "d/", true); });
  EXPECT_EQ(b->listing.generation, gen);
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"d/f3"}));
  // History was asked for this time, yet d/ is not pushed, because it was already the shown
  // folder.
  EXPECT_EQ(b->history.back.size(), 2u);
}

TEST_F(Navigation, NavigationClearsSelectionAndScrollsToTop) {
  ten_rows();
  act([](Browser& x) {
    select_index(Navigator(x), 4, false, false);
    // Emptied so that the 0 checked below can come only from the navigation and not from the
    // selection before it.
    x.layout.list_scroll.reset();
    navigate_to(Navigator(x), "a/", true);
  });
  EXPECT_TRUE(b->selection_model.rows.empty());
  EXPECT_FALSE(b->selection_model.cursor);
  EXPECT_FALSE(b->selection_model.anchor);
  EXPECT_EQ(b->layout.list_scroll, std::optional<std::size_t>(0));
  // Loading is already set when navigate_to returns. The selection and the scroll position are
  // therefore reset without waiting for the new rows.
  EXPECT_TRUE(b->listing.loading);
}

// A key that is empty or ends in a slash reveals that folder and selects nothing. For any other
// key the part up to the last slash is the folder, and the object is selected once that folder is
// listed. cat.jpg exists both at the root and in photos/2024/, so a match on the name alone would
// not tell them apart.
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
    // Moves away first, so that reveal has to change the folder. Without this the second case
    // would start in photos/2024/, where the first one ended, and would take the path for a folder
    // already shown.
    act([&](Browser& x) { navigate_to(Navigator(x), "elsewhere/", true); });
    settle();
    act([&](Browser& x) { reveal(Navigator(x), c.path); });
    // The folder changes at once, but the selection is checked only after settle(), since it needs
    // the listed row.
    EXPECT_EQ(b->folder, c.folder);
    settle();
    const auto sel = selected_paths(*b);
    if (c.selected) {
      EXPECT_EQ(sel, std::vector<std::string>{*c.selected});
      // The revealed row becomes the cursor, and the list is scrolled to the same position.
      EXPECT_EQ(b->layout.list_scroll, b->selection_model.cursor);
      EXPECT_FALSE(b->history.pending_reveal);
    } else {
      EXPECT_TRUE(sel.empty());
      EXPECT_FALSE(b->history.pending_reveal);
    }
  }

  // An object of the shown folder is selected at once, without a reload.
  act([](Browser& x) { navigate_to(Navigator(x), "photos/2024/", true); });
  settle();
  const auto gen = b->listing.generation;
  act([](Browser& x) { reveal(Navigator(x), "photos/2024/dog.jpg"); });
  EXPECT_EQ(b->listing.generation, gen);
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"photos/2024/dog.jpg"});
  // One not listed yet waits for a later listing.
  act([](Browser& x) { reveal(Navigator(x), "photos/2024/eel.jpg"); });
  // The folder is already right and the row is missing, so the key is kept until a listing
  // contains it.
  EXPECT_EQ(b->history.pending_reveal, std::optional<std::string>("photos/2024/eel.jpg"));
  put("photos/2024/eel.jpg");
  // The object was put after the folder was listed, so a reload is needed to bring its row. The
  // selection then moves from dog.jpg to eel.jpg.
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
    // Cleared so that the 7 expected below is known to come from the reveal.
    x.layout.list_scroll.reset();
    reveal_when_listed(Navigator(x), "f7");
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f7"});
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(7));
  EXPECT_EQ(b->layout.list_scroll, std::optional<std::size_t>(7));
  EXPECT_FALSE(b->history.pending_reveal);

  // A new folder's row comes with the next listing.
  act([](Browser& x) {
    x.layout.list_scroll.reset();
    // No row has this key yet: f7 stays selected, nothing scrolls, and the key waits.
    reveal_when_listed(Navigator(x), "new/");
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f7"});
  EXPECT_FALSE(b->layout.list_scroll);
  std::vector<Entry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back(file("f" + std::to_string(i)));
  // The key ends in a slash, so file() leaves the name empty. The name and the folder flag are set
  // by hand.
  Entry folder = file("new/");
  folder.name = "new";
  folder.is_dir = true;
  entries.push_back(folder);
  act([&](Browser& x) {
    x.folder_model.rows = data::rows_from_cached(std::move(entries));
    // Applying the view is what finds the waiting key. The folder was added last, as row 10, but
    // sorts to position 0, and the scroll target is that position, not the row index.
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"new/"});
  EXPECT_EQ(b->layout.list_scroll, std::optional<std::size_t>(0));  // folders first

  // No row is called "later", so the key is still waiting when the next call leaves the folder.
  act([](Browser& x) { reveal_when_listed(Navigator(x), "later"); });
  act([](Browser& x) { navigate_to(Navigator(x), "a/", true); });
  EXPECT_FALSE(b->history.pending_reveal);
}

// The same call acts by the kind of the row: a folder is navigated to with a history entry, a file
// is selected alone and handed to the preview hook. A position past the last row is ignored.
TEST_F(Navigation, OpenRowEntersAFolderOrSelectsAndActivatesAFile) {
  put("sub/inner");
  put("top.txt");
  // Lets a running listing end before a new one is begun, so that the rows come from a listing
  // that started after both objects were put.
  settle();
  act([](Browser& x) { data::load_listing(x); });
  settle();
  // The positions used below rest on this: 0 is sub/, whose row stands for the object sub/inner,
  // and 1 is top.txt.
  ASSERT_EQ(b->folder_model.visible->size(), 2u);  // sub/ first: folders lead
  act([](Browser& x) {
    select_index(Navigator(x), 1, false, false);
    open_row(Navigator(x), 0);
  });
  EXPECT_EQ(b->folder, "sub/");
  EXPECT_EQ(b->history.back, std::vector<std::string>{""});
  EXPECT_TRUE(activated.empty());
  settle();
  act([](Browser& x) { go_history(Navigator(x), false); });
  settle();
  act([](Browser& x) {
    // Selects the folder row by toggling, so that opening the file shows that the earlier
    // selection is replaced and not added to.
    select_index(Navigator(x), 0, false, true);
    open_row(Navigator(x), 1);
  });
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"top.txt"});
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(1));
  EXPECT_EQ(b->selection_model.anchor, std::optional<std::size_t>(1));
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0].path, "top.txt");
  // Past the end: nothing.
  act([](Browser& x) { open_row(Navigator(x), 2); });
  EXPECT_EQ(activated.size(), 1u);
  EXPECT_EQ(b->folder, "");
}

// A plain select replaces the selection and sets the anchor. Extend replaces it with the range
// between anchor and target and leaves the anchor. Toggle flips one row and moves the anchor to
// it.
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
  act([](Browser& x) { select_index(Navigator(x), 6, true, false); });
  EXPECT_EQ(selected_paths(*b), names({6}));
  EXPECT_FALSE(b->selection_model.anchor);
  // The steps build on each other. With the anchor at 2, extending to 5 gives 2 to 5, and
  // extending to 0 then gives 0 to 2: the range turns around the anchor and the earlier rows drop
  // out. Toggling 7 adds it to that range.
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
    act([&](Browser& x) { select_index(Navigator(x), s.p, s.extend, s.toggle); });
    EXPECT_EQ(selected_paths(*b), s.selected);
    EXPECT_EQ(b->selection_model.anchor, s.anchor);
    // Position 12 lies outside the ten rows and leaves the cursor where it was, so there is no
    // match to expect.
    if (s.p < 10) {
      EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(s.p));
    }
  }
  const auto rev = b->selection_model.revision;
  act([](Browser& x) { select_all(Navigator(x)); });
  EXPECT_EQ(b->selection_model.rows.size(), 10u);
  // Selecting everything leaves the anchor at 1, where the last toggle had put it.
  EXPECT_EQ(b->selection_model.anchor, std::optional<std::size_t>(1));
  EXPECT_GT(b->selection_model.revision, rev);
}

// With no cursor the first step lands on row 0. At either end a step stays on the end row instead
// of wrapping around.
TEST_F(Navigation, SelectNextAndPrevAtTheEnds) {
  // An empty list: nothing.
  act([](Browser& x) { select_next(Navigator(x), false); });
  EXPECT_FALSE(b->selection_model.cursor);
  EXPECT_TRUE(b->selection_model.rows.empty());

  ten_rows();
  act([](Browser& x) { select_next(Navigator(x), false); });
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(0));
  act([](Browser& x) { select_prev(Navigator(x), false); });
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(0));
  act([](Browser& x) {
    // Fifteen steps from row 0 in a list of ten run past the end on purpose; the cursor stops at
    // 9.
    for (int i = 0; i < 15; ++i) select_next(Navigator(x), false);
  });
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(9));
  EXPECT_EQ(b->layout.list_scroll, std::optional<std::size_t>(9));
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f9"});
  act([](Browser& x) {
    // The anchor is at 9 from the plain moves. Two extending steps take the cursor to 7, which
    // selects 7 to 9.
    select_prev(Navigator(x), true);
    select_prev(Navigator(x), true);
  });
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"f7", "f8", "f9"}));

  // In search mode the search cursor moves, bounded by the results.
  act([](Browser& x) {
    x.search.mode = true;
    x.search.results = data::rows_from_cached({file("r0"), file("r1")});
    // From no search cursor, four steps over two results go 0, 1, 1, 1. The list's own cursor
    // stays at 7, even though extend is set.
    for (int i = 0; i < 4; ++i) select_next(Navigator(x), true);
  });
  EXPECT_EQ(b->search.cursor, std::optional<std::size_t>(1));
  EXPECT_EQ(b->search.scroll, std::optional<std::size_t>(1));
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(7));
  act([](Browser& x) {
    select_prev(Navigator(x), false);
    select_prev(Navigator(x), false);
  });
  EXPECT_EQ(b->search.cursor, std::optional<std::size_t>(0));
}

// Edges and pages: a page from no cursor ends on the page's last row, pages
// stop at the ends, Shift extends from the anchor; in search mode only the
// search cursor moves; an empty list takes nothing.
TEST_F(Navigation, EdgesAndPages) {
  // Neither call may set a cursor while there are no rows.
  act([](Browser& x) {
    select_edge(Navigator(x), true, false);
    select_page(Navigator(x), true, false, 4);
  });
  EXPECT_FALSE(b->selection_model.cursor);

  ten_rows();
  // Without a cursor a page of 4 covers rows 0 to 3, so it ends on 3 and not on 4.
  act([](Browser& x) { select_page(Navigator(x), true, false, 4); });
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(3));
  // The page before left the anchor at 3. Extending by 4 moves the cursor to 7 and selects 3 to 7,
  // five rows.
  act([](Browser& x) { select_page(Navigator(x), true, true, 4); });
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"f3", "f4", "f5", "f6", "f7"}));
  // 7 + 4 would be 11, so the cursor is held at the last row, 9, which also becomes the anchor for
  // the next two calls.
  act([](Browser& x) { select_page(Navigator(x), true, false, 4); });
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(9));
  EXPECT_EQ(b->layout.list_scroll, std::optional<std::size_t>(9));
  act([](Browser& x) { select_page(Navigator(x), false, true, 0); });  // a page is at least one row
  EXPECT_EQ(selected_paths(*b), (std::vector<std::string>{"f8", "f9"}));
  // From the anchor at 9 to the first row: the whole list is selected, with the cursor at 0.
  act([](Browser& x) { select_edge(Navigator(x), false, true); });
  EXPECT_EQ(selected_paths(*b).size(), 10u);
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(0));

  act([](Browser& x) {
    x.search.mode = true;
    x.search.results = data::rows_from_cached({file("r0"), file("r1"), file("r2")});
    select_edge(Navigator(x), true, false);
  });
  EXPECT_EQ(b->search.cursor, std::optional<std::size_t>(2));
  EXPECT_EQ(b->search.scroll, std::optional<std::size_t>(2));
  // 2 - 5 would fall below zero; the position is an unsigned number, so it has to be stopped at 0
  // and must not wrap.
  act([](Browser& x) { select_page(Navigator(x), false, false, 5); });
  EXPECT_EQ(b->search.cursor, std::optional<std::size_t>(0));
  EXPECT_EQ(selected_paths(*b).size(), 10u);
  EXPECT_EQ(b->selection_model.cursor, std::optional<std::size_t>(0));
}

// A filter hides rows without deselecting them. The model keeps both f3 and f5, while
// selected_entries() yields just the visible f5.
TEST_F(Navigation, SelectedEntriesSkipAFilteredOutRow) {
  ten_rows();
  act([](Browser& x) {
    select_index(Navigator(x), 3, false, false);
    select_index(Navigator(x), 5, false, true);
    x.folder_model.filter = "f5";
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_EQ(b->selection_model.rows.size(), 2u);
  EXPECT_EQ(selected_paths(*b), std::vector<std::string>{"f5"});
}

// The controller as the view calls it, over a folder d/ and files f0..f4.
// Each case starts with nothing selected; `log` records the menu it opened,
// the move it asked about, the upload it started (the transfer panel opens),
// what reached the preview, and what the view must do.
TEST_F(Navigation, ControllerTurnsInputIntoCommands) {
  using namespace controller;
  std::vector<Entry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(file("f" + std::to_string(i)));
  Entry folder = file("d/");
  folder.name = "d";
  folder.is_dir = true;
  entries.push_back(folder);
  act([&](Browser& x) {
    x.folder_model.rows = data::rows_from_cached(std::move(entries));
    data::apply_view(data::ListedRows(x));
  });
  // Finds an item by key and returns both of its indexes: the position in the visible list and the
  // row in the model. They differ here, as the folder was added last but is listed first: "d/" is
  // position 0 and row 5, "f1" is position 2 and row 1. An unknown key fails the test.
  auto at = [&](const std::string& path) {
    for (std::size_t p = 0; p < b->folder_model.visible->size(); ++p) {
      const std::uint32_t r = (*b->folder_model.visible)[p];
      if ((*b->folder_model.rows)[r].path() == path) return ItemHit{p, r};
    }
    ADD_FAILURE() << path;
    return ItemHit{0, 0};
  };
  std::vector<std::string> log;
  // Puts a space before each key, so "menu entries" and f3 join to "menu entries f3". The drag
  // checks at the end expect the leading space too.
  auto paths = [](const std::vector<Entry>& es) {
    std::string out;
    for (const auto& e : es) out += " " + e.path;
    return out;
  };
  ui::ScopedRecordedPrompts prompts;
  // What an input started, read off the browser and the prompts after it.
  auto started = [&](Browser& x) {
    if (x.context_menu) {
      const auto& labels = x.context_menu->labels;
      // The menus of a crumb and of list items both carry entries, so the label for creating a
      // folder tells them apart. A menu without entries belongs to the background.
      const bool crumb =
          !x.context_menu->entries.empty() && std::find(labels.begin(), labels.end(), "新建文件夹") != labels.end();
      const char* kind = x.context_menu->entries.empty() ? "background" : crumb ? "crumb" : "entries";
      log.push_back(std::string("menu ") + kind + paths(x.context_menu->entries));
      x.context_menu.reset();
    }
    for (const auto& p : prompts.shown) log.push_back("asks " + p.request.message);
    // The menu, the prompts and the panel flag are reset after being read, so that one case's
    // effects do not show up in the next one's log.
    prompts.shown.clear();
    if (x.layout.transfers_open) log.push_back("upload");
    x.layout.transfers_open = false;
  };
  // Takes the place of the fixture's hook, so `activated` stays empty in this test. It refers to
  // the local log; the fixture's destructor removes it.
  preview_hooks().activate_entry = [&](Browser&, const Entry& e) { log.push_back("preview " + e.path); };
  // Just these two outcomes leave a trace. For a command that returns another one, the expected
  // log shows only what the command did.
  auto outcome = [&](Outcome o) {
    if (o == Outcome::Propagate) log.push_back("propagate");
    if (o == Outcome::FocusFilter) log.push_back("focus filter");
  };
  InputContext focused;
  focused.list_focused = true;
  focused.page = 2;
  // The drag data names the browser it came from, which is how a drop can tell its own entries
  // from another browser's.
  auto own_drag = [&](Browser& x, const std::string& path) {
    return view::EntriesMime(&x, (*x.folder_model.rows)[at(path).row].drag_entries());
  };
  QMimeData local;
  // One local path and one web address, so the drops below are given a mixed list.
  local.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.invalid/b")});

  // `input` runs inside one update of the browser; the selection and the log are compared after
  // that update.
  struct Case {
    const char* what;
    std::function<void(Browser&)> input;
    std::vector<std::string> selected;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"a click selects the item alone",
       [&](Browser& x) { click(controller::Controls(x), at("f1"), false, false); },
       {"f1"},
       {}},
      {"shift+click runs from the anchor",
       [&](Browser& x) {
         click(controller::Controls(x), at("f1"), false, false);
         click(controller::Controls(x), at("f3"), true, false);
       },
       {"f1", "f2", "f3"},
       {}},
      {"ctrl+click adds",
       [&](Browser& x) {
         click(controller::Controls(x), at("f1"), false, false);
         click(controller::Controls(x), at("f3"), false, true);
       },
       {"f1", "f3"},
       {}},
      {"a right press off the selection selects the item and opens its menu",
       [&](Browser& x) {
         click(controller::Controls(x), at("f1"), false, false);
         context_press(controller::Controls(x), at("f3"), {});
       },
       {"f3"},
       {"menu entries f3"}},
      {"a right press on the selection keeps it",
       [&](Browser& x) {
         click(controller::Controls(x), at("f1"), false, false);
         click(controller::Controls(x), at("f2"), true, false);
         context_press(controller::Controls(x), at("f2"), {});
       },
       {"f1", "f2"},
       {"menu entries f1 f2"}},
      {"a right press off the items opens the folder's menu",
       [&](Browser& x) { context_press(controller::Controls(x), std::nullopt, {}); },
       {},
       {"menu background"}},
      {"a crumb's menu is the folder menu of its prefix",
       [&](Browser& x) { crumb_press(controller::Controls(x), "a/", {}); },
       {},
       {"menu crumb a/"}},
      {"a double click on a file selects it and previews it",
       [&](Browser& x) { double_click(controller::Controls(x), at("f4")); },
       {"f4"},
       {"preview f4"}},
      {"Activate without the focus is not the browser's",
       [&](Browser& x) { outcome(run(x, Command::Activate, InputContext{})); },
       {},
       {"propagate"}},
      {"Activate with the focus opens the cursor's row",
       [&](Browser& x) {
         click(controller::Controls(x), at("f2"), false, false);
         outcome(run(x, Command::Activate, focused));
       },
       {"f2"},
       {"preview f2"}},
      {"Enter in the filter box stays there",
       [&](Browser& x) {
         click(controller::Controls(x), at("f2"), false, false);
         // The list still counts as focused in this copy, so it is the focused filter input alone
         // that keeps Open from previewing f2.
         InputContext in_filter = focused;
         in_filter.focused_input = x.filter_input.get();
         outcome(run(x, Command::Open, in_filter));
       },
       {"f2"},
       {}},
      {"a page down moves by the page given",
       [&](Browser& x) {
         // The page is 2 in this context, so the cursor goes from f0 to f2 and the range takes in
         // f1.
         click(controller::Controls(x), at("f0"), false, false);
         outcome(run(x, Command::ExtendPageDown, focused));
       },
       {"f0", "f1", "f2"},
       {}},
      {"the filter key asks for the focus",
       [&](Browser& x) { outcome(run(x, Command::FocusFilter, focused)); },
       {},
       {"focus filter"}},
      {"the browser's own entries dropped on a folder item move there",
       [&](Browser& x) { drop_on_list(controller::Controls(x), own_drag(x, "f1"), at("d/")); },
       {},
       {"asks 移动所选对象？"}},
      {"its own entries dropped on a file or the background stay",
       [&](Browser& x) {
         // Neither target is a folder item, so no move is asked about and the log stays empty.
         drop_on_list(controller::Controls(x), own_drag(x, "f1"), at("f2"));
         drop_on_list(controller::Controls(x), own_drag(x, "f1"), std::nullopt);
       },
       {},
       {}},
      {"local files dropped on a file go into the shown folder, files only",
       [&](Browser& x) { drop_on_list(controller::Controls(x), local, at("f2")); },
       {},
       {"upload"}},
      {"local files dropped on a crumb go into its folder",
       [&](Browser& x) { drop_into(controller::Controls(x), local, "d/"); },
       {},
       {"upload"}},
      {"typed keys select the first match while the list has the focus",
       [&](Browser& x) {
         // Both keys carry the same time, so they join into the prefix "f3". Had the second key
         // started over, "3" would match none of the names.
         const auto now = std::chrono::steady_clock::now();
         // A key must be left alone when the list lacks the focus or ctrl is held. If one is
         // taken, the extra log line makes the case fail.
         if (takes_key(controller::Controls(x), false, "f", false, false, false)) log.push_back("taken unfocused");
         if (takes_key(controller::Controls(x), true, "f", true, false, false)) log.push_back("taken with ctrl");
         if (takes_key(controller::Controls(x), true, "f", false, false, false))
           type_key(controller::Controls(x), "f", now);
         if (takes_key(controller::Controls(x), true, "3", false, false, false))
           type_key(controller::Controls(x), "3", now);
       },
       {"f3"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    act([&](Browser& x) {
      // The cases share one browser, so the selection, the typed prefix with its time, and the
      // focus are put back first. A leftover prefix would change what the typed keys match.
      x.selection_model.clear();
      x.layout.type_ahead.clear();
      x.layout.type_ahead_at.reset();
      x.layout.focus = FocusTarget::List;
      c.input(x);
      started(x);
    });
    EXPECT_EQ(selected_paths(*b), c.selected);
    EXPECT_EQ(log, c.log);
  }

  // A drag carries the selection from an item in it, else the item alone.
  act([&](Browser& x) {
    // Selects f1 and f2. Dragging f2 then carries both, while f4 lies outside the selection and
    // goes alone.
    click(controller::Controls(x), at("f1"), false, false);
    click(controller::Controls(x), at("f2"), true, false);
  });
  EXPECT_EQ(paths(*drag_payload(controller::Controls(*b), at("f2"))), " f1 f2");
  EXPECT_EQ(paths(*drag_payload(controller::Controls(*b), at("f4"))), " f4");
  // Drags another browser started are refused; local files are taken.
  const view::EntriesMime foreign(nullptr, drag_payload(controller::Controls(*b), at("f4")));
  // Its source is null and so differs from this browser, although the entries themselves came from
  // it.
  EXPECT_FALSE(accepts_drag(&foreign, controller::Controls(*b)));
  EXPECT_TRUE(accepts_drag(&local, controller::Controls(*b)));
  EXPECT_FALSE(accepts_drag(nullptr, controller::Controls(*b)));
}

}  // namespace
}  // namespace orvo::browser
