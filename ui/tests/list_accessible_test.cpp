// The virtual list as assistive tools see it, driven only through its
// accessible interfaces: 100,000 rows, the rows in view as children, any
// row by index, row states and actions, scrolling. Offscreen; the events
// are checked in accessibility_events_xvfb.

#include <gtest/gtest.h>

#include <set>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "framework/list_view.h"
#include "support/qt_app.h"

namespace orvo::ui {
namespace {

// Pads the index to six digits, so row 3 ends in "000003.txt". Each row has its own name, which
// lets the tests identify a row by name alone.
QString row_name(std::size_t ix) { return QStringLiteral("对象 %1.txt").arg(ix, 6, 10, QChar('0')); }

// The fixture plays the part of the list's owner: the selection, the current row and the logs of
// activations and menus live here, and the view reaches them only through the callbacks set in
// SetUp. Tests can therefore change a field directly or drive an action and read the field
// afterwards.
struct List : ::testing::Test {
  QWidget window;
  std::shared_ptr<ListState> state = std::make_shared<ListState>(100000, 20);
  ListView* view = new ListView(state, &window);
  std::set<std::size_t> selected;
  std::optional<std::size_t> current;
  std::vector<std::size_t> activated;
  std::vector<std::pair<std::size_t, QPoint>> menus;

  static void SetUpTestSuite() { orvo::test::qt_app(); }

  void SetUp() override {
    view->setGeometry(0, 0, 300, 200);  // ten rows in view
    view->setFocusPolicy(Qt::StrongFocus);
    view->set_row_text(row_name);
    ListView::RowAccess access;
    access.selected = [this](std::size_t ix) { return selected.contains(ix); };
    access.current = [this] { return current; };
    access.activate = [this](std::size_t ix) { activated.push_back(ix); };
    // Replaces the whole selection and moves the current row with it, so this list is
    // single-select. The state checks below rely on both changing together.
    access.select = [this](std::size_t ix) {
      selected = {ix};
      current = ix;
    };
    access.show_menu = [this](std::size_t ix, QPoint pos) { menus.emplace_back(ix, pos); };
    view->set_row_access(std::move(access));
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget has keyboard focus only while its window is active, so the focus checks would fail
    // if the test went on before activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  QAccessibleInterface* list() const { return QAccessible::queryAccessibleInterface(view); }
  // The list is exposed as a table with a single column, so column 0 is the row itself.
  QAccessibleInterface* row(int ix) const { return list()->tableInterface()->cellAt(ix, 0); }
  // Asks for the children afresh on each call, so the result reflects the scroll position at that
  // moment.
  QStringList children() const {
    QStringList names;
    for (int i = 0; i < list()->childCount(); ++i) names << list()->child(i)->text(QAccessible::Name);
    return names;
  }
};

TEST_F(List, RowsInViewAreTheChildrenAndEveryRowIsReachedByIndex) {
  QAccessibleInterface* l = list();
  ASSERT_TRUE(l && l->tableInterface());
  EXPECT_EQ(l->role(), QAccessible::List);
  EXPECT_EQ(l->tableInterface()->rowCount(), 100000);
  EXPECT_EQ(l->tableInterface()->columnCount(), 1);
  ASSERT_EQ(l->childCount(), 10);
  // Children count from 0, so at scroll offset 0 this is row 3. Its top edge is at 3 * 20 = 60,
  // the y used for the rectangle below.
  QAccessibleInterface* third = l->child(3);
  EXPECT_EQ(third->text(QAccessible::Name), row_name(3));
  EXPECT_EQ(third->role(), QAccessible::ListItem);
  EXPECT_EQ(third->parent(), l);
  EXPECT_EQ(l->indexOfChild(third), 3);
  EXPECT_EQ(third->tableCellInterface()->rowIndex(), 3);
  // Accessible rectangles and childAt both work in screen coordinates, hence the mapping from the
  // view.
  const QRect on_screen(view->mapToGlobal(QPoint(0, 60)), QSize(300, 20));
  EXPECT_EQ(third->rect(), on_screen);
  EXPECT_EQ(l->childAt(on_screen.center().x(), on_screen.center().y()), third);
  EXPECT_FALSE(third->state().offscreen);

  // Scrolled (not yet painted): the children follow.
  state->set_scroll_offset(500 * 20 + 10);
  // The view now spans 10010 to 10210. Row 500 covers 10000 to 10020 and row 510 covers 10200 to
  // 10220, so both are cut in half and still count as children.
  EXPECT_EQ(l->childCount(), 11) << "half a row at each edge";
  EXPECT_EQ(children().front(), row_name(500));
  EXPECT_EQ(children().back(), row_name(510));
  // The interface obtained before scrolling is still usable. It now reports itself offscreen, with
  // an empty rectangle and no child index.
  EXPECT_TRUE(third->state().offscreen) << "row 3 left the view";
  EXPECT_EQ(third->rect(), QRect());
  EXPECT_EQ(l->indexOfChild(third), -1);

  // Any row by index, made on demand; past the end or another column, none.
  QAccessibleInterface* far = row(73421);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->text(QAccessible::Name), row_name(73421));
  EXPECT_TRUE(far->state().offscreen);
  EXPECT_EQ(row(73421), far) << "kept while in use";
  EXPECT_EQ(row(100000), nullptr);
  EXPECT_EQ(row(-1), nullptr);
  EXPECT_EQ(l->tableInterface()->cellAt(5, 1), nullptr);
}

TEST_F(List, OnlyABoundedNumberOfRowInterfacesLive) {
  // Ids are kept instead of pointers because the interface may be deleted during the walk below.
  // Looking up a stale id gives null, whereas a stale pointer could not be touched.
  const QAccessible::Id first_asked = QAccessible::uniqueId(row(90000));
  const QAccessible::Id in_view = QAccessible::uniqueId(list()->child(0));
  // Set before the walk, so that row 42000 is the current row while older interfaces are being
  // dropped. It is out of view, so being current is what keeps it.
  current = 42000;
  const QAccessible::Id current_row = QAccessible::uniqueId(row(42000));
  // A tool walking many rows by index.
  for (int ix = 1000; ix < 3000; ++ix) ASSERT_EQ(row(ix)->text(QAccessible::Name), row_name(ix));
  EXPECT_EQ(QAccessible::accessibleInterface(first_asked), nullptr) << "an old row was let go";
  EXPECT_NE(QAccessible::accessibleInterface(in_view), nullptr) << "rows in view stay";
  EXPECT_NE(QAccessible::accessibleInterface(current_row), nullptr) << "the current row stays";
  // The row asked for last must survive the trimming that its own creation may cause.
  EXPECT_EQ(row(2999)->text(QAccessible::Name), row_name(2999));
  // A row let go is made again when asked for.
  EXPECT_EQ(row(90000)->text(QAccessible::Name), row_name(90000));

  // Rows past a shrunken list turn invalid.
  QAccessibleInterface* r = row(50);
  // Row 50 no longer exists in a list of 10, but a tool may still hold its interface, so that must
  // answer as invalid with an empty name.
  state->reset(10);
  EXPECT_FALSE(r->isValid());
  EXPECT_TRUE(r->state().invalid);
  EXPECT_EQ(r->text(QAccessible::Name), "");
}

TEST_F(List, RowStatesAndActions) {
  QAccessibleInterface* two = list()->child(2);
  auto* actions = two->actionInterface();
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::pressAction(),
                                                 QAccessibleActionInterface::setFocusAction(),
                                                 QAccessibleActionInterface::showMenuAction()}));
  EXPECT_TRUE(two->state().selectable);
  EXPECT_FALSE(two->state().selected);
  // Focusing a row does two things: it selects the row through the select callback and gives the
  // view keyboard focus. The row itself is no widget, so it reports focus as the current row of a
  // focused view.
  actions->doAction(QAccessibleActionInterface::setFocusAction());
  EXPECT_EQ(selected, std::set<std::size_t>{2});
  EXPECT_TRUE(view->hasFocus());
  EXPECT_TRUE(two->state().selected);
  EXPECT_TRUE(two->state().focused);
  EXPECT_EQ(list()->focusChild(), two);
  // Pressing goes to the activate callback, which records the row.
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(activated, std::vector<std::size_t>{2});

  // A far row: selecting it brings it into view, its menu opens on it.
  QAccessibleInterface* far = row(73421);
  far->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  EXPECT_EQ(selected, std::set<std::size_t>{73421});
  EXPECT_TRUE(children().contains(row_name(73421)));
  EXPECT_FALSE(far->state().offscreen);
  EXPECT_FALSE(two->state().selected);
  far->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  // Stops here if no menu was recorded, since the next lines index the first entry.
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].first, 73421u);
  // The position handed to show_menu is in the view's own coordinates, so row_at can turn it back
  // into the row.
  EXPECT_EQ(view->row_at(menus[0].second), std::optional<std::size_t>(73421)) << "the menu opens on the row";

  // The table's own selection.
  auto* table = list()->tableInterface();
  // Takes the same select callback as the row action, so row 7 replaces row 73421 instead of
  // joining it.
  EXPECT_TRUE(table->selectRow(7));
  EXPECT_EQ(table->selectedRows(), QList<int>{7});
  EXPECT_EQ(table->selectedRowCount(), 1);
  EXPECT_TRUE(table->isRowSelected(7));
  EXPECT_FALSE(table->isRowSelected(73421));
  ASSERT_EQ(table->selectedCells().size(), 1);
  EXPECT_EQ(table->selectedCells()[0]->text(QAccessible::Name), row_name(7));
  EXPECT_FALSE(table->selectRow(100000));

  // Without handlers a row offers nothing.
  view->set_row_access({});
  EXPECT_TRUE(list()->child(0)->actionInterface()->actionNames().isEmpty());
  EXPECT_FALSE(list()->child(0)->state().selectable);
  EXPECT_FALSE(table->selectRow(3));
}

TEST_F(List, ScrollsAPageAtATime) {
  auto* actions = list()->actionInterface();
  ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::scrollDownAction()));
  actions->doAction(QAccessibleActionInterface::scrollDownAction());
  // A page is the view's height: 200 pixels, or ten rows of 20, which puts row 10 first.
  EXPECT_FLOAT_EQ(state->scroll_offset(), 200);
  EXPECT_EQ(children().front(), row_name(10));
  actions->doAction(QAccessibleActionInterface::scrollUpAction());
  // The first step up already returns to 0, so this one checks that scrolling stops at the top.
  actions->doAction(QAccessibleActionInterface::scrollUpAction());
  EXPECT_FLOAT_EQ(state->scroll_offset(), 0);
}

}  // namespace
}  // namespace orvo::ui
