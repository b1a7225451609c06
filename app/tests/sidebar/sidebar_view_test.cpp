// The sidebar's widgets on the offscreen platform: element ids, clicks,
// hover, the collapsed form, the virtual list and dragging a row, over a
// loaded workspace whose list changes go to real files.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>

#include "components/icon_widgets.h"
#include "framework/dispatch.h"
#include "text_input/actions.h"
#include "connection/fixture.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "sidebar/view.h"
#include "text_input/text_input_view.h"

namespace orvo::sidebar {
namespace {

using Fixture = connection::test_support::Fixture;
using namespace std::chrono_literals;

// The number in each name and bucket is the profile's index, so a check can tell which profile a
// row shows or where it has moved.
profiles::ProfileList named(int n) {
  profiles::ProfileList list;
  for (int i = 0; i < n; ++i) {
    profiles::Profile p;
    p.name = "conn-" + std::to_string(i);
    p.bucket = "bucket-" + std::to_string(i);
    list.push_back(p);
  }
  return list;
}

// The sidebar drawn in a window of its own. The window is declared after the fixture and so is
// destroyed first, taking the view, its child, with it while the workspace still exists.
struct Shown {
  Fixture f;
  QWidget window;
  QWidget* view = nullptr;

  explicit Shown(profiles::ProfileList list) {
    // The profiles must be in the workspace before the first draw, which makes the rows.
    f.set_profiles(std::move(list));
    window.resize(270, 700);
    draw();
    window.show();
  }
  // The neighbours table is shared by the whole process, so it is emptied here and no hook set for
  // this workspace reaches the next test.
  ~Shown() { workspace_model::neighbours() = {}; }
  // Tests change workspace fields directly and then call this to bring the widgets up to date. The
  // previous view is handed back to render(), and the one it returns takes its place, so pointers
  // to inner widgets are best looked up again afterwards.
  void draw() {
    auto& w = *f.ws;
    view = render(w, view, w.state.collapsed ? 44 : 270);
    view->setParent(&window);
    view->setGeometry(0, 0, view->width(), window.height());
    // Qt hides a widget when it gets a new parent, so it has to be shown again.
    view->show();
    // Lets posted events, such as layout requests, run before a test looks at sizes or positions.
    QCoreApplication::processEvents();
  }
  // Element ids are Qt object names. The search covers all levels below the window and gives null
  // when nothing matches.
  template <class T = QWidget>
  T* find(const QString& id) const {
    return window.findChild<T*>(id);
  }
  // The id comes from the connection's record, not from its position, so a row's name stays with
  // its connection when the list is reordered.
  QString row(std::size_t p) const { return QString("connection-%1").arg(f.ws->state.connections[p].id); }
  // A missing element is recorded as a failure with its id, but the test is not stopped and the
  // caller gets null.
  QWidget* must(const QString& id) const {
    QWidget* w = find(id);
    EXPECT_NE(w, nullptr) << id.toStdString();
    return w;
  }
};

TEST(SidebarView, IdsClicksHoverAndMenus) {
  Shown s(named(3));
  auto& w = *s.f.ws;
  const std::string ns1 = profiles::storage_identity(w.profiles[1]);
  // Index 0 belongs to no profile; 1 is a folder and 2 a file of the second connection. The ids
  // keep these indexes.
  w.favorites = {{"removed-connection", "x/", true}, {ns1, "photos/2024/", true}, {ns1, "notes/a.txt", false}};
  // The file gets the same list as the workspace, because the removal at the end of this test
  // works on the saved favourites too. Its directory has to exist first.
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), favorites::to_json(w.favorites)));
  // The constructor drew before the favourites were set.
  s.draw();

  for (const char* id : {"sidebar-filter", "sort", "group", "connections", "dashboard", "favorite-1",
                         "remove-favorite-1", "add-s3", "theme-menu", "open-settings"}) {
    s.must(id);
  }
  EXPECT_EQ(s.find("favorite-0"), nullptr);
  EXPECT_EQ(s.find("migration"), nullptr);
  QWidget* row = s.must(s.row(1));
  EXPECT_EQ(row->findChild<QWidget*>("title")->accessibleName(), "conn-1");
  EXPECT_EQ(row->findChild<QWidget*>("subtitle")->accessibleName(), "bucket-1");
  EXPECT_EQ(s.must("favorite-1")->findChild<QWidget*>("title")->accessibleName(), "2024");
  // The workspace keeps the text input itself, not the element around it that carries the id.
  EXPECT_EQ(w.sidebar.filter_widget, s.must("sidebar-filter")->findChild<text_input::TextInputView*>());

  // What a screen reader names and describes; no name carries a shortcut.
  const auto accessible = [](QWidget* widget, QAccessible::Text t) {
    QAccessibleInterface* i = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return i ? i->text(t).toStdString() : std::string("<none>");
  };
  const std::pair<QWidget*, const char*> names[] = {
      {s.must("sort"), "排序"},
      {s.must("group"), "分组"},
      {w.sidebar.filter_widget, "全部连接"},
      {s.must("open-settings"), "设置"},
      {s.must("theme-menu"), "外观"},
  };
  for (const auto& [widget, name] : names) EXPECT_EQ(accessible(widget, QAccessible::Name), name);
  EXPECT_EQ(accessible(s.must("open-settings"), QAccessible::Description), "Ctrl+,");

  // A favourite's tile and the appearance entry draw icons, not an empty
  // square or a glyph the font may lack.
  const auto glyphs = [](QWidget* in) {
    // Collects the icon paths of all descendants, at any depth, but not of the widget passed in.
    std::vector<QString> paths;
    for (QWidget* c : in->findChildren<QWidget*>()) {
      if (auto* g = dynamic_cast<components::GlyphWidget*>(c)) paths.push_back(g->path());
    }
    return paths;
  };
  const auto favorite = glyphs(s.must("favorite-1"));
  // Counts matching paths only, so other icons in the entry, if there are any, do not matter.
  EXPECT_EQ(std::count_if(favorite.begin(), favorite.end(), [](const QString& p) { return p.contains("folder"); }), 1);
  // A file's favourite shows a file, not a folder.
  const auto file = glyphs(s.must("favorite-2"));
  EXPECT_EQ(std::count_if(file.begin(), file.end(), [](const QString& p) { return p.endsWith("/file.svg"); }), 1);
  EXPECT_EQ(std::count_if(file.begin(), file.end(), [](const QString& p) { return p.contains("folder"); }), 0);
  EXPECT_EQ(glyphs(s.must("theme-menu")).size(), 1u);
  EXPECT_EQ(s.find<QLabel>("theme-menu")->text(), QString::fromUtf8("外观"));

  // "⋯" shows while the pointer is over its row.
  auto* more = s.find<QLabel>(QString("connection-menu:%1").arg(w.state.connections[1].id));
  ASSERT_NE(more, nullptr);
  // The label is hidden by a fully transparent text colour, not by hide(), so it keeps its place
  // and still takes the click made below after the pointer has left.
  EXPECT_EQ(more->palette().color(QPalette::WindowText).alpha(), 0);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The events are sent by hand, so the check does not depend on where the platform has its
  // pointer.
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_GT(more->palette().color(QPalette::WindowText).alpha(), 0);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(row, &leave);
  EXPECT_EQ(more->palette().color(QPalette::WindowText).alpha(), 0);

  // "⋯" opens the connection menu where it was pressed, without selecting.
  QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(2, 3));
  ASSERT_TRUE(w.popup);
  EXPECT_EQ(w.popup->request.kind, 5);
  EXPECT_EQ(w.popup->request.connection_id, w.state.connections[1].id);
  // Popup positions are in window coordinates, so the point inside the label is mapped before
  // comparing.
  const QPoint at = more->mapTo(&s.window, QPoint(2, 3));
  EXPECT_EQ(w.popup->x, at.x());
  EXPECT_EQ(w.popup->y, at.y());
  EXPECT_FALSE(w.selection);
  // Cleared after each check, so that the next one passes only if a new popup was opened.
  w.popup.reset();
  // A press alone is enough for the right button; no release follows.
  QTest::mousePress(row, Qt::RightButton, {}, QPoint(4, 4));
  ASSERT_TRUE(w.popup);
  EXPECT_EQ(w.popup->request.kind, 5);
  w.popup.reset();

  // A click on the row selects it; the dashboard takes it back.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(w.selection, w.state.connections[1].id);
  QTest::mouseClick(s.must("dashboard"), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_FALSE(w.selection);
  EXPECT_EQ(s.window.windowTitle().toStdString(), "Orvo");

  // Sort, group and appearance open their popups at the pointer, and from
  // the keyboard at the lower-left corner.
  const std::pair<const char*, int> menus[] = {{"sort", 0}, {"group", 3}, {"theme-menu", 2}};
  for (const auto& [id, kind] : menus) {
    QTest::mouseClick(s.must(id), Qt::LeftButton, {}, QPoint(3, 4));
    ASSERT_TRUE(w.popup) << id;
    EXPECT_EQ(w.popup->request.kind, kind) << id;
    const QPoint p = s.must(id)->mapTo(&s.window, QPoint(3, 4));
    EXPECT_EQ(w.popup->x, p.x()) << id;
    EXPECT_EQ(w.popup->y, p.y()) << id;
    w.popup.reset();
  }
  for (const auto& [id, kind] : menus) {
    QWidget* element = s.must(id);
    // An action carries no pointer position, so the popup is placed by the element: x at its left
    // edge, y at its full height, just below it.
    ui::dispatch_action(element, button::ActivateButton{});
    ASSERT_TRUE(w.popup) << id;
    EXPECT_EQ(w.popup->request.kind, kind) << id;
    const QPoint corner = element->mapTo(&s.window, QPoint(0, element->height()));
    EXPECT_EQ(w.popup->x, corner.x()) << id;
    EXPECT_EQ(w.popup->y, corner.y()) << id;
    w.popup.reset();
  }

  // "添加 S3" opens the new-connection dialog.
  QTest::mouseClick(s.must("add-s3"), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(w.dialog);
  w.dialog.reset();

  // The remove button removes the favourite and does not open it.
  w.opening.connecting.reset();
  QTest::mouseClick(s.must("remove-favorite-1"), Qt::LeftButton);
  // The removal finishes later, through the event loop. Three favourites become two; the one
  // without a connection stays in the list although it is not shown.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.favorites.size() == 2; }, 10000));
  EXPECT_FALSE(w.selection);
  EXPECT_FALSE(w.opening.connecting);
}

TEST(SidebarView, CollapsedForm) {
  Shown s(named(2));
  auto& w = *s.f.ws;
  w.favorites = {{profiles::storage_identity(w.profiles[0]), "a/", true}};
  w.state.grouped = true;
  w.state.collapsed = true;
  s.draw();
  EXPECT_EQ(s.view->width(), 44);
  // The filter still exists and is only invisible, whereas the favourites and the row's menu label
  // below have no widgets at all.
  EXPECT_FALSE(s.must("sidebar-filter")->isVisible());
  EXPECT_EQ(s.find("favorite-0"), nullptr);
  EXPECT_EQ(s.find(QString("connection-menu:%1").arg(w.state.connections[0].id)), nullptr);
  QWidget* row = s.must(s.row(0));
  EXPECT_EQ(row->size(), QSize(34, 34));
  EXPECT_EQ(row->findChild<QWidget*>("title"), nullptr);
  const QPoint centre = row->mapTo(s.view, row->rect().center());
  // A 34 pixel row in the 44 pixel bar leaves 5 on each side. QRect::center() rounds down, giving
  // 16 within the row and 21 in the bar, hence the tolerance of 1 around 22.
  EXPECT_NEAR(centre.x(), 22, 1);
  EXPECT_EQ(s.find<QLabel>("theme-menu")->text(), QString());
  EXPECT_TRUE(s.must("theme-menu")->findChild<QWidget*>("theme-icon"));
  EXPECT_EQ(row->findChild<QWidget*>("status"), nullptr);
  // Rows still answer clicks, right presses and drags.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(w.selection, w.state.connections[0].id);
  QTest::mousePress(row, Qt::RightButton, {}, QPoint(4, 4));
  EXPECT_TRUE(w.popup);
  std::vector<std::optional<std::uint64_t>> started;
  // The real runner would block in QDrag::exec() until a drop. This one only notes which
  // connection the payload names.
  drag_runner() = [&](QDrag& drag) { started.push_back(dragged_connection(drag.mimeData())); };
  QTest::mousePress(row, Qt::LeftButton, {}, QPoint(5, 5));
  // A move of 25 pixels is well past Qt's default drag distance of 10.
  QTest::mouseMove(row, QPoint(5, 30));
  QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(5, 30));
  EXPECT_EQ(started, (std::vector<std::optional<std::uint64_t>>{w.state.connections[0].id}));
  // The runner outlives the test and the recorder refers to a local vector, so the real one must
  // be put back.
  drag_runner() = [](QDrag& drag) { drag.exec(Qt::MoveAction); };
}

TEST(SidebarView, OnlyTheEntriesInViewHaveWidgets) {
  Shown s(named(1000));
  auto& w = *s.f.ws;
  // The cast is unchecked: it relies on the element with this id being an EntryList.
  auto* list = static_cast<EntryList*>(s.must("connections"));
  // The bound is far below the 1000 connections, so it fails if widgets are made for the whole
  // list and not just for the 700 pixel window.
  EXPECT_LT(list->widget_count(), 30u);
  EXPECT_NE(s.find(s.row(0)), nullptr);
  EXPECT_EQ(s.find(s.row(500)), nullptr);
  // Scrolled down, the middle comes in with its ids and the top goes.
  list->state().set_scroll_offset(list->state().item_top(501));
  // The dashboard is entry 0, so connection 500 is entry 501.
  s.draw();
  QCoreApplication::processEvents();
  EXPECT_NE(s.find(s.row(500)), nullptr);
  EXPECT_LT(list->widget_count(), 30u);
  // Widgets that scrolled out may go a little later. The result of the wait is not used, since the
  // next line checks the same thing.
  QTest::qWaitFor([&] { return s.find(s.row(0)) == nullptr; }, 2000);
  EXPECT_EQ(s.find(s.row(0)), nullptr);
  (void)w;
}

TEST(SidebarView, DraggingARowReordersInTheManualOrder) {
  Shown s(named(4));
  auto& w = *s.f.ws;
  std::vector<std::optional<std::uint64_t>> started;
  drag_runner() = [&](QDrag& drag) { started.push_back(dragged_connection(drag.mimeData())); };
  // Kept by value, because after the drop connections[0] is another connection.
  const std::uint64_t a = w.state.connections[0].id;

  QWidget* first = s.must(s.row(0));
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(first, QPoint(5, 30));
  QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(5, 30));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], a);
  EXPECT_FALSE(w.selection);  // a drag is not a click

  // Dropped on the third row: A goes after it.
  QWidget* third = s.must(s.row(2));
  // The events only borrow the payload, so it has to outlive both of them.
  std::unique_ptr<QMimeData> data(connection_drag_data(a));
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, {});
  QCoreApplication::sendEvent(third, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, data.get(), Qt::LeftButton, {});
  QCoreApplication::sendEvent(third, &drop);
  // The drop's save runs in the background; the list is compared only once it is done.
  ASSERT_TRUE(s.f.wait_saved());
  // The order 0, 1, 2, 3 has become 1, 2, 0, 3. The record with its id must move along with the
  // profile, and the saved file must agree.
  EXPECT_EQ(w.profiles[2].name, "conn-0");
  EXPECT_EQ(w.state.connections[2].id, a);
  EXPECT_EQ(profiles::load_profiles()[2].name, "conn-0");

  // Other payloads are refused; in the Name order no drag starts.
  QMimeData text;
  text.setText("x");
  QDragEnterEvent other(QPoint(5, 5), Qt::MoveAction, &text, Qt::LeftButton, {});
  QCoreApplication::sendEvent(third, &other);
  EXPECT_FALSE(other.isAccepted());
  w.state.sort = state::SortMode::Name;
  s.draw();
  // Looked up again after the redraw. The first profile is now conn-1, as conn-0 was moved to the
  // third place.
  first = s.must(s.row(0));
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(first, QPoint(5, 30));
  QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(5, 30));
  // Still the one drag from the Manual order.
  EXPECT_EQ(started.size(), 1u);
  drag_runner() = [](QDrag& drag) { drag.exec(Qt::MoveAction); };
}

}  // namespace
}  // namespace orvo::sidebar
