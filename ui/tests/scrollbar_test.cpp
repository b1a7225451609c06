#include "scrollbar/list_scrollbar.h"

#include <QTest>
#include <gtest/gtest.h>

#include "framework/list_view.h"
#include "support/qt_app.h"

namespace orvo::scrollbar {
namespace {

using ui::ListScrollTop;
using ui::ListState;

TEST(ThumbGeometry, Cases) {
  // Nothing to scroll, degenerate inputs.
  EXPECT_FALSE(thumb_geometry(100, 100, 0, 100, 24));
  EXPECT_FALSE(thumb_geometry(100, 200, 0, 100, 24));
  EXPECT_FALSE(thumb_geometry(100, 0, 0, 100, 24));
  EXPECT_FALSE(thumb_geometry(NAN, 50, 0, 100, 24));
  EXPECT_FALSE(thumb_geometry(200, 50, INFINITY, 100, 24));
  EXPECT_FALSE(thumb_geometry(200, 50, 0, 0, 24));
  // Proportional thumb, offset along the free track.
  auto g = thumb_geometry(400, 100, 150, 200, 24);
  ASSERT_TRUE(g);
  EXPECT_DOUBLE_EQ(g->second, 50);
  EXPECT_DOUBLE_EQ(g->first, 150.0 / 300 * 150);
  // At least the minimum, or the whole of a short track.
  g = thumb_geometry(1e6, 100, 0, 200, 24);
  EXPECT_DOUBLE_EQ(g->second, 24);
  g = thumb_geometry(1e6, 100, 0, 20, 24);
  EXPECT_DOUBLE_EQ(g->second, 20);
  EXPECT_DOUBLE_EQ(g->first, 0);
  // Offsets out of range are clamped.
  g = thumb_geometry(400, 100, 1000, 200, 24);
  EXPECT_DOUBLE_EQ(g->first, 150);
  g = thumb_geometry(400, 100, -5, 200, 24);
  EXPECT_DOUBLE_EQ(g->first, 0);
}

// A list of `n` items laid out in a 100 x `h` viewport.
std::shared_ptr<ListState> laid_list(std::size_t n, float item_height, double h) {
  auto list = std::make_shared<ListState>(n, item_height);
  list->layout(QSizeF(100, h));
  return list;
}

TEST(Estimate, UnmeasuredItemsTakeTheMeanOfMeasuredOnes) {
  ListScrollbarState s;
  ListState list(10, 20);
  // Never laid out: size 0 x 0, nothing recorded, every item counts 1 px.
  s.sync(list);
  Estimate e = s.estimate(list);
  EXPECT_FLOAT_EQ(e.content, 10);

  list.set_item_height(0, 30);
  list.set_item_height(1, 50);
  list.layout(QSizeF(100, 60));  // lays out items 0 and 1
  s.sync(list);
  ASSERT_EQ(s.heights.size(), 10u);
  EXPECT_EQ(s.heights[0], 30.0f);
  EXPECT_EQ(s.heights[1], 50.0f);
  EXPECT_FALSE(s.heights[2]);
  e = s.estimate(list);
  EXPECT_FLOAT_EQ(e.content, 30 + 50 + 8 * 40);
  EXPECT_FLOAT_EQ(e.viewport, 60);

  // Tiny measured heights: unmeasured items count 1 px.
  ListScrollbarState tiny;
  ListState small(10, 0.5f);
  small.layout(QSizeF(100, 1));
  tiny.sync(small);
  e = tiny.estimate(small);
  const std::size_t seen = std::count_if(tiny.heights.begin(), tiny.heights.end(), [](auto h) { return h.has_value(); });
  EXPECT_FLOAT_EQ(e.content, static_cast<float>(seen) * 0.5f + static_cast<float>(10 - seen) * 1.0f);
}

TEST(Estimate, NoHeightsRecordedCountsEachItemAsOneViewport) {
  ListScrollbarState s;
  s.list_width = 100;
  s.list_height = 80;
  ListState list(5, 20);
  s.heights.assign(5, std::nullopt);
  const Estimate e = s.estimate(list);
  EXPECT_FLOAT_EQ(e.content, 400);
}

TEST(Drag, PositionsFromThePointer) {
  auto list = laid_list(100, 20, 200);  // content 2000, viewport 200
  ListScrollbarState s;
  s.sync(*list);
  // Press on the bare track at y 100: the thumb centre goes under the pointer.
  Estimate e = s.estimate(*list);
  const auto g = thumb_geometry(e.content, e.viewport, e.offset, 200, kMinThumb);
  ASSERT_TRUE(g);
  DragSnapshot snap{e.heights, e.content, e.viewport, static_cast<float>(g->second / 2), e.offset};
  snap.drag_to(*list, 0, 200, 100);
  const double free = 200 - g->second;
  const double expected = (100 - g->second / 2) / free * (2000 - 200);
  EXPECT_NEAR(list->scroll_offset(), expected, 0.01);
  EXPECT_NEAR(snap.offset, expected, 0.01);

  // Past the bottom: the end; above the top: item 0, offset 0.
  snap.drag_to(*list, 0, 200, 5000);
  EXPECT_FLOAT_EQ(list->scroll_offset(), list->max_scroll_offset());
  snap.drag_to(*list, 0, 200, -5000);
  EXPECT_EQ(list->scroll_top(), (ListScrollTop{0, 0}));
}

TEST(Drag, OffsetOnAnItemBoundarySelectsTheNextItem) {
  auto list = laid_list(100, 20, 200);
  // Snapshot whose geometry puts ratio 0.5 at the pointer: grab 0, free 180.
  DragSnapshot snap{std::vector<float>(100, 20.0f), 2000, 200, 0, 0};
  const auto g = thumb_geometry(2000, 200, 0, 200, kMinThumb);
  const float free = 200 - static_cast<float>(g->second);
  // ratio such that the offset is exactly 900 = 45 items.
  snap.drag_to(*list, 0, 200, free * (900.0f / 1800.0f));
  EXPECT_EQ(list->scroll_top(), (ListScrollTop{45, 0}));
}

class StripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    list_state = std::make_shared<ListState>(200, 20);
    view = new ui::ListView(list_state);
    state = std::make_shared<ListScrollbarState>();
    box.reset(list_with_scrollbar(view, state, theme::Hsla{0, 0, 0.5f, 1}));
    box->resize(200, 200);
    box->show();
    strip = box->findChild<ScrollbarStrip*>("list-scrollbar");
    box->grab();
  }

  std::shared_ptr<ListState> list_state;
  ui::ListView* view = nullptr;
  std::shared_ptr<ListScrollbarState> state;
  std::unique_ptr<QWidget> box;
  ScrollbarStrip* strip = nullptr;
};

TEST_F(StripTest, ThumbFollowsScrollingAndDrags) {
  ASSERT_TRUE(strip);
  ASSERT_TRUE(strip->last_thumb());
  EXPECT_DOUBLE_EQ(strip->last_thumb()->y(), 0);
  EXPECT_DOUBLE_EQ(strip->last_thumb()->x(), 2);
  EXPECT_DOUBLE_EQ(strip->last_thumb()->width(), 6);

  // A press on the thumb does not move the list until the pointer moves.
  const QPoint on_thumb(5, static_cast<int>(strip->last_thumb()->center().y()));
  QTest::mousePress(strip, Qt::LeftButton, {}, on_thumb);
  EXPECT_EQ(list_state->scroll_offset(), 0);
  ASSERT_TRUE(state->drag);
  QMouseEvent move(QEvent::MouseMove, QPointF(5, on_thumb.y() + 50), strip->mapToGlobal(QPointF(5, on_thumb.y() + 50)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(strip, &move);
  EXPECT_GT(list_state->scroll_offset(), 0);
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(5, on_thumb.y() + 50));
  EXPECT_FALSE(state->drag);

  // A press on the bare track near the bottom centres the thumb there.
  box->grab();
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(5, 190));
  box->grab();
  ASSERT_TRUE(strip->last_thumb());
  EXPECT_GT(strip->last_thumb()->bottom(), 180);
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(5, 190));
}

TEST_F(StripTest, ResizingDuringADragEndsIt) {
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(5, 100));
  ASSERT_TRUE(state->drag);
  box->resize(200, 150);
  box->grab();
  EXPECT_FALSE(state->drag);
}

TEST_F(StripTest, ShortListShowsNoThumbAndIgnoresPresses) {
  list_state->reset(3);
  box->grab();
  EXPECT_FALSE(strip->last_thumb());
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(5, 10));
  EXPECT_FALSE(state->drag);
  EXPECT_EQ(list_state->scroll_offset(), 0);
}

}  // namespace
}  // namespace orvo::scrollbar
