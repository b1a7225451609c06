// The browser's icon-button box, search panel and overlay layer on Qt's
// offscreen platform: real widgets found by their ids, driven by QTest,
// with the browser's state set by hand and the UI timers stepped by hand.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/menus.h"
#include "browser/operations.h"
#include "browser/search.h"
#include "browser/view/overlays.h"
#include "browser/view/search_panel.h"
#include "browser/view/text_label.h"
#include "browser/view/view.h"
#include "components/icon_widgets.h"
#include "framework/dispatch.h"
#include "framework/list_view.h"
#include "framework/timers.h"
#include "main/keymap.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"
#include "text_input/bindings.h"
#include "text_input/text_input_view.h"

namespace orvo::browser {
namespace {

using search::ResultRow;

// A trailing slash makes the entry a folder, and the name is the last path segment without it:
// "docs/old/" becomes "old". Without any slash rfind returns npos, and npos + 1 wraps to 0, so
// "a.txt" is kept whole.
Entry entry(std::string path) {
  Entry e;
  e.is_dir = !path.empty() && path.back() == '/';
  std::string_view p = path;
  if (e.is_dir) p.remove_suffix(1);
  // The name is copied out while p still views the path; moving the path on the next line first
  // would leave p pointing at a string that has been moved from.
  e.name = std::string(p.substr(p.rfind('/') + 1));
  e.path = std::move(path);
  e.size = e.is_dir ? 0 : 10;
  return e;
}

std::vector<std::string> paths_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.path);
  return out;
}

// The order of the members matters: the manual timers are in place before the browser is created,
// and the view, built on the browser, comes last. Tests may change the browser before calling
// show, since the view is not built by the constructor.
struct Overlays : test::BucketFixture {
  ui::ScopedManualTimers timers;
  ui::Handle<Browser> b;
  std::unique_ptr<view::BrowserView> view;

  Overlays() {
    test::qt_app();
    // A function-local static runs its initialiser once per process, so the bindings and the key
    // dispatch are installed by the first test and not added again by each later one.
    static const bool keys =
        (text_input::install_default_bindings(), keymap::add_app_bindings(), ui::install_key_dispatch(), true);
    (void)keys;
    b = Browser::create(direct, shared_text("conn"), "k");
    // A fixed font keeps the measured text, and with it the geometry, the same on different
    // machines.
    b->layout.text_font = test::fixed_test_font();
  }
  ~Overlays() override { view.reset(); }
  // Focus checks need an active window, so activation is awaited before the view takes the
  // keyboard.
  void show() {
    view = std::make_unique<view::BrowserView>(b);
    view->resize(1000, 600);
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->setFocus();
    settle();
  }
  // State changes go through here so that the widgets have followed them before the test looks.
  // Reading a widget directly after a bare update could show the previous state.
  template <class F>
  void act(F&& f) {
    ui::update(*b, std::forward<F>(f));
    settle();
  }
  // This runs the Qt event loop for a moment. The UI timers do not move with it; they advance only
  // through the manual timers.
  void settle() { QTest::qWait(10); }
  template <class T = QWidget>
  T* find(const QString& id) const {
    return view->findChild<T*>(id);
  }
  // Shown overlays only: removed ones may wait for deletion a moment.
  QWidget* shown(const QString& id) const {
    QWidget* w = find(id);
    return w && w->isVisible() ? w : nullptr;
  }
  // A label that does not exist gives "<missing>", so a comparison fails with a readable value
  // instead of a null pointer.
  QString text_of(const QString& id) const {
    auto* l = find<QLabel>(id);
    return l ? l->text() : QStringLiteral("<missing>");
  }
  search::SearchPanel* panel() const { return view->overlays()->panel(); }
  // Results are placed in the search state without running a search. The cursor is reset because
  // an old position could point past the new rows, and the notification makes the panel redraw.
  void results(const std::vector<std::string>& paths, std::string query = {}) {
    std::vector<Entry> entries;
    for (const std::string& p : paths) entries.push_back(entry(p));
    act([&](Browser& x) {
      x.search.results = data::rows_from_cached(std::move(entries));
      x.search.match_count = paths.size();
      x.search.query = std::move(query);
      x.search.cursor.reset();
      x.notify();
    });
  }
  // The point is relative to the results widget. For a row without a rectangle the failure is
  // recorded and the origin returned, so the test goes on instead of reading an empty optional.
  QPoint result_at(std::size_t i) const {
    const auto rect = panel()->result_rect(i);
    EXPECT_TRUE(rect) << i;
    return rect ? rect->center() : QPoint();
  }
  // The events go straight to the given widget, with no search for what lies on top at that point.
  // Callers pass the layer itself when the press should land outside the menu card. The release
  // reports no button as still held, as Qt does for a real one.
  void press(QWidget* w, QPoint at, Qt::MouseButton button) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, {});
    QApplication::sendEvent(w, &e);
    QMouseEvent r(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, {});
    QApplication::sendEvent(w, &r);
    settle();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    // Keys go where the keyboard focus is, as they would for a user, so a wrong focus shows up in
    // the tests that type. The view takes them when nothing has the focus.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : view.get(), k, mods);
    settle();
  }
  void click_button(const QString& label) {
    auto* button = find(QStringLiteral("icon-button-") + label);
    // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
    ASSERT_TRUE(button) << label.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  // Rows are numbered from 0 without gaps, so the first missing or hidden one ends the menu.
  // Hidden rows are not counted, since a closed menu may keep its widgets for a moment.
  std::vector<QString> menu_labels() const {
    std::vector<QString> out;
    for (int i = 0;; ++i) {
      auto* row = find(QStringLiteral("browser-menu:%1").arg(i));
      if (!row || !row->isVisible()) return out;
      out.push_back(row->accessibleName());
    }
  }
  // The walk starts at the widget itself and goes up through its parents. A null widget, such as
  // when nothing has the focus, gives false.
  bool inside(QWidget* w, const QString& id) const {
    for (; w; w = w->parentWidget()) {
      if (w->objectName() == id) return true;
    }
    return false;
  }
};

TEST_F(Overlays, TextLabelIsAFixedBoxNamedByItsLabelAroundItsIconButton) {
  // The scale is set before the labels are built, because the sizes checked below depend on it.
  b->layout.ui_scale = 1.25f;
  QWidget parent;
  int clicks = 0;
  QWidget* box = text_label(view::Look(*b), "搜索范围", components::Icon::Search, &parent, [&] { ++clicks; });
  QWidget* plain = text_label(view::Look(*b), "关闭", components::Icon::X, &parent);
  parent.show();
  EXPECT_EQ(box->objectName(), "搜索范围");
  EXPECT_EQ(box->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  auto* button = box->findChild<components::IconButtonWidget*>("icon-button-搜索范围");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->label(), "搜索范围");
  EXPECT_EQ(button->size(), QSize(30, 30));
  EXPECT_EQ(button->glyph()->width(), 18);  // 14 px at 1.25, rounded
  QTest::mouseClick(button, Qt::LeftButton);
  // The right click must not reach the handler: one left and one right click together leave the
  // count at 1.
  QTest::mouseClick(button, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  // Without a handler a click does nothing and nothing breaks.
  auto* other = plain->findChild<components::IconButtonWidget*>("icon-button-关闭");
  ASSERT_TRUE(other);
  // Without a handler the button is built as not pressable, so the click below has nothing to
  // call.
  EXPECT_FALSE(other->pressable());
  QTest::mouseClick(other, Qt::LeftButton);
}

TEST(SearchStatusLine, ScopeTotalRunAndIndex) {
  struct Case {
    bool in_folder;
    std::uint64_t total;
    bool searching, complete;
    std::string line;
  };
  // The running part appears only while a search is under way, between the count and the index
  // state. A running search with no results yet still shows its 0, and large counts are written
  // without separators.
  const Case cases[] = {
      {false, 12, false, true, "整个桶 · 12 个结果 · 索引完整"},
      {true, 0, true, false, "当前目录 · 0 个结果 · 搜索中… · 索引部分 / 建立中"},
      {false, 1234567, false, false, "整个桶 · 1234567 个结果 · 索引部分 / 建立中"},
  };
  for (const Case& c : cases) EXPECT_EQ(search::status_line(c.in_folder, c.total, c.searching, c.complete), c.line);
}

TEST_F(Overlays, ResultRowsEmphasiseTheMatchInUtf16AndSkipIndexesPastTheResults) {
  struct Case {
    std::string path, query;
    std::optional<std::pair<int, int>> emphasis;
  };
  // The range is a start and an end past the last unit, counted in the displayed name and not the
  // path. "report" is found in "My-Report.pdf" regardless of case at 3 to 9, and "&amp;" after
  // "<i>" runs from 3 to 8 as literal text, not as an entity.
  const Case cases[] = {
      {"docs/My-Report.pdf", "report", std::make_pair(3, 9)},
      // Positions count UTF-16 units: "报告" is two, the emoji two more.
      {"a/报告😀2024.txt", "2024", std::make_pair(4, 8)},
      {"notes.txt", "zzz", std::nullopt},
      // The folded name is longer than the displayed one: no emphasis.
      {"İİİabc", "abc", std::nullopt},
      {"x/<i>&amp;", "&amp;", std::make_pair(3, 8)},
  };
  for (const Case& c : cases) {
    b->search.results = data::rows_from_cached({entry(c.path)});
    b->search.query = c.query;
    // The asked range of 0 to 5 is longer than the single result, and is cut to what exists.
    const std::vector<ResultRow> rows = search::result_rows(search::ResultSource(*b), 0, 5);
    ASSERT_EQ(rows.size(), 1u) << c.path;
    EXPECT_EQ(rows[0].emphasis, c.emphasis) << c.path;
    EXPECT_EQ(rows[0].path, QString::fromStdString(c.path));
  }
  b->search.results = data::rows_from_cached({entry("a"), entry("b/"), entry("c")});
  b->search.cursor = 1;
  // Rows 1 to 9 of three results give the rows 1 and 2. Their index stays the one in the whole
  // result list, which is why the cursor at 1 selects the first row returned here.
  const std::vector<ResultRow> rows = search::result_rows(search::ResultSource(*b), 1, 9);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, 1u);
  EXPECT_TRUE(rows[0].selected);
  EXPECT_FALSE(rows[1].selected);
  EXPECT_EQ(rows[0].name, "b");
  // A start equal to the number of results gives an empty list, not a read past the end.
  EXPECT_TRUE(search::result_rows(search::ResultSource(*b), 3, 9).empty());
}

TEST_F(Overlays, NoOverlayStateGivesNoOverlay) {
  show();
  for (const char* id : {"browser-toast", "search-panel", "name-editor-layer", "properties-layer",
                         "browser-menu-layer"}) {
    EXPECT_FALSE(shown(id)) << id;
  }
}

TEST_F(Overlays, SearchPanelShowsItsStateAndFollowsTheKeys) {
  show();
  click_button("搜索");
  ASSERT_TRUE(shown("search-panel"));
  // Opening the panel moves the keyboard into its box, so that typing can start without a click.
  EXPECT_TRUE(inside(QApplication::focusWidget(), "search-box"));
  // It covers the content row, below the toolbar and the breadcrumb.
  EXPECT_EQ(panel()->geometry(), find("content-row")->geometry());
  EXPECT_EQ(text_of("search-status"), "整个桶 · 0 个结果 · 索引部分 / 建立中");

  // Down on an empty list puts the cursor on 0; Enter then does nothing.
  key(Qt::Key_Down);
  EXPECT_EQ(b->search.cursor, 0u);
  key(Qt::Key_Return);
  EXPECT_TRUE(b->search.mode);

  // The new results clear the cursor, so four presses of Down go from none to 0, 1, 2 and stay on
  // 2. Four presses of Up then reach 0 and stay there: the cursor stops at both ends and does not
  // wrap.
  results({"a/one.txt", "b/", "c/three.txt"}, "t");
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  EXPECT_EQ(b->search.cursor, 2u);
  for (int i = 0; i < 4; ++i) key(Qt::Key_Up);
  EXPECT_EQ(b->search.cursor, 0u);

  // Space goes into the box, never to the file list's row.
  act([](Browser& x) {
    // The file list gets rows of its own, so a Space that wrongly reached it would have something
    // to select.
    x.folder_model.rows = data::rows_from_cached({entry("f0"), entry("f1")});
    data::apply_view(data::ListedRows(x));
  });
  key(Qt::Key_Space);
  EXPECT_TRUE(b->search.mode);
  EXPECT_EQ(b->search.input->text(), " ");
  EXPECT_TRUE(b->selection_model.rows.empty());

  // The menu key uses the file list's selection, not the results cursor.
  act([](Browser& x) { x.selection_model.rows = {1}; x.update_selection_summary(); });
  // Shift+F10 is the usual keyboard way to open a context menu. Row 1 of the file list is "f1",
  // which none of the results is called, so the entry tells which list was used.
  key(Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(b->context_menu);
  EXPECT_EQ(paths_of(b->context_menu->entries), std::vector<std::string>{"f1"});
  act([](Browser& x) { menus::close_context_menu(menus::MenuParts(x)); });

  // The scope switch flips and searches again; the close button leaves.
  const std::uint64_t before = b->search.generation;
  click_button("搜索范围");
  EXPECT_TRUE(b->search.in_folder);
  EXPECT_GT(b->search.generation, before);
  // The state is set by hand: the count is 12 while far fewer rows are held, so the line must take
  // its number from the match count. The loaded index status is what turns the last part into
  // "索引完整".
  act([](Browser& x) {
    x.search.running = true;
    x.indexer->state.status_loaded = true;
    x.search.match_count = 12;
    x.notify();
  });
  EXPECT_EQ(text_of("search-status"), "当前目录 · 12 个结果 · 搜索中… · 索引完整");
  click_button("搜索范围");
  EXPECT_FALSE(b->search.in_folder);
  click_button("关闭搜索");
  EXPECT_FALSE(b->search.mode);
  EXPECT_FALSE(shown("search-panel"));
  // With the box gone, the keyboard returns to the view; left elsewhere, the browser's shortcuts
  // would stop working.
  EXPECT_EQ(QApplication::focusWidget(), view.get());
}

TEST_F(Overlays, ClickingAResultLeavesSearchAndShowsIt) {
  show();
  act([](Browser& x) { open_search(Searcher(x)); });
  results({"photos/2024/", "docs/a/report.pdf"});
  // Index 0 is a folder, so the click goes into it; index 1 below is a file, so the click opens
  // the folder holding it and notes the file to be revealed.
  QTest::mouseClick(panel()->results(), Qt::LeftButton, {}, result_at(0));
  settle();
  EXPECT_FALSE(b->search.mode);
  EXPECT_EQ(b->folder, "photos/2024/");

  // The results are not set again: leaving the search by a click keeps them, and reopening shows
  // the same rows.
  act([](Browser& x) { open_search(Searcher(x)); });
  QTest::mouseClick(panel()->results(), Qt::LeftButton, {}, result_at(1));
  settle();
  EXPECT_FALSE(b->search.mode);
  EXPECT_EQ(b->folder, "docs/a/");
  EXPECT_EQ(b->history.pending_reveal, "docs/a/report.pdf");
}

TEST_F(Overlays, ResultMenuFloatsAboveThePanelAndClosesOnALeftPressOutside) {
  show();
  act([](Browser& x) {
    x.folder_model.rows = data::rows_from_cached({entry("f0"), entry("f1")});
    data::apply_view(data::ListedRows(x));
    // A file is selected in the list behind the panel, so the checks can tell the clicked result
    // from the list's selection. The menu must act on the result and leave "f0" selected.
    x.selection_model.rows = {0};
    x.update_selection_summary();
    open_search(Searcher(x));
  });
  results({"docs/report.pdf", "docs/old/"});
  press(panel()->results(), result_at(0), Qt::RightButton);
  ASSERT_TRUE(b->context_menu);
  EXPECT_EQ(paths_of(b->context_menu->entries), std::vector<std::string>{"docs/report.pdf"});
  // A file offers the download and the presigned link. The folder further down has "打开" and "迁移到…"
  // in their place.
  EXPECT_EQ(menu_labels(), (std::vector<QString>{"收藏", "下载", "重命名", "复制预签名链接", "复制路径", "属性", "删除"}));
  EXPECT_EQ(paths_of(b->selected_entries()), std::vector<std::string>{"f0"});
  EXPECT_FALSE(b->search.cursor);
  // The card's corner sits at the pointer, above the panel.
  QWidget* card = find("browser-menu");
  ASSERT_TRUE(card);
  // The press was given in the coordinates of the results widget and the card is placed in those
  // of the view, so both are mapped to the view before they are compared.
  const QPoint pointer = panel()->results()->mapTo(view.get(), result_at(0));
  EXPECT_EQ(card->mapTo(view.get(), QPoint(0, 0)), pointer);
  // childAt answers with the topmost widget at that point, which proves that the card lies above
  // the panel and not merely at the same place.
  EXPECT_TRUE(inside(view->childAt(pointer + QPoint(5, 5)), "browser-menu"));

  // A press on the card between its rows keeps it; a right press outside
  // reaches the row beneath and opens that row's menu.
  press(card, QPoint(card->width() / 2, 1), Qt::LeftButton);
  EXPECT_TRUE(b->context_menu);
  // The layer lies over the results and receives the press first. It has to close the old menu and
  // pass the right press on, or the row beneath would need a second click.
  press(find("browser-menu-layer"), panel()->results()->mapTo(view.get(), result_at(1)), Qt::RightButton);
  ASSERT_TRUE(b->context_menu);
  EXPECT_EQ(paths_of(b->context_menu->entries), std::vector<std::string>{"docs/old/"});
  EXPECT_EQ(menu_labels(), (std::vector<QString>{"收藏", "打开", "重命名", "复制路径", "属性", "迁移到…", "删除"}));

  // A left press outside closes the menu alone.
  press(find("browser-menu-layer"), QPoint(5, 5), Qt::LeftButton);
  EXPECT_FALSE(b->context_menu);
  EXPECT_FALSE(shown("browser-menu-layer"));
  // The left press is used up by closing the menu; it neither reaches the panel nor ends the
  // search.
  EXPECT_TRUE(b->search.mode);
}

TEST_F(Overlays, AMenuRowActsOnTheEntriesShownWhenTheMenuOpened) {
  show();
  act([](Browser& x) {
    x.folder_model.rows = data::rows_from_cached({entry("a.txt"), entry("b.txt")});
    data::apply_view(data::ListedRows(x));
  });
  QApplication::clipboard()->setText("before");
  // The rectangle is in the file list's own coordinates, so the event goes to that widget and is
  // mapped to the screen from it.
  const QPoint at = view->element_rect("file:0")->center();
  QMouseEvent e(QEvent::MouseButtonPress, at, view->file_list()->mapToGlobal(at), Qt::RightButton, Qt::RightButton, {});
  QApplication::sendEvent(view->file_list(), &e);
  settle();
  ASSERT_TRUE(b->context_menu);
  // The listing reloads with other rows while the menu is open.
  act([](Browser& x) {
    x.folder_model.rows = data::rows_from_cached({entry("c.txt")});
    x.selection_model.rows.clear();
    data::apply_view(data::ListedRows(x));
  });
  // Index 4 is the fifth row of a file's menu, after "收藏", "下载", "重命名" and "复制预签名链接".
  QWidget* row = find("browser-menu:4");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->accessibleName(), "复制路径");
  EXPECT_EQ(row->height(), 24);
  QTest::mouseClick(row, Qt::LeftButton);
  settle();
  // The menu kept the entry it was opened for, so the copied path is that of the row the user
  // clicked.
  EXPECT_EQ(QApplication::clipboard()->text(), "a.txt");
  EXPECT_FALSE(b->context_menu);

  // Escape closes an open menu too.
  act([](Browser& x) { menus::open_context_menu(menus::MenuParts(x), MenuKind::Background, {}, 40, 40); });
  ASSERT_TRUE(shown("browser-menu-layer"));
  key(Qt::Key_Escape);
  EXPECT_FALSE(b->context_menu);
}

TEST_F(Overlays, NameEditorCardTitlesMessagesAndButtons) {
  show();
  act([this](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), NameEdit{NameEdit::NewFolder{""}}, view->window());
  });
  ASSERT_TRUE(shown("name-editor-layer"));
  EXPECT_TRUE(inside(QApplication::focusWidget(), "name-box"));
  EXPECT_EQ(text_of("name-editor-title"), "新建文件夹");
  EXPECT_EQ(text_of("name-editor-message"), "名称不能为空");
  QWidget* card = find("name-editor-layer")->findChild<QWidget*>("card");
  EXPECT_EQ(card->width(), 420);
  // The centre of an even width falls between two pixels, hence the tolerance of one.
  EXPECT_NEAR(card->geometry().center().x(), view->width() / 2, 1);
  act([](Browser& x) {
    // Clearing the message and marking the check as running by hand shows the waiting text without
    // a request to storage.
    x.name_editor.error = nullptr;
    x.name_editor.checking = true;
    x.notify();
  });
  EXPECT_EQ(text_of("name-editor-message"), "检查目标名称…");
  act([](Browser& x) {
    // The check is still marked as running here, so this also shows that a message takes
    // precedence over the waiting text.
    x.name_editor.error = shared_text("目标名称已存在");
    x.notify();
  });
  EXPECT_EQ(text_of("name-editor-message"), "目标名称已存在");
  click_button("取消");
  EXPECT_FALSE(b->name_editor.edit);
  EXPECT_FALSE(shown("name-editor-layer"));
  EXPECT_EQ(QApplication::focusWidget(), view.get());

  // A rename, closed with Escape from its box.
  act([this](Browser& x) {
    operations::begin_rename(operations::NameEditing(x), NameEdit{NameEdit::Rename{entry("a.txt")}}, view->window());
  });
  EXPECT_EQ(text_of("name-editor-title"), "重命名");
  EXPECT_TRUE(inside(QApplication::focusWidget(), "name-box"));
  key(Qt::Key_Escape);
  EXPECT_FALSE(b->name_editor.edit);
  EXPECT_FALSE(shown("name-editor-layer"));

  // Opened over the search panel, it hands the keyboard back to the box.
  act([this](Browser& x) {
    open_search(Searcher(x));
    // Search and editor open within one update, and the editor, being on top, gets the keyboard.
    // Closing it must return the keyboard to the search box and not to the view, because the
    // search is still open.
    operations::begin_rename(operations::NameEditing(x), NameEdit{NameEdit::Rename{entry("a.txt")}}, view->window());
  });
  EXPECT_TRUE(inside(QApplication::focusWidget(), "name-box"));
  click_button("取消");
  EXPECT_TRUE(b->search.mode);
  EXPECT_TRUE(inside(QApplication::focusWidget(), "search-box"))
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

TEST_F(Overlays, PropertiesCardShowsPlainTextAndCloses) {
  show();
  // The text looks like markup, holds an entity and a control character, as an object's metadata
  // could. The space after \x01 ends the escape; a hex digit directly behind it would be read as
  // part of the number.
  const std::string text = "<b>x</b>&amp;\n\x01 1.0 KB";
  act([&](Browser& x) {
    x.properties_panel.text = shared_text(text);
    x.notify();
  });
  ASSERT_TRUE(shown("properties-layer"));
  EXPECT_EQ(text_of("properties-title"), "属性");
  EXPECT_EQ(text_of("properties-text"), QString::fromStdString(text));
  // A QLabel left on automatic detection would treat this text as rich text and hide the tags.
  EXPECT_EQ(find<QLabel>("properties-text")->textFormat(), Qt::PlainText);
  click_button("关闭");
  EXPECT_FALSE(b->properties_panel.text);
  EXPECT_FALSE(shown("properties-layer"));

  // The panel is filled a second time so that Escape can be tried apart from the button.
  act([&](Browser& x) {
    x.properties_panel.text = shared_text(text);
    x.notify();
  });
  ASSERT_TRUE(shown("properties-layer"));
  key(Qt::Key_Escape);
  EXPECT_FALSE(b->properties_panel.text);
}

TEST_F(Overlays, ToastSitsTopRightForEachKindAndGoesThreeSecondsLater) {
  show();
  for (StatusKind kind : {StatusKind::Info, StatusKind::Warning, StatusKind::Error}) {
    act([&](Browser& x) { x.set_status(shared_text("存储错误: <i>x</i> & y"), kind); });
    QWidget* toast = shown("browser-toast");
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->geometry().top(), 12);
    // QRect::right() is the last pixel inside, one less than left plus width. In a view 1000 wide
    // a right() of 987 leaves 1000 - 987 - 1 = 12 pixels.
    EXPECT_EQ(view->width() - toast->geometry().right() - 1, 12);
    EXPECT_EQ(toast->accessibleName(), "存储错误: <i>x</i> & y");
    auto* message = toast->findChild<QWidget*>("toast-message");
    ASSERT_TRUE(message);
    // The format is checked only when the message is a QLabel; another kind of widget has no such
    // setting.
    if (auto* label = qobject_cast<QLabel*>(message)) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // One millisecond short of three seconds the toast must still be there, and the next
    // millisecond takes it away. Each kind starts with no toast left from the one before, so its
    // time is counted from its own status.
    timers.advance(std::chrono::milliseconds(2999));
    settle();
    EXPECT_TRUE(shown("browser-toast"));
    timers.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_FALSE(shown("browser-toast"));
  }
}

TEST_F(Overlays, LaterOverlaysStackAboveEarlierOnes) {
  show();
  // The overlays are opened together, with the properties set before the name editor, although the
  // editor is expected below them. The stacking is therefore fixed by kind and does not follow the
  // order of opening.
  act([](Browser& x) {
    x.set_status(shared_text("完成"), StatusKind::Info);
    open_search(Searcher(x));
    x.properties_panel.text = shared_text("p");
    operations::begin_rename(operations::NameEditing(x), NameEdit{NameEdit::NewFolder{""}}, nullptr);
    menus::open_context_menu(menus::MenuParts(x), MenuKind::Background, {}, 10, 10);
  });
  std::vector<QString> order;
  // Qt keeps sibling widgets in children() from bottom to top, so reading the list in order gives
  // the stacking. Hidden widgets and other parts of the view are passed over.
  for (QObject* child : view->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || !w->isVisible()) continue;
    const QString id = w->objectName();
    if (id == "browser-toast" || id == "search-panel" || id == "name-editor-layer" || id == "properties-layer" ||
        id == "browser-menu-layer") {
      order.push_back(id);
    }
  }
  EXPECT_EQ(order, (std::vector<QString>{"browser-toast", "search-panel", "name-editor-layer", "properties-layer",
                                         "browser-menu-layer"}));
}

}  // namespace
}  // namespace orvo::browser
