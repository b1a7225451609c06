// The reading order of Tab stops and the focus kept through a rebuild, on
// plain widgets placed by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "framework/focus_order.h"
#include "support/qt_app.h"

namespace orvo::ui {
namespace {

QWidget* box(QWidget* parent, const char* id, QRect at, bool stop) {
  auto* w = new QWidget(parent);
  w->setObjectName(id);
  w->setGeometry(at);
  w->setFocusPolicy(stop ? Qt::TabFocus : Qt::NoFocus);
  return w;
}

std::vector<std::string> ids(const std::vector<QWidget*>& ws) {
  std::vector<std::string> out;
  for (QWidget* w : ws) out.push_back(w->objectName().toStdString());
  return out;
}

struct App {
  App() { test::qt_app(); }
};

struct Window {
  App app;
  QWidget root;
  Window() { root.resize(400, 300); }
  void show() {
    root.show();
    QApplication::setActiveWindow(&root);
  }
};

TEST(FocusOrder, ReadsRowsThenBoxByBox) {
  Window w;
  // Made in an order the eye does not read them: the lower row first, the
  // right card before the left.
  box(&w.root, "low", {10, 200, 50, 20}, true);
  QWidget* right = box(&w.root, "right-card", {200, 40, 150, 100}, false);
  box(right, "r1", {10, 10, 40, 20}, true);
  box(right, "r2", {10, 50, 40, 20}, true);
  QWidget* left = box(&w.root, "left-card", {10, 40, 150, 140}, false);
  box(left, "l2", {60, 10, 40, 20}, true);
  box(left, "l1", {10, 12, 40, 16}, true);  // same row as l2, a little lower
  box(left, "l3", {10, 100, 40, 20}, true);
  // Top row: taller and shorter boxes whose middles line up.
  box(&w.root, "t2", {100, 0, 30, 30}, true);
  box(&w.root, "t1", {10, 5, 30, 20}, true);
  box(&w.root, "never", {300, 5, 30, 20}, false);
  w.show();

  const std::vector<std::string> flat_top{"t1", "t2"};
  std::vector<QWidget*> top{w.root.findChild<QWidget*>("t2"), w.root.findChild<QWidget*>("t1")};
  sort_reading_order(top, &w.root);
  EXPECT_EQ(ids(top), flat_top);

  // Box by box: the left card whole before the right one.
  EXPECT_EQ(ids(reading_order(&w.root, tab_stops(&w.root))),
            (std::vector<std::string>{"t1", "t2", "l1", "l2", "l3", "r1", "r2", "low"}));
  // Hidden or disabled stops are no stops.
  w.root.findChild<QWidget*>("r1")->hide();
  w.root.findChild<QWidget*>("l3")->setEnabled(false);
  EXPECT_EQ(ids(reading_order(&w.root, tab_stops(&w.root))),
            (std::vector<std::string>{"t1", "t2", "l1", "l2", "r2", "low"}));
}

TEST(FocusOrder, AStopHoldingStopsIsReadAtItsPlace) {
  Window w;
  // A list view: its toolbar inside it on top, its own focus the list below.
  QWidget* view = box(&w.root, "view", {0, 0, 400, 300}, true);
  QWidget* list = box(view, "list", {0, 40, 400, 200}, false);
  box(view, "status-button", {10, 260, 40, 20}, true);
  box(view, "tool", {10, 5, 30, 20}, true);
  set_reading_place(view, list);
  w.show();
  EXPECT_EQ(ids(reading_order(&w.root, tab_stops(&w.root))),
            (std::vector<std::string>{"tool", "view", "status-button"}));
  // The window form: the title row across the window first, then the side
  // column, then the rest, the root last.
  Window v;
  QWidget* side = box(&v.root, "side", {0, 0, 100, 300}, false);
  box(side, "side-low", {10, 250, 50, 20}, true);
  box(side, "side-top", {10, 40, 50, 20}, true);
  box(side, "side-title", {10, 5, 20, 20}, true);
  QWidget* page = box(&v.root, "page", {100, 0, 300, 300}, false);
  box(page, "page-button", {10, 50, 50, 20}, true);
  box(page, "page-title", {200, 5, 50, 20}, true);
  box(&v.root, "caption", {370, 0, 30, 30}, true);
  v.root.setFocusPolicy(Qt::TabFocus);
  v.show();
  EXPECT_EQ(ids(window_reading_order(&v.root, 32, side)),
            (std::vector<std::string>{"side-title", "page-title", "caption", "side-top", "side-low", "page-button",
                                      ""}));
}

TEST(FocusOrder, StepGoesRoundBothWays) {
  Window w;
  std::vector<QWidget*> order{box(&w.root, "a", {0, 0, 10, 10}, true), box(&w.root, "b", {20, 0, 10, 10}, true),
                              box(&w.root, "c", {40, 0, 10, 10}, true)};
  w.show();
  EXPECT_FALSE(step_focus({}, true));
  // From outside the order: nothing moves, the caller goes Qt's way.
  w.root.setFocus();
  EXPECT_FALSE(step_focus(order, true));
  EXPECT_EQ(QApplication::focusWidget(), &w.root);
  order[1]->setFocus();
  ASSERT_TRUE(step_focus(order, true));
  EXPECT_EQ(QApplication::focusWidget(), order[2]);
  step_focus(order, true);
  EXPECT_EQ(QApplication::focusWidget(), order[0]);
  step_focus(order, false);
  EXPECT_EQ(QApplication::focusWidget(), order[2]);
}

// A part rebuilt as views rebuild: the old widgets hidden and dropped, new
// ones of the same names made.
void rebuild(QWidget* part, const std::vector<const char*>& names) {
  for (QWidget* c : part->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    c->hide();
    c->setParent(nullptr);
    c->deleteLater();
  }
  int x = 0;
  for (const char* n : names) {
    box(part, n, {x, 0, 30, 20}, true)->show();
    x += 40;
  }
}

TEST(FocusOrder, KeeperHandsTheFocusToTheSameNameOrANeighbour) {
  Window w;
  QWidget* other = box(&w.root, "other", {0, 0, 30, 20}, true);
  QWidget* part = box(&w.root, "part", {0, 50, 400, 40}, false);
  rebuild(part, {"one", "two", "three", "four"});
  w.show();
  auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };

  struct Case {
    const char* had;
    std::vector<const char*> after;
    const char* expected;
  };
  const Case cases[] = {
      {"two", {"one", "two", "three", "four"}, "two"},  // made again: the new one
      {"two", {"one", "three", "four"}, "three"},       // gone: the next one first
      {"four", {"one", "two"}, "two"},                  // none after left: the nearest before
      {"three", {}, "other"},                           // all gone: the stop before them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.had);
    rebuild(part, {"one", "two", "three", "four"});
    part->findChild<QWidget*>(c.had)->setFocus();
    ASSERT_EQ(focused(), c.had);
    FocusKeeper keeper(&w.root);
    rebuild(part, c.after);
    keeper.restore();
    EXPECT_EQ(focused(), c.expected);
    QApplication::processEvents();
  }

  // A focus moved on purpose during the rebuild stays where it was moved.
  rebuild(part, {"one", "two"});
  part->findChild<QWidget*>("one")->setFocus();
  {
    FocusKeeper keeper(&w.root);
    other->setFocus();
    keeper.restore();
    EXPECT_EQ(focused(), "other");
  }
  // A kept widget whose focus went to nothing takes it again.
  QWidget* kept = part->findChild<QWidget*>("two");
  kept->setFocus();
  {
    FocusKeeper keeper(&w.root);
    kept->clearFocus();
    keeper.restore();
    EXPECT_EQ(QApplication::focusWidget(), kept);
  }
  // The focus outside the root is not noted.
  other->setFocus();
  {
    FocusKeeper keeper(part);
    rebuild(part, {"one"});
    keeper.restore();
    EXPECT_EQ(focused(), "other");
  }
}

}  // namespace
}  // namespace orvo::ui
