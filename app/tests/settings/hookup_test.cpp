// The copy button: one plain-text clipboard entry and "已复制".

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include "settings/bindings.h"
#include "settings/view.h"
#include "support/qt_app.h"

namespace orvo::settings {
namespace {

TEST(CopyButton, PutsItsOwnTextOnTheClipboard) {
  orvo::test::qt_app();
  auto view = SettingsView::create(theme::current_theme());
  std::unique_ptr<QWidget> b(copy_button(*view, "copy-x", "a 'b'\n", "X"));
  EXPECT_EQ(b->objectName(), "settings-button-copy-x");
  EXPECT_EQ(b->accessibleName(), "复制");
  EXPECT_EQ(b->accessibleDescription(), "X");
  b->show();
  QTest::mouseClick(b.get(), Qt::LeftButton);
  ASSERT_TRUE(view->status);
  EXPECT_EQ(*view->status->text, "已复制");
  EXPECT_EQ(view->status->kind, 0);
  EXPECT_EQ(QApplication::clipboard()->text(), "a 'b'\n");
  EXPECT_EQ(QApplication::clipboard()->mimeData()->formats(), QStringList{"text/plain"});
}

}  // namespace
}  // namespace orvo::settings
