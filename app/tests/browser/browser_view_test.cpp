// The browser view on Qt's offscreen platform: its layout numbers, crumbs,
// status texts and name caches, and its keys, clicks, drags and drops on
// real widgets, with the operations it hands work to recorded.

#include <gtest/gtest.h>

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/type_ahead.h"
#include "browser/view/labels.h"
#include "browser/view/layout.h"
#include "browser/view/view.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "framework/dispatch.h"
#include "framework/list_state.h"
#include "framework/list_view.h"
#include "framework/prompt.h"
#include "main/keymap.h"
#include "preview/preview.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"
#include "theme/theme.h"
#include "thumbnails/cache.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace orvo::browser::view {
namespace {

TEST(BrowserLayout, NumbersOfTheFileArea) {
  struct Case {
    float width;
    bool pane;
    ViewMode mode;
    std::size_t rows;
    float w, n;
    std::size_t c;
    float t;
    // Tiles count grid rows, rounded up: 21 files in 7 columns give 3 items, 22 give 4, and 0 give
    // 0. The list layout has one item per file.
    std::size_t items;
  };
  const Case cases[] = {
      {1000, false, ViewMode::List, 21, 1000, 596, 7, 60, 21}, {1000, false, ViewMode::Tiles, 21, 1000, 596, 7, 60, 3},
      {1000, false, ViewMode::Tiles, 22, 1000, 596, 7, 60, 4}, {1000, false, ViewMode::Tiles, 0, 1000, 596, 7, 60, 0},
      {1000, false, ViewMode::List, 0, 1000, 596, 7, 60, 0},   {400, true, ViewMode::Tiles, 3, 120, 40, 1, 12, 3},
  };
  for (const Case& c : cases) {
    // Without the pane the 360 takes nothing from the 1000 wide area. With it the 400 wide area
    // still yields a list 120 wide and one column, never zero columns.
    const LayoutNumbers got = layout_numbers(c.width, c.pane, 360, 1, c.mode, c.rows);
    EXPECT_FLOAT_EQ(got.list_width, c.w);
    EXPECT_FLOAT_EQ(got.name_width, c.n);
    EXPECT_EQ(got.columns, c.c);
    EXPECT_FLOAT_EQ(got.grid_left, c.t);
    EXPECT_EQ(got.items, c.items) << c.rows;
  }
}

TEST(BrowserLayout, CrumbsKeepEverySegmentOfTheFolder) {
  using Crumbs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string folder;
    Crumbs expected;
  };
  const Case cases[] = {
      {"", {{"conn", ""}}},
      {"a/b/c/", {{"conn", ""}, {"a", "a/"}, {"b", "a/b/"}, {"c", "a/b/c/"}}},
      // An empty name is a folder of its own: "b" stands for "a//b/".
      {"a//b/", {{"conn", ""}, {"a", "a/"}, {"", "a//"}, {"b", "a//b/"}}},
      {"//", {{"conn", ""}, {"", "/"}, {"", "//"}}},
  };
  for (const Case& c : cases) {
    Crumbs got;
    // Each prefix is the full path up to and including its own slash, so clicking a crumb needs no
    // further joining.
    for (const Crumb& crumb : crumbs("conn", c.folder)) got.emplace_back(crumb.label, crumb.prefix);
    EXPECT_EQ(got, c.expected) << c.folder;
  }
  const Entry root = crumb_entry("");
  EXPECT_EQ(root.name, "");
  EXPECT_EQ(root.path, "");
  EXPECT_TRUE(root.is_dir);
  const Entry year = crumb_entry("photos/2024/");
  EXPECT_EQ(year.name, "2024");
  EXPECT_EQ(year.path, "photos/2024/");
  // The name is what stands between the last two slashes, so it is empty here while the path keeps
  // both slashes.
  EXPECT_EQ(crumb_entry("a//").name, "");
}

TEST(BrowserLayout, StatusTexts) {
  EXPECT_EQ(summary_text(0, 0, true, 0), "0 项 · 已选 0 · 0 B");
  EXPECT_EQ(summary_text(3, 1, true, 2048), "3 项 · 已选 1 · 2.0 KB");
  EXPECT_EQ(summary_text(3, 1, false, 2048), "3 项 · 已选 1 · 部分 / 计算中 2.0 KB");
  // A negative total is shown as zero bytes rather than with a minus sign.
  EXPECT_EQ(summary_text(2, 0, true, -5), "2 项 · 已选 0 · 0 B");
  EXPECT_EQ(status_right_text(true, "就绪"), "读取中…");
  EXPECT_EQ(status_right_text(false, "就绪"), "就绪");
  EXPECT_EQ(cache_text(std::nullopt, 1000), std::nullopt);
  // Both times are in seconds: 1000 - 700 = 300, which is 5 minutes. Without a cache time there is
  // no text at all.
  EXPECT_EQ(cache_text(1000 - 300, 1000), "缓存 5 分钟前");

  Entry dir;
  dir.is_dir = true;
  dir.name = "d";
  dir.path = "d/";
  const RowHandle folder = model::row_from_entry(dir);
  Entry f;
  f.name = "f";
  f.path = "f";
  const RowHandle file = model::row_from_entry(f);
  // Either flag makes a folder's size pending. A file carries its own size, so it is not pending
  // even with both set.
  EXPECT_FALSE(size_pending(*folder, false, false));
  EXPECT_TRUE(size_pending(*folder, true, false));
  EXPECT_TRUE(size_pending(*folder, false, true));
  EXPECT_FALSE(size_pending(*file, true, true));
}

TEST(BrowserLayout, TypeAheadKeys) {
  struct Case {
    std::string text;
    bool ctrl, alt, meta, types;
  };
  // Space is left out because it opens the cursor's row. The last case is U+0085, a control
  // character of two bytes in UTF-8, so a check of single ASCII bytes would let it through.
  const Case cases[] = {
      {"r", false, false, false, true},         {"R", false, false, false, true},
      {"é", false, false, false, true},         {" ", false, false, false, false},
      {"", false, false, false, false},         {"r", true, false, false, false},
      {"r", false, true, false, false},         {"r", false, false, true, false},
      {"\b", false, false, false, false},       {"\r", false, false, false, false},
      {"\t", false, false, false, false},       {"\x7f", false, false, false, false},
      {"\xc2\x85", false, false, false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(types_ahead(c.text, c.ctrl, c.alt, c.meta), c.types) << c.text;
}

// Lines for synthetic widths: 7 px an ASCII cluster, 12 px a CJK one.
std::vector<std::string> lines_of(const std::string& name) {
  // Byte offsets where each cluster begins, parallel to the widths, so a line can be cut only
  // between whole characters.
  std::vector<std::size_t> starts;
  std::vector<float> widths;
  for (std::size_t i = 0; i < name.size();) {
    starts.push_back(i);
    // A lead byte of 0xE0 or more is taken as a three-byte character. That holds for the ASCII and
    // Chinese names used here; two-byte and four-byte characters would be split wrongly.
    const bool wide = static_cast<unsigned char>(name[i]) >= 0xE0;
    widths.push_back(wide ? 12 : 7);
    i += wide ? 3 : 1;
  }
  return label_lines(name, starts, widths, 7, kTileLineWidth);
}

TEST(BrowserTileLabels, LinesOfAName) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string name;
    Lines expected;
  };
  // At these widths a line holds 13 ASCII clusters (91 px, 14 would be 98) or 7 Chinese ones (84
  // px, 8 would be 96). Breaks fall after a space or "_" and before "." or "(". In the ellipsis
  // case 14 letters remain for line two, one too many, so its middle is cut out and both ends
  // stay.
  const Case cases[] = {
      {"short.txt", {"short.txt"}},
      // No break opportunity: cut after the last cluster that fits.
      {"abcdefghijklmnopqr", {"abcdefghijklm", "nopqr"}},
      // After a space only when the rest fits; no trailing white space.
      {"aaaaaa bbbbbbbbbbbb", {"aaaaaa", "bbbbbbbbbbbb"}},
      {"aaaaaa bbbbbbbbbbbbbbbbbbbb", {"aaaaaa bbbbbb", "bbbbbbb…bbbbb"}},
      {"abcdefghijkl.png", {"abcdefghijkl", ".png"}},
      {"aaaaaaaaa(bbbbbbb)", {"aaaaaaaaa", "(bbbbbbb)"}},
      {"aaaaaaa_bbbbbbbbbbb", {"aaaaaaa_", "bbbbbbbbbbb"}},
      {"照片照片照片照片照片", {"照片照片照片照", "片照片"}},
      // A break leaving the first line narrower than 0.4 × m is not used.
      {"ab_cdefghijklmnopq", {"ab_cdefghijkl", "mnopq"}},
      // The second line never starts with a space.
      {"aaaaaaaaaaaaa bbbbb", {"aaaaaaaaaaaaa", "bbbbb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.name), c.expected) << c.name;
}

TEST(BrowserTileLabels, CachesKeepTheirNamesUntilTheWidthOrSizeRule) {
  test::qt_app();
  const QFont font = name_font(test::fixed_test_font());
  TileLabels tiles;
  const LabelLines first = tile_label(tiles, "report.pdf", 92, font, 12);
  EXPECT_EQ(tile_label(tiles, "report.pdf", 92.25f, font, 12), first);  // kept: same shared lines
  EXPECT_EQ(tiles.labels.size(), 1u);
  // A change of 0.25 px kept the cached lines; 0.6 px drops them, since they were broken for
  // another width. The count stays 1 because the same name is laid out again.
  tile_label(tiles, "report.pdf", 92.6f, font, 12);
  EXPECT_FLOAT_EQ(tiles.label_width, 92.6f);
  EXPECT_EQ(tiles.labels.size(), 1u);

  FittedNames names;
  const std::string long_name(120, 'x');
  EXPECT_EQ(fit_name(names, "a.txt", 596, font, 12), "a.txt");
  const std::string fitted = fit_name(names, long_name, 100, font, 12);
  EXPECT_NE(fitted, long_name);
  EXPECT_NE(fitted.find("…"), std::string::npos);
  EXPECT_EQ(names.names.size(), 1u);  // the width changed: the first name went
  // The width is within the tolerance of the last one, so "b.txt" joins the long name instead of
  // replacing it.
  fit_name(names, "b.txt", 100.25f, font, 12);
  EXPECT_EQ(names.names.size(), 2u);
  // The cache is filled by hand up to its limit. The next new name then empties it and is stored
  // alone, which bounds its memory without tracking what was used last.
  for (int i = 0; names.names.size() < kNameCacheLimit; ++i) names.names.emplace("n" + std::to_string(i), "");
  fit_name(names, "c.txt", 100, font, 12);
  EXPECT_EQ(names.names.size(), 1u);
  for (int i = 0; tiles.labels.size() < kNameCacheLimit; ++i) tiles.labels.emplace("n" + std::to_string(i), first);
  // The width equals the stored one, so it is the limit and not the width rule that empties the
  // cache here.
  tile_label(tiles, "x", 92.6f, font, 12);
  EXPECT_EQ(tiles.labels.size(), 1u);
}

Entry entry(std::string path, bool dir = false) {
  Entry e;
  std::string_view p = path;
  // A folder path ends in "/", which has to go before the search for the last slash, or the name
  // would be empty. A folder therefore needs a non-empty path.
  if (dir) p.remove_suffix(1);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. The
  // name is copied before the path is moved, because p looks into that string.
  e.name = std::string(p.substr(p.rfind('/') + 1));
  e.path = std::move(path);
  e.is_dir = dir;
  e.size = dir ? 0 : 10;
  return e;
}

// A menu as the fixture saw it open: the kind worked out from its content, the paths it acts on,
// and its position cut to whole pixels.
struct MenuCall {
  MenuKind kind;
  std::vector<std::string> paths;
  QPoint at;
};

std::vector<std::string> paths_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.path);
  return out;
}

// A shown and focused BrowserView over a real Browser, with menus, prompts, activations, drags and
// window moves recorded instead of carried out. Tests put rows in with rows(), drive the widgets
// with click, key, mouse and drop, and then compare the records and the browser's state.
struct View : test::BucketFixture {
  ui::Handle<Browser> b;
  std::unique_ptr<BrowserView> view;
  std::vector<MenuCall> menus;
  // Drops that asked to move, and uploads started (the transfer panel opens).
  ui::ScopedRecordedPrompts prompts;
  int uploads = 0;
  ui::Subscription watch;
  std::vector<Entry> activated;
  // Owns the data of every drag started, so pointers returned by drag_from stay good through later
  // drags until the fixture goes.
  std::vector<std::unique_ptr<QMimeData>> drags;
  std::vector<QPixmap> drag_labels;
  int moved_windows = 0;
  // Taken before the constructor body installs its own hooks, so that the destructor can put back
  // what was there.
  DragRunner installed_drag = drag_runner();
  WindowMover installed_mover = window_mover();

  View() {
    test::qt_app();
    // Key bindings belong to the process, not to a fixture. The static makes the first fixture
    // install them and the later ones skip it.
    static const bool keys =
        (text_input::install_default_bindings(), keymap::add_app_bindings(), ui::install_key_dispatch(), true);
    (void)keys;
    b = Browser::create(direct, shared_text("conn"), "k");
    // Set before the view is built, so measured widths and row positions come from the test font
    // from the first layout on.
    b->layout.text_font = test::fixed_test_font();
    b->layout.width = 1000;
    // Each menu opened is taken down at once, so the next opens afresh.
    watch = b->observe([this] {
      if (b->context_menu) {
        const ContextMenu& m = *b->context_menu;
        // Entry menus and crumb menus both carry entries; only the crumb's has the item "新建文件夹",
        // which tells them apart. A menu without entries is the background one.
        const bool crumb =
            !m.entries.empty() && std::find(m.labels.begin(), m.labels.end(), "新建文件夹") != m.labels.end();
        const MenuKind kind = m.entries.empty() ? MenuKind::Background
                              : crumb           ? MenuKind::FolderPath
                                                : MenuKind::Entries;
        menus.push_back({kind, paths_of(m.entries), QPoint(static_cast<int>(m.x), static_cast<int>(m.y))});
        b->context_menu.reset();
      }
    });
    preview_hooks().activate_entry = [this](Browser&, const Entry& e) { activated.push_back(e); };
    drag_runner() = [this](QWidget*, QMimeData* mime, const QPixmap& label) {
      // The runner receives a raw pointer and keeps it here. It returns at once, so no system drag
      // loop blocks the test.
      drags.emplace_back(mime);
      drag_labels.push_back(label);
    };
    window_mover() = [this](QWidget*) { ++moved_windows; };
    view = std::make_unique<BrowserView>(b);
    view->resize(1000, 600);
    view->show();
    view->activateWindow();
    // Focus and shortcuts work only in an active window, so keys sent before this could go
    // nowhere.
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus();
  }
  ~View() override {
    // The view goes first, while the hooks still point to this fixture. After that they are
    // replaced, since they capture this and would dangle in the next test.
    view.reset();
    drag_runner() = installed_drag;
    window_mover() = installed_mover;
    preview_hooks().activate_entry = nullptr;
  }

  template <class F>
  void act(F&& f) {
    // Changes the browser as one update, then lets the event loop run so the view has caught up
    // before the caller looks at it.
    ui::update(*b, std::forward<F>(f));
    settle();
  }
  void settle() { QTest::qWait(20); }
  // Two folders (d0/, d1/) and files f0..f{n-1} in the shown folder.
  void rows(int files = 6, std::vector<Entry> extra = {}) {
    // Paths start with the shown folder, so the rows also fit after a test has navigated.
    std::vector<Entry> entries{entry(b->folder + "d0/", true), entry(b->folder + "d1/", true)};
    for (int i = 0; i < files; ++i) entries.push_back(entry(b->folder + "f" + std::to_string(i)));
    for (Entry& e : extra) entries.push_back(std::move(e));
    act([&](Browser& x) {
      x.folder_model.rows = data::rows_from_cached(std::move(entries));
      // Replacing the rows alone leaves the old visible order in place; this builds the filtered
      // and sorted order for the new ones.
      data::apply_view(data::ListedRows(x));
    });
  }
  // Gives the index in the listing, not the position on screen. The two differ once rows are
  // sorted or filtered.
  std::uint32_t row_of(const std::string& path) const {
    for (std::uint32_t r = 0; r < b->folder_model.rows->size(); ++r) {
      if ((*b->folder_model.rows)[r].path() == path) return r;
    }
    // The failure is recorded but the test goes on with row 0, so later failures in the same test
    // may just follow from this one.
    ADD_FAILURE() << path;
    return 0;
  }
  QPoint at(const std::string& path, const char* kind = "file") const {
    // Element names are built from the row index, as in "file:3"; the kind "name" gives the
    // rectangle of the name text alone.
    const auto rect = view->element_rect(std::string(kind) + ":" + std::to_string(row_of(path)));
    EXPECT_TRUE(rect) << path;
    return rect ? rect->center() : QPoint();
  }
  void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
    // In a release event Qt leaves the released button out of the held ones, so a left release
    // reports none held.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, pos, view->file_list()->mapToGlobal(pos), button, held, mods);
    QApplication::sendEvent(view->file_list(), &e);
    settle();
  }
  void click(const std::string& path, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(view->file_list(), Qt::LeftButton, mods, at(path));
    settle();
  }
  std::vector<std::string> selected() const { return paths_of(b->selected_entries()); }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}, QWidget* to = nullptr) {
    // Keys go where a user's would, to the focused widget, and to the view itself when nothing has
    // the focus.
    QWidget* target = to ? to : QApplication::focusWidget();
    QTest::keyClick(target ? target : view.get(), k, mods);
    settle();
  }
  template <class T = QWidget>
  T* find(const char* id) const {
    return view->findChild<T*>(id);
  }
  // Qt hands a drop to the widget that took the drag's entry.
  void drop(QWidget* target, QPoint pos, const QMimeData* mime) {
    // The enter event comes first because Qt delivers a drop only to a widget that has accepted
    // the entry.
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent e(pos, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &e);
    settle();
    // An upload opens the transfer panel.
    if (b->layout.transfers_open) ++uploads;
    // Closed again so that the next drop is counted only if it opens the panel itself.
    b->layout.transfers_open = false;
  }
  // Starts a drag from `path` as the pointer does: press, then move away.
  const QMimeData* drag_from(const std::string& path) {
    const QPoint p = at(path);
    mouse(QEvent::MouseButtonPress, p);
    // The left button is held during a move of 30 px, meant to pass the distance at which a press
    // becomes a drag.
    QMouseEvent move(QEvent::MouseMove, p + QPoint(30, 0), view->file_list()->mapToGlobal(p + QPoint(30, 0)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view->file_list(), &move);
    mouse(QEvent::MouseButtonRelease, p + QPoint(30, 0));
    // The newest recorded drag, still owned by the fixture; null if none has started so far.
    return drags.empty() ? nullptr : drags.back().get();
  }
};

TEST_F(View, KeysMoveSelectOpenAndGoUp) {
  rows();
  ASSERT_EQ(QApplication::focusWidget(), view.get());
  key(Qt::Key_Up);  // no cursor: the first row
  EXPECT_EQ(selected(), std::vector<std::string>{"d0/"});
  // There are 8 rows, so 12 steps down from the first run past the end and show that the cursor
  // does not wrap.
  for (int i = 0; i < 12; ++i) key(Qt::Key_Down);
  EXPECT_EQ(selected(), std::vector<std::string>{"f5"});  // kept on the last row
  click("f1");
  // The click set the anchor at position 3. Two steps take the cursor to 5, so f1 to f3 are
  // selected.
  key(Qt::Key_Down, Qt::ShiftModifier);
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(selected(), (std::vector<std::string>{"f1", "f2", "f3"}));
  key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(selected().size(), 8u);
  EXPECT_EQ(b->selection_model.cursor, 5u);  // cursor and anchor stay

  // A stale cursor past the rows: Up selects nothing and still scrolls.
  act([](Browser& x) {
    x.selection_model.cursor = 40;
    select_prev(Navigator(x), false);
    // Checked inside the update, because the view takes the scroll request as soon as it renders.
    EXPECT_EQ(x.layout.list_scroll, 39u);
    // Back to position 5, which is f3, as Space further down opens the row under the cursor.
    x.selection_model.cursor = 5;
  });
  EXPECT_EQ(selected().size(), 8u);
  EXPECT_FALSE(b->layout.list_scroll);  // taken by the view

  // F2 with several selected renames nothing; Shift+F10 opens the entry menu.
  key(Qt::Key_F2);
  EXPECT_FALSE(b->name_editor.edit);
  key(Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].kind, MenuKind::Entries);
  EXPECT_EQ(menus[0].paths.size(), 8u);
  // A menu opened from the keyboard has no pointer position, so it appears at this fixed place.
  EXPECT_EQ(menus[0].at, QPoint(300, 80));

  // Space on the list opens the cursor's row: a file is selected and shown.
  key(Qt::Key_Space);
  ASSERT_EQ(activated.size(), 1u);
  EXPECT_EQ(activated[0].path, "f3");
  EXPECT_EQ(selected(), std::vector<std::string>{"f3"});
  key(Qt::Key_Backspace);  // at the root: nothing
  EXPECT_EQ(b->folder, "");
  // Enter without a cursor opens the first row: the folder d0/.
  act([](Browser& x) { x.selection_model.cursor.reset(); });
  key(Qt::Key_Return);
  EXPECT_EQ(b->folder, "d0/");
  key(Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(b->folder, "");
  // The way so far was root, d0/, root. Back therefore leads into d0/, and forward returns to the
  // root.
  key(Qt::Key_BracketLeft, Qt::ControlModifier);
  EXPECT_EQ(b->folder, "d0/");
  key(Qt::Key_BracketRight, Qt::ControlModifier);
  EXPECT_EQ(b->folder, "");
  const std::uint64_t loads = b->listing.generation;
  key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(b->listing.generation, loads + 1);
}

TEST_F(View, KeysThatWaitForFocusAndPanels) {
  rows();
  // Nothing selected: Shift+F10 and the menu key open the background menu.
  key(Qt::Key_F10, Qt::ShiftModifier);
  key(Qt::Key_Menu);
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].kind, MenuKind::Background);
  EXPECT_TRUE(menus[1].paths.empty());

  // In the filter box: Enter does not open, a space is typed, Ctrl+Down
  // does nothing either.
  key(Qt::Key_F, Qt::ControlModifier);
  auto* filter = find<text_input::TextInputView>("browser-filter");
  ASSERT_EQ(QApplication::focusWidget(), filter);
  key(Qt::Key_Return);
  key(Qt::Key_Space);
  key(Qt::Key_Down, Qt::ControlModifier);
  // One space shows that Enter added no text and that Space went to the box instead of opening a
  // row.
  EXPECT_EQ(b->filter_input->text(), " ");
  EXPECT_EQ(b->folder, "");
  EXPECT_TRUE(activated.empty());
  // Typing there does not type ahead.
  key(Qt::Key_F);
  EXPECT_TRUE(b->layout.type_ahead.empty());
  // Box and filter are both cleared and the view applied again, so the rows hidden by the typed
  // text return for the steps below.
  act([](Browser& x) {
    x.filter_input->set_text("");
    x.folder_model.filter.clear();
    data::apply_view(data::ListedRows(x));
  });

  // Escape closes the name editor and the properties panel together and
  // leaves the preview; with the focus in the preview it closes that.
  act([](Browser& x) {
    x.layout.inspector_open = true;
    x.name_editor.edit = NameEdit{NameEdit::NewFolder{""}};
    x.properties_panel.entry = PropertiesView{"f1", false};
    x.context_menu = ContextMenu{};
  });
  // With the focus on the list, the first Escape may close the editor and the panels but not the
  // preview.
  view->setFocus();
  key(Qt::Key_Escape);
  EXPECT_FALSE(b->name_editor.edit);
  EXPECT_FALSE(b->properties_panel.entry);
  EXPECT_FALSE(b->context_menu);
  EXPECT_TRUE(b->layout.inspector_open);
  key(Qt::Key_Escape);  // focus on the list: the preview stays
  EXPECT_TRUE(b->layout.inspector_open);
  // The preview closes on Escape only while the focus is inside it, so the focus moves there
  // before the third press.
  find("preview-pane")->setFocus();
  key(Qt::Key_Escape);
  EXPECT_FALSE(b->layout.inspector_open);

  // One selected: F2 opens its rename.
  click("f2");
  key(Qt::Key_F2);
  ASSERT_TRUE(b->name_editor.edit);
  EXPECT_TRUE(std::holds_alternative<NameEdit::Rename>(b->name_editor.edit->target));
  // Space with a name edit open does nothing.
  view->setFocus();
  // The list has the focus and f2 is under the cursor, so the open rename is what keeps Space from
  // activating it.
  key(Qt::Key_Space);
  EXPECT_TRUE(activated.empty());
  key(Qt::Key_Escape);
  key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(b->search.mode);
  key(Qt::Key_Escape);
  EXPECT_FALSE(b->search.mode);
}

TEST_F(View, TypingSelectsTheFirstRowStartingWithThePrefix) {
  rows(0, {entry("Alpha"), entry("Read.md"), entry("Recipes"), entry("ebook")});
  key(Qt::Key_R);
  // Each key is followed by a wait of only 20 ms, well within the 600 ms pause, so the prefix
  // grows to "re" and then "rec".
  key(Qt::Key_E);
  EXPECT_EQ(selected(), std::vector<std::string>{"Read.md"});
  key(Qt::Key_C);
  EXPECT_EQ(selected(), std::vector<std::string>{"Recipes"});
  key(Qt::Key_X, Qt::ControlModifier);  // no text for the prefix
  EXPECT_EQ(b->layout.type_ahead, "rec");

  // The pause: 600 ms continue the prefix, 601 ms start a new one.
  const auto t0 = std::chrono::steady_clock::now();
  act([&](Browser& x) {
    // Forgets the time of the real key presses just before; otherwise "r" could be added to "rec"
    // instead of starting afresh.
    x.layout.type_ahead_at.reset();
    type_ahead(Navigator(x), "r", t0);
    type_ahead(Navigator(x), "e", t0 + std::chrono::milliseconds(600));
  });
  EXPECT_EQ(b->layout.type_ahead, "re");
  // The last key came at 600 ms, and 1201 - 600 = 601, one past the pause. The prefix starts again
  // with "e" alone.
  act([&](Browser& x) { type_ahead(Navigator(x), "e", t0 + std::chrono::milliseconds(1201)); });
  EXPECT_EQ(b->layout.type_ahead, "e");
  EXPECT_EQ(selected(), std::vector<std::string>{"ebook"});
  // Only 99 ms after the last key, so the prefix becomes "ez". It is kept although it matches
  // nothing, and the selection does not move.
  act([&](Browser& x) { type_ahead(Navigator(x), "z", t0 + std::chrono::milliseconds(1300)); });
  EXPECT_EQ(b->layout.type_ahead, "ez");
  EXPECT_EQ(selected(), std::vector<std::string>{"ebook"});  // no match: unchanged
}

TEST_F(View, ClicksSelectExtendToggleAndOpen) {
  rows();
  click("f0");
  EXPECT_EQ(selected(), std::vector<std::string>{"f0"});
  click("f2", Qt::ShiftModifier);
  EXPECT_EQ(selected(), (std::vector<std::string>{"f0", "f1", "f2"}));
  click("f1", Qt::ControlModifier);
  EXPECT_EQ(selected(), (std::vector<std::string>{"f0", "f2"}));
  // Meta toggles a row just as ctrl does.
  click("f4", Qt::MetaModifier);
  EXPECT_EQ(selected(), (std::vector<std::string>{"f0", "f2", "f4"}));

  // Three quick clicks on a file: select, open, select.
  const QPoint f3 = at("f3");
  mouse(QEvent::MouseButtonPress, f3);
  mouse(QEvent::MouseButtonRelease, f3);
  EXPECT_TRUE(activated.empty());
  // The second press comes with Qt's double-click event, and the pair must open the file once, not
  // once for each event.
  mouse(QEvent::MouseButtonPress, f3);
  mouse(QEvent::MouseButtonDblClick, f3);
  mouse(QEvent::MouseButtonRelease, f3);
  EXPECT_EQ(activated.size(), 1u);
  // A third quick press begins a new click, so it selects again and does not open a second time.
  mouse(QEvent::MouseButtonPress, f3);
  mouse(QEvent::MouseButtonRelease, f3);
  EXPECT_EQ(activated.size(), 1u);
  EXPECT_EQ(selected(), std::vector<std::string>{"f3"});

  // A click from the keyboard selects the item alone, modifiers or not.
  view->file_list()->row_access().select(4);
  EXPECT_EQ(selected(), std::vector<std::string>{"f2"});

  // A double click on a folder enters it; a press below the rows selects nothing.
  const QPoint d1 = at("d1/");
  mouse(QEvent::MouseButtonPress, d1);
  mouse(QEvent::MouseButtonRelease, d1);
  mouse(QEvent::MouseButtonPress, d1);
  mouse(QEvent::MouseButtonDblClick, d1);
  mouse(QEvent::MouseButtonRelease, d1);
  EXPECT_EQ(b->folder, "d1/");
}

TEST_F(View, StalePositionsAreNoItems) {
  rows(1);
  // The order still names a row of a longer list that has gone.
  act([](Browser& x) {
    // The listing holds rows 0 to 2 only, so position 3 names row 7, which is not there.
    x.folder_model.visible = std::make_shared<const VisibleList>(VisibleList{0, 1, 2, 7});
    x.notify();
  });
  view->file_list()->repaint();
  EXPECT_FALSE(view->element_rect("file:7"));
  // The list still reserves space for position 3 though it paints no row there. The clicks aim at
  // that space.
  const QRectF last = *view->file_list()->state()->bounds_for_item(3);
  // The left click must select nothing, and the right press must count as one on the background.
  QTest::mouseClick(view->file_list(), Qt::LeftButton, {}, last.center().toPoint());
  mouse(QEvent::MouseButtonPress, last.center().toPoint(), Qt::RightButton);
  EXPECT_TRUE(selected().empty());
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].kind, MenuKind::Background);
  act([](Browser& x) {
    // The cursor is on the stale position too, so neither opening it directly nor pressing Enter
    // may reach past the rows.
    x.selection_model.cursor = 3;
    open_row(Navigator(x), 3);
  });
  key(Qt::Key_Return);
  EXPECT_EQ(b->folder, "");
  EXPECT_TRUE(activated.empty());
}

TEST_F(View, RightPressesStopAtTheRowAndKeepOrReplaceTheSelection) {
  rows();
  click("f0");
  click("f1", Qt::ControlModifier);
  click("f2", Qt::ControlModifier);
  // f1 is part of the selection, so the menu acts on all three rows and the selection stays.
  mouse(QEvent::MouseButtonPress, at("f1"), Qt::RightButton);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].kind, MenuKind::Entries);
  EXPECT_EQ(menus[0].paths, (std::vector<std::string>{"f0", "f1", "f2"}));
  // f4 is not selected, so it first becomes the whole selection and the menu acts on it alone.
  mouse(QEvent::MouseButtonPress, at("f4"), Qt::RightButton);
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[1].paths, std::vector<std::string>{"f4"});
  EXPECT_EQ(selected(), std::vector<std::string>{"f4"});
  // Below the rows: the background menu, the selection left alone.
  mouse(QEvent::MouseButtonPress, QPoint(500, view->file_list()->height() - 5), Qt::RightButton);
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_EQ(menus[2].kind, MenuKind::Background);
  EXPECT_EQ(selected(), std::vector<std::string>{"f4"});
  // The root crumb: its folder menu with an empty name and path.
  QTest::mouseClick(find("crumb:0"), Qt::RightButton);
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(menus[3].kind, MenuKind::FolderPath);
  // One entry with an empty path, not an empty list. That is what separates the root's folder menu
  // from the background menu.
  EXPECT_EQ(menus[3].paths, std::vector<std::string>{""});
}

TEST_F(View, DragsCarryTheSelectionOrTheItemAndDropsMoveOrUpload) {
  rows();
  click("f0");
  click("f1", Qt::ControlModifier);
  click("f2", Qt::ControlModifier);
  const QMimeData* three = drag_from("f1");
  ASSERT_TRUE(three);
  const auto* entries = qobject_cast<const EntriesMime*>(three);
  ASSERT_TRUE(entries);
  EXPECT_EQ(paths_of(*entries->entries()), (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_EQ(drag_label_text(*entries->entries()), "3 项");
  EXPECT_GT(drag_labels.back().width(), 16);  // the text inside 8 px padding
  // f4 lies outside the selection, so the drag carries only f4 and leaves the selection as it was.
  const QMimeData* one = drag_from("f4");
  ASSERT_TRUE(one);
  EXPECT_EQ(paths_of(*qobject_cast<const EntriesMime*>(one)->entries()), std::vector<std::string>{"f4"});
  EXPECT_EQ(drag_label_text(*qobject_cast<const EntriesMime*>(one)->entries()), "f4");
  EXPECT_EQ(selected(), (std::vector<std::string>{"f0", "f1", "f2"}));  // a drag is no click

  // Rows onto a folder move; onto a file or the list area nothing.
  QWidget* list = view->file_list();
  drop(list, at("d0/"), three);
  drop(list, at("f5"), three);
  drop(list, QPoint(500, list->height() - 5), three);
  // Of the three drops only the one on d0/ asks, so a single prompt is expected after all of them.
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].request.message, "移动所选对象？");
  // A folder onto itself asks nothing.
  const QMimeData* folder = drag_from("d1/");
  drop(list, at("d1/"), folder);
  EXPECT_EQ(prompts.shown.size(), 1u);

  // Local files onto a folder row upload there; onto a file row, into the
  // shown folder; web addresses upload nothing.
  QMimeData files;
  // The web address between the two local files must not keep those from being uploaded.
  files.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/b"), QUrl::fromLocalFile("/tmp/c d")});
  drop(list, at("d1/"), &files);
  drop(list, at("f5"), &files);
  QMimeData web;
  web.setUrls({QUrl("https://example.com/b")});
  drop(list, at("d1/"), &web);
  // One upload for the folder row and one for the file row; the drop with only a web address adds
  // none.
  EXPECT_EQ(uploads, 2);

  // Tiles take drops the same way.
  QTest::mouseClick(find("icon-button-平铺"), Qt::LeftButton);
  settle();
  EXPECT_EQ(b->layout.mode, ViewMode::Tiles);
  EXPECT_EQ(selected(), (std::vector<std::string>{"f0", "f1", "f2"}));  // the layout switch keeps it
  // The list is fetched again, since the layout switch may have put another widget in its place.
  drop(list = view->file_list(), at("d0/"), &files);
  EXPECT_EQ(uploads, 3);
}

// Home, End and the page keys move the cursor and scroll it into view,
// Shift extends from the anchor; Delete asks as ctrl+Backspace does.
TEST_F(View, HomeEndAndPagesMoveAndExtendAndDeleteAsks) {
  rows(200);  // 202 rows, far more than a page
  ASSERT_EQ(QApplication::focusWidget(), view.get());
  ui::ListView* list = view->file_list();
  // A half-open range of the items in view: after End its second value is 202, one past the last
  // position, 201.
  auto in_view = [&] { return list->state()->layout(QSizeF(list->size())); };
  // A page is the number of whole rows that fit; the cast drops a partly visible one.
  const std::size_t page = static_cast<std::size_t>(list->height() / kRowHeight);
  ASSERT_GT(page, 2u);

  key(Qt::Key_End);
  EXPECT_EQ(b->selection_model.cursor, 201u);
  EXPECT_EQ(selected().size(), 1u);
  EXPECT_EQ(in_view().second, 202u);
  key(Qt::Key_Home);
  EXPECT_EQ(b->selection_model.cursor, 0u);
  EXPECT_EQ(selected(), std::vector<std::string>{"d0/"});
  EXPECT_EQ(in_view().first, 0u);
  key(Qt::Key_PageDown);
  EXPECT_EQ(b->selection_model.cursor, page);
  // The plain PageDown left the anchor at page. Extending to 2 * page selects both ends, hence
  // page + 1 rows.
  key(Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(b->selection_model.cursor, 2 * page);
  EXPECT_EQ(selected().size(), page + 1);
  EXPECT_GT(in_view().second, 2 * page);
  key(Qt::Key_PageUp, Qt::ShiftModifier);
  // The second step brings the cursor above the anchor, so the range flips to 0..page, again page
  // + 1 rows.
  key(Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_EQ(b->selection_model.cursor, 0u);
  EXPECT_EQ(selected().size(), page + 1);  // from the anchor up
  key(Qt::Key_End, Qt::ShiftModifier);
  // The anchor is still at page: positions page to 201 make 202 - page rows.
  EXPECT_EQ(selected().size(), 202 - page);
  key(Qt::Key_PageDown);  // at the end: stays
  EXPECT_EQ(b->selection_model.cursor, 201u);
  key(Qt::Key_Home, Qt::ShiftModifier);
  // The plain PageDown at the end also moved the anchor to 201, so Shift+Home now covers all 202
  // rows.
  EXPECT_EQ(selected().size(), 202u);

  // Hides the fixture's recorder of the same name and starts empty, so the counts below are only
  // for the two delete keys.
  ui::ScopedRecordedPrompts prompts;
  key(Qt::Key_Home);
  key(Qt::Key_Delete);
  ASSERT_EQ(prompts.shown.size(), 1u);
  key(Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(prompts.shown.size(), 2u);
  EXPECT_EQ(prompts.shown[0].request.message, prompts.shown[1].request.message);
  // One close for each of the two prompts shown.
  prompts.close();
  prompts.close();
}

// In tiles every tile is a child of the list for assistive tools, with its
// name, state and actions; the list layout keeps one child per row.
TEST_F(View, EveryTileIsAnAccessibleItem) {
  // With d0/ and d1/ this makes 8 folders, and their names sort in the order the children are
  // compared in.
  rows(0, {entry("d2/", true), entry("d3/", true), entry("d4/", true), entry("d5/", true), entry("d6/", true),
           entry("d7/", true)});
  act([](Browser& x) {
    x.layout.mode = ViewMode::Tiles;
    x.notify();
  });
  // Between 2 and 7 columns the 8 tiles need more than one grid row, so a child per grid row would
  // give a wrong count.
  ASSERT_GT(view->layout().columns, 1u);
  ASSERT_LT(view->layout().columns, 8u);  // the folders take two grid rows
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->file_list());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->childCount(), 8);
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back(list->child(i)->text(QAccessible::Name).toStdString());
  EXPECT_EQ(names, (std::vector<std::string>{"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7"}));
  QAccessibleInterface* last = list->child(7);
  EXPECT_EQ(last->role(), QAccessible::ListItem);
  EXPECT_EQ(list->indexOfChild(last), 7);
  // Looking a tile up by the centre of its own rectangle must give the same object, so indices and
  // geometry have to agree.
  EXPECT_EQ(list->childAt(last->rect().center().x(), last->rect().center().y()), last);
  EXPECT_TRUE(last->rect().intersected(list->child(6)->rect()).isEmpty());
  // Focus from an assistive tool selects the tile, while the press action below opens it.
  last->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  settle();
  EXPECT_EQ(selected(), std::vector<std::string>{"d7/"});
  EXPECT_TRUE(last->state().selected);
  EXPECT_FALSE(list->child(6)->state().selected);
  last->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  settle();
  EXPECT_EQ(b->folder, "d7/");
}

TEST_F(View, AShortenedNameShowsItsFullNameOnHoverAndTheSearchBoxLetsOpenThrough) {
  const std::string long_name = std::string(150, 'n') + ".txt";
  rows(1, {entry(long_name)});
  const QPoint name = at(long_name, "name");
  auto hover = [&](QPoint pos) {
    // The pointer itself is moved as well as sending the events, so code that asks for the cursor
    // position sees the same place.
    QCursor::setPos(view->file_list()->mapToGlobal(pos));
    QMouseEvent move(QEvent::MouseMove, pos, view->file_list()->mapToGlobal(pos), Qt::NoButton, {}, {});
    QApplication::sendEvent(view->file_list(), &move);
    QHelpEvent help(QEvent::ToolTip, pos, view->file_list()->mapToGlobal(pos));
    QApplication::sendEvent(view->file_list(), &help);
    settle();
    // The tooltip is a window of its own and not a child of the view, so it is searched among the
    // top-level widgets; an empty string means none is visible.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* tip = qobject_cast<components::Tooltip*>(w); tip && tip->isVisible()) return tip->text().toStdString();
    }
    return std::string();
  };
  EXPECT_EQ(hover(name), long_name);
  EXPECT_EQ(hover(at("f0", "name")), "");  // a name that fits has none

  // In search mode a focused search box does not stop Open (Ctrl+Down).
  act([](Browser& x) {
    // Results are set by hand; no search runs, so the first row is known to be d1/.
    x.search.results = data::rows_from_cached({entry("d1/", true)});
    x.search.mode = true;
  });
  // Given the view as its parent, which deletes it along with itself.
  auto* box = new text_input::TextInputView(b->search.input, view.get());
  box->show();
  box->setFocus();
  // The filter box blocks this same key, as an earlier test shows; the search box must let it
  // through to the first result.
  key(Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(b->folder, "d1/");
  EXPECT_FALSE(b->search.mode);
}

TEST_F(View, TilesAskForTheThumbnailsOfTheImagesInView) {
  // The extension in capitals checks that images are recognised whatever the case of their names.
  rows(2, {entry("beach.JPG"), entry("notes.txt")});
  const std::string image = thumbnails::cache_key(b->namespace_key, (*b->folder_model.rows)[row_of("beach.JPG")].entry);
  const std::string text = thumbnails::cache_key(b->namespace_key, (*b->folder_model.rows)[row_of("notes.txt")].entry);
  auto asked = [&](const std::string& key) {
    const auto& t = b->thumbnails;
    // A request may already have failed or finished when this is asked, so any of the three
    // records counts as having asked.
    return t.thumbnail_pending.contains(key) || t.thumbnail_failed.contains(key) || t.thumbnail_tiles.contains(key);
  };
  view->file_list()->repaint();
  EXPECT_FALSE(asked(image));  // the list layout asks for none
  act([](Browser& x) {
    x.layout.mode = ViewMode::Tiles;
    x.notify();
  });
  view->file_list()->repaint();
  EXPECT_TRUE(asked(image));
  EXPECT_FALSE(asked(text));
}

TEST_F(View, CrumbsOpenTheirOwnFolderAndTakeDrops) {
  act([](Browser& x) { navigate_to(Navigator(x), "a//b/", true); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b->listing.loading; }, 20000));  // its (empty) listing first
  rows();
  ASSERT_TRUE(find("crumb:3"));
  // The crumbs of "a//b/" are conn, "a", "" and "b", so number 2 is the folder with the empty
  // name, "a//".
  EXPECT_EQ(find("crumb:2")->accessibleName(), "");
  // The comma runs the click before the drag, so the dragged folder is already the selection.
  const QMimeData* two = (click("a//b/d0/"), drag_from("a//b/d0/"));
  ASSERT_TRUE(two);
  drop(find("crumb:2"), QPoint(2, 2), two);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].request.message, "移动所选对象？");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/x")});
  drop(find("crumb:0"), QPoint(2, 2), &files);
  EXPECT_EQ(uploads, 1);
  QTest::mouseClick(find("crumb:2"), Qt::LeftButton);
  settle();
  EXPECT_EQ(b->folder, "a//");
  EXPECT_EQ(b->history.back.back(), "a//b/");
}

TEST_F(View, SortHeaderOrderAndToolbarButtons) {
  rows();
  auto click_id = [&](const char* id) {
    // ASSERT leaves only this lambda, so a missing button is reported and the test carries on
    // without the click.
    ASSERT_TRUE(find(id)) << id;
    QTest::mouseClick(find(id), Qt::LeftButton);
    settle();
  };
  struct Step {
    const char* cell;
    SortKey key;
    bool ascending;
  };
  // Size and date start descending and names ascending; a second click on the same header reverses
  // it. The steps build on each other, so their order matters.
  const Step steps[] = {{"sort:2", SortKey::Size, false},
                        {"sort:2", SortKey::Size, true},
                        {"sort:0", SortKey::Name, true},
                        {"sort:1", SortKey::Modified, false}};
  for (const Step& s : steps) {
    click_id(s.cell);
    EXPECT_EQ(b->folder_model.sort_key, s.key) << s.cell;
    EXPECT_EQ(b->folder_model.sort_ascending, s.ascending) << s.cell;
  }
  EXPECT_FALSE(find("sort:3"));  // 类型 sorts nothing

  click("f0");
  click("f1", Qt::ControlModifier);
  click_id("icon-button-检查器");  // two selected: an empty pane
  EXPECT_TRUE(b->layout.inspector_open);
  EXPECT_TRUE(find("preview-pane")->isVisible());
  // With two files selected there is no single one to preview, so the pane opens without
  // activating anything.
  EXPECT_TRUE(activated.empty());
  click_id("icon-button-检查器");
  EXPECT_FALSE(b->layout.inspector_open);
  click("f1");
  click_id("icon-button-检查器");
  // With just f1 selected, opening the pane shows that file at once.
  ASSERT_EQ(activated.size(), 1u);
  click_id("icon-button-传输");
  EXPECT_TRUE(b->layout.transfers_open);
  EXPECT_EQ(find("transfers-strip")->height(), 200);
  click_id("icon-button-新建文件夹");
  ASSERT_TRUE(b->name_editor.edit);
  EXPECT_TRUE(std::holds_alternative<NameEdit::NewFolder>(b->name_editor.edit->target));
  // The up button needs a parent folder to go to, so the test first enters d0/.
  act([](Browser& x) { navigate_to(Navigator(x), "d0/", true); });
  click_id("icon-button-向上");
  EXPECT_EQ(b->folder, "");

  QTest::mousePress(find("browser-drag"), Qt::LeftButton);
  EXPECT_EQ(moved_windows, 1);
}

TEST_F(View, StatusBarAndPlainNames) {
  Entry markup = entry("x");
  // Looks like HTML with an escaped character; a label that read rich text would show a bold x and
  // "&" instead.
  markup.name = markup.path = "<b>x</b>&amp;";
  rows(1, {markup});
  const auto text = [&](const char* id) { return find(id)->accessibleName().toStdString(); };
  // Four rows: d0/, d1/, f0 and the markup name. The total is marked as partial even with nothing
  // selected.
  EXPECT_EQ(text("browser-status-summary"), "4 项 · 已选 0 · 部分 / 计算中 0 B");
  EXPECT_EQ(text("browser-status-index"), "索引 0 项");
  act([](Browser& x) {
    x.listing.loading = true;
    x.listing.cached_at = 100;
    x.notify();
  });
  EXPECT_EQ(text("browser-status-text"), "读取中…");
  EXPECT_TRUE(find("browser-status-cache")->isVisible());
  // Names are shown as they are stored, never as markup.
  const std::uint32_t r = row_of("<b>x</b>&amp;");
  // The text function takes a position, so the row index is looked up in the visible order first.
  std::size_t p = 0;
  while ((*b->folder_model.visible)[p] != r) ++p;
  EXPECT_EQ(view->file_list()->row_text()(p).toStdString(), "<b>x</b>&amp;");

  // A key that is not UTF-8: shown with replacement characters, dragged
  // and dropped with its stored bytes.
  Entry bad = entry("x");
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, and each becomes one U+FFFD on screen.
  bad.name = bad.path = "bad\xff\xfe.txt";
  rows(0, {bad});
  view->file_list()->repaint();
  std::size_t q = 0;
  while ((*b->folder_model.visible)[q] != row_of(bad.path)) ++q;
  EXPECT_EQ(view->file_list()->row_text()(q), QString::fromUtf8("bad\xef\xbf\xbd\xef\xbf\xbd.txt"));
  const QMimeData* dragged = drag_from(bad.path);
  ASSERT_TRUE(dragged);
  drop(view->file_list(), at("d0/"), dragged);
  // The prompt shows that the drop found its entry by the stored bytes; a path rebuilt from the
  // shown text would name another key.
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].request.message, "移动所选对象？");
}

TEST_F(View, ThemeSwitchRecoloursTheInputsOnceAndScaleSizesTheToolbar) {
  int recoloured = 0;
  // Hides the fixture's subscription of the same name and counts the notifications of the search
  // box only.
  auto watch = b->search.input->observe([&] { ++recoloured; });
  const bool light = theme::light_theme().value_or(false);
  theme::set_light_theme(!light);
  view->render();
  // The second render sees the same theme and must not set the style again, or each render would
  // notify once more.
  view->render();
  settle();
  EXPECT_EQ(recoloured, 1);
  EXPECT_EQ(b->filter_input->style.font_size, 12);
  EXPECT_EQ(b->theme.background, theme::current_theme().background);
  // The theme is shared by the whole process, so it is put back for the tests that follow.
  theme::set_light_theme(light);

  act([](Browser& x) { x.layout.ui_scale = 1.25f; });
  view->render();
  settle();
  QWidget* bar = find("browser-toolbar");
  // Sizes follow the scale of 1.25: 32 becomes 40 for the bar and 24 becomes 30 for a button.
  EXPECT_EQ(bar->height(), 40);
  EXPECT_EQ(find("icon-button-向上")->width(), 30);
  EXPECT_EQ(bar->layout()->contentsMargins().right(), 15 + 138);
}

}  // namespace
}  // namespace orvo::browser::view
