// The browser's icon-button box, search panel and overlay layer on Qt's
// offscreen platform, found by their ids.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "browser/browser.h"
#include "browser/view/text_label.h"
#include "components/icon_widgets.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"

namespace orvo::browser {
namespace {

struct Overlays : test::BucketFixture {
  ui::Handle<Browser> b;
  Overlays() {
    test::qt_app();
    b = Browser::create(direct, shared_text("conn"), "k");
  }
};

TEST_F(Overlays, TextLabelIsAFixedBoxNamedByItsLabelAroundItsIconButton) {
  b->ui_scale = 1.25f;
  QWidget parent;
  int clicks = 0;
  QWidget* box = text_label(*b, "搜索范围", components::Icon::Search, &parent, [&] { ++clicks; });
  QWidget* plain = text_label(*b, "关闭", components::Icon::X, &parent);
  parent.show();
  EXPECT_EQ(box->objectName(), "搜索范围");
  EXPECT_EQ(box->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  auto* button = box->findChild<components::IconButtonWidget*>("icon-button-搜索范围");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->label(), "搜索范围");
  EXPECT_EQ(button->size(), QSize(30, 30));
  EXPECT_EQ(button->glyph()->width(), 18);  // 14 px at 1.25, rounded
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::RightButton);
  EXPECT_EQ(clicks, 1);
  // Without a handler a click does nothing and nothing breaks.
  auto* other = plain->findChild<components::IconButtonWidget*>("icon-button-关闭");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->pressable());
  QTest::mouseClick(other, Qt::LeftButton);
}

}  // namespace
}  // namespace orvo::browser
