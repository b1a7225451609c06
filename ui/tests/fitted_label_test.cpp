// The fitted label with its hover tooltip, and the width a fitted text asks
// of its layout: the cached grapheme widths summed and rounded up, never
// more than the width the layout has.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QTest>

#include "components/fitted_label.h"
#include "support/qt_app.h"
#include "theme/theme.h"

namespace orvo::components {
namespace {

constexpr const char* kLong = "a-rather-long-object-name-in-the-sidebar-2024.parquet";

// A window holding `label` in a row whose width the test sets.
struct Row {
  QWidget window;
  QWidget* box = new QWidget(&window);
  FittedLabel* label;
  explicit Row(FittedLabel* l) : label(l) {
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    label->setParent(box);
    layout->addWidget(label);
    label->text()->set_font_size(13);
    label->text()->set_color(theme::Hsla{0, 0, 0, 1});
    window.resize(900, 60);
    window.show();
  }
  void set_width(int w) {
    box->setGeometry(10, 10, w, 30);
    box->layout()->activate();
    label->text()->grab();
  }
  // What a rest of the pointer on the label shows: the tooltip's text, or
  // nothing.
  std::optional<QString> hover() {
    QHelpEvent event(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
    QApplication::sendEvent(label, &event);
    std::optional<QString> shown;
    for (auto* t : window.findChildren<Tooltip*>()) {
      if (t->isVisible()) shown = t->text();
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);
    return shown;
  }
};

TEST(FittedLabel, TheTooltipFollowsWhetherTheTextIsShortened) {
  test::qt_app();
  const theme::Theme theme = theme::current_theme();
  Row row(with_tooltip("title", kLong, theme));
  EXPECT_EQ(row.label->objectName(), "title");

  row.set_width(800);
  EXPECT_FALSE(*row.label->truncated());
  EXPECT_EQ(row.hover(), std::nullopt);

  row.set_width(120);
  EXPECT_TRUE(*row.label->truncated());
  EXPECT_NE(row.label->text()->fitted_text(), kLong);
  EXPECT_EQ(row.hover(), QString(kLong));
  // In the theme's tooltip colours.
  const auto made = tooltip_view_for_text(kLong, row.label->truncated(), theme)();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->background(), theme::blend(theme.hover_tint, theme.background));
  EXPECT_EQ(made->text_color(), theme.foreground);
  EXPECT_EQ(made->border_color(), theme.border);
  EXPECT_EQ(made->backdrop(), theme.background);
  delete made;

  row.set_width(800);
  EXPECT_FALSE(*row.label->truncated());
  EXPECT_EQ(row.hover(), std::nullopt);

  Row empty(with_tooltip_for_stat("storage-bucket", 3, "", theme));
  EXPECT_EQ(empty.label->objectName(), "storage-bucket:3");
  empty.set_width(0);
  EXPECT_FALSE(*empty.label->truncated());
  EXPECT_EQ(empty.hover(), std::nullopt);
  empty.set_width(200);
  EXPECT_EQ(empty.hover(), std::nullopt);
}

TEST(FittedLabel, AZeroWidthBoxClipsIt) {
  test::qt_app();
  const theme::Theme theme = theme::current_theme();
  QWidget window;
  window.resize(400, 60);
  auto* zero = new QWidget(&window);
  zero->setGeometry(100, 10, 0, 30);
  auto* layout = new QHBoxLayout(zero);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* label = with_tooltip("name", kLong, theme, zero);
  label->text()->set_font_size(13);
  label->text()->set_color(theme::Hsla{0, 0, 0, 1});
  layout->addWidget(label);
  window.setStyleSheet("background: white");
  window.show();
  layout->activate();
  EXPECT_EQ(label->minimumSizeHint().width(), 0);
  EXPECT_LE(label->width(), 0);
  EXPECT_LE(label->text()->width(), 0);
  // Not a dark pixel anywhere: nothing of the text reached the window.
  const QImage image = window.grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_GT(qGray(image.pixel(x, y)), 200) << x << "," << y;
    }
  }
}

// Step 7 of the measure: the sum of the cached widths rounded up; a layout
// narrower than that gives the label what it has.
TEST(FittedLabel, MeasuredWidths) {
  test::qt_app();
  const QFont font(test::fixed_test_font());
  text_fit::FittedText empty("");
  empty.setFont(font);
  empty.set_font_size(13);
  EXPECT_EQ(empty.sizeHint().width(), 0);

  // A text whose glyphs sum to between 1 and 2 px.
  std::optional<std::pair<float, float>> small;
  for (float size = 1.0f; size < 12.0f && !small; size += 0.1f) {
    const auto widths = text_fit::cached_grapheme_widths(".", font, size);
    const float sum = std::accumulate(widths->begin(), widths->end(), 0.0f);
    if (sum > 1.05f && sum < 1.95f) small = std::pair(size, sum);
  }
  ASSERT_TRUE(small) << "no size of the test font gives a glyph between 1 and 2 px";
  text_fit::FittedText dot(".");
  dot.setFont(font);
  dot.set_font_size(small->first);
  EXPECT_EQ(dot.sizeHint().width(), 2) << small->second;

  // More text than a row 50 px wide holds: the row gives it 50.
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* wide = new text_fit::FittedText(kLong, nullptr, &row);
  wide->setFont(font);
  wide->set_font_size(13);
  layout->addWidget(wide);
  const auto widths = text_fit::cached_grapheme_widths(kLong, font, 13);
  const float sum = std::accumulate(widths->begin(), widths->end(), 0.0f);
  ASSERT_GT(sum, 50);
  EXPECT_EQ(wide->sizeHint().width(), static_cast<int>(std::ceil(sum)));
  row.resize(50, 20);
  row.show();
  layout->activate();
  EXPECT_EQ(wide->width(), 50);
}

}  // namespace
}  // namespace orvo::components
