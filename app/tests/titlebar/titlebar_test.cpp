// The title bar's helpers: the frame colour's COLORREF, the calls through the
// window frame (a recording fake), and the caption buttons on real widgets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QApplication>
#include <QTest>

#include "support/qt_app.h"
#include "theme/theme.h"
#include "titlebar/caption_buttons.h"
#include "titlebar/frame_color.h"

namespace orvo::titlebar {
namespace {

theme::Theme dark() { return theme::Theme::from_palette(theme::parse_palette(theme::DARK_PALETTE)); }

TEST(FrameColor, ColorrefTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    theme::Hsla c;
    std::uint32_t want;
  } cases[] = {
      {{0.3f, 0.8f, 0.0f, 1}, 0x000000},      // lightness 0: black whatever the hue
      {{0.0f, 1.0f, 1.0f, 1}, 0xFFFFFF},      // lightness 1: white
      {{0.61f, 0.4f, 1.0f, 0.2f}, 0xFFFFFF},  // alpha is ignored
      {{0.0f, 1.0f, 0.5f, 1}, 0x0000FF},      // pure red is 0x00BBGGRR's low byte
      {{1.0f, 1.0f, 0.5f, 1}, 0x0000FF},      // hue 1.0 is hue 0
      {{1.0f / 3, 1.0f, 0.5f, 1}, 0x00FF00},
      {{2.0f / 3, 1.0f, 0.5f, 1}, 0xFF0000},
      {close_hover(), 0x1C2BC4},              // #C42B1C
      {{nan, 0.0f, 0.5f, 1}, 0x800080},       // a NaN hue: sector 0; its NaN green channel is 0
      {{0.5f, 0.5f, 1.5f, 1}, 0xFFFFFF},      // clamped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colorref(c.c), c.want) << c.c.h << " " << c.c.s << " " << c.c.l;
  }
  // The dark theme's background #19171f.
  EXPECT_EQ(colorref(dark().background), 0x1F1719u);
}

struct RecordingFrame : WindowFrame {
  std::vector<std::tuple<QWidget*, std::uint32_t, std::uint32_t>>* calls;
  explicit RecordingFrame(decltype(calls) c) : calls(c) {}
  void set_color_attribute(QWidget* w, std::uint32_t attribute, std::uint32_t value) override {
    calls->emplace_back(w, attribute, value);
  }
};

TEST(FrameColor, SetsBorderThenCaptionOfTheWindow) {
  test::qt_app();
  std::vector<std::tuple<QWidget*, std::uint32_t, std::uint32_t>> calls;
  set_window_frame(std::make_unique<RecordingFrame>(&calls));
  QWidget window;
  set_frame_color(&window, {0, 0, 1, 1});
  set_frame_color(nullptr, {0, 0, 1, 1});
  set_window_frame(nullptr);
  set_frame_color(&window, {0, 0, 1, 1});  // the do-nothing frame again
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::make_tuple(&window, 34u, 0xFFFFFFu));
  EXPECT_EQ(calls[1], std::make_tuple(&window, 35u, 0xFFFFFFu));
}

// Counts the presses that reach it.
struct Behind : QWidget {
  int presses = 0;
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(CaptionButtons, UnscaledWidthAndGlyphsAtAnyZoomAndTheirActions) {
  test::qt_app();
  Behind window;
  window.resize(600, 300);
  const float zoom = 1.25f;
  auto* row = caption_buttons(dark(), static_cast<int>(32 * zoom), false, &window);
  row->move(window.width() - row->width(), 0);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(row->size(), QSize(138, 40));
  const char* ids[] = {"caption-min", "caption-max", "caption-close"};
  for (int i = 0; i < 3; ++i) {
    auto* b = row->findChild<CaptionButton*>(ids[i]);
    ASSERT_TRUE(b) << ids[i];
    EXPECT_EQ(b->size(), QSize(46, 40));
    EXPECT_EQ(b->glyph_rect().size(), QSize(10, 10));
    EXPECT_EQ(b->geometry().x(), 46 * i);
  }
  auto* max = row->findChild<CaptionButton*>("caption-max");
  auto* close = row->findChild<CaptionButton*>("caption-close");
  EXPECT_EQ(close->hover_background(), close_hover());
  EXPECT_EQ(max->hover_background(), dark().subtle_fill);
  EXPECT_FALSE(max->shows_restore());

  // A press stops at the button; a click maximises, then restores.
  QTest::mouseClick(max, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(window.presses, 0);
  EXPECT_TRUE(window.isMaximized());
  row->set_state(dark(), 40, window.isMaximized());
  EXPECT_TRUE(max->shows_restore());
  QTest::mouseClick(max, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(window.isMaximized());
  row->set_state(dark(), 40, window.isMaximized());
  EXPECT_FALSE(max->shows_restore());
  // A right click does nothing but is not passed on either.
  QTest::mouseClick(max, Qt::RightButton, {}, QPoint(20, 20));
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(window.presses, 0);

  QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace orvo::titlebar
