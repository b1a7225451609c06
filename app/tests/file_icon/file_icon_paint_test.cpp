// The icons as a user sees them, checked on rendered pixels: which palette a
// surface gets, what a large icon adds, and one sheet of every kind and size
// per palette saved for a person to look at.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QtTest/QTest>

#include "file_icon/icon.h"
#include "file_icon/kind.h"
#include "file_icon/paint.h"
#include "file_icon/palette.h"
#include "support/qt_app.h"
#include "theme/theme.h"
#include "support/build_tree.h"

namespace orvo::file_icon {
namespace {

constexpr qreal kRatio = 4;  // device pixels per logical pixel in the sampled renders

const std::vector<IconKind> kAllKinds = {IconKind::Folder, IconKind::Image, IconKind::Archive, IconKind::Document,
                                         IconKind::Video,  IconKind::Audio, IconKind::Code,    IconKind::File};

class FileIconPaint : public ::testing::Test {
 protected:
  void SetUp() override { test::qt_app(); }
};

// One icon of `size` logical pixels at (0, 0) on a transparent image.
QImage render(IconKind kind, qreal size, Variant variant, qreal ratio = kRatio) {
  const int side = static_cast<int>(std::ceil(size * 1.2 * ratio));
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paint(p, QRectF(0, 0, size, size), kind, variant);
  return image;
}

// The colour at a point given in fractions of the icon's size.
QColor at(const QImage& image, qreal size, qreal fx, qreal fy) {
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(fx * size * ratio), static_cast<int>(fy * size * ratio));
}

int brightness(const QColor& c) { return c.red() + c.green() + c.blue(); }

int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                   std::abs(a.alpha() - b.alpha())});
}

TEST_F(FileIconPaint, SurfaceLuminanceChoosesThePalette) {
  struct Case {
    const char* name;
    theme::Hsla surface;
    Variant variant;
  };
  const std::vector<Case> cases = {
      {"mid grey, exactly 0.5", {0, 0, 0.5f, 1}, Variant::DarkSurface},
      {"a shade lighter", {0, 0, 0.502f, 1}, Variant::LightSurface},
      {"white", {0, 0, 1, 1}, Variant::LightSurface},
      {"black", {0, 0, 0, 1}, Variant::DarkSurface},
      {"pure green, 0.7152", {1.0f / 3, 1, 0.5f, 1}, Variant::LightSurface},
      {"pure red, 0.2126", {0, 1, 0.5f, 1}, Variant::DarkSurface},
      {"yellow, 0.9278", {1.0f / 6, 1, 0.5f, 1}, Variant::LightSurface},
      {"dark theme", theme::Theme::from_palette(theme::parse_palette(theme::DARK_PALETTE)).background,
       Variant::DarkSurface},
      {"light theme", theme::Theme::from_palette(theme::parse_palette(theme::LIGHT_PALETTE)).background,
       Variant::LightSurface},
  };
  for (const auto& c : cases) {
    // The folder's tab and back share entry 2; read it where nothing covers it.
    auto* widget = icon(IconKind::Folder, 30, c.surface);
    const QImage image = widget->grab().toImage();
    const QColor expected = c.variant == Variant::DarkSurface ? QColor(0x2363d6) : QColor(0x2f7bf0);
    EXPECT_EQ(image.pixelColor(3, 6).rgb(), expected.rgb()) << c.name;
    EXPECT_EQ(widget->variant(), c.variant) << c.name;
    delete widget;
  }
}

TEST_F(FileIconPaint, PagesGainARearSheetAndABadgeAt32) {
  for (IconKind kind : {IconKind::Image, IconKind::Archive, IconKind::Document, IconKind::Video, IconKind::Audio,
                        IconKind::Code, IconKind::File}) {
    for (Variant variant : {Variant::LightSurface, Variant::DarkSurface}) {
      const QImage small = render(kind, 31.9, variant);
      const QImage large = render(kind, 32, variant);
      const std::string what = std::to_string(static_cast<int>(kind)) + "/" + std::to_string(static_cast<int>(variant));
      // Right of the large page only the faint rear sheet shows; the small
      // page reaches further and is opaque there.
      EXPECT_EQ(at(small, 31.9, 0.80, 0.5).alpha(), 255) << what;
      const int rear = at(large, 32, 0.80, 0.5).alpha();
      EXPECT_GT(rear, 60) << what;
      EXPECT_LT(rear, 150) << what;
      // The badge lightens the page beside a point at the same height (the
      // gradient runs top to bottom); the small page is even across.
      const int badge = brightness(at(large, 32, 0.26, 0.68)) - brightness(at(large, 32, 0.60, 0.68));
      const int plain = brightness(at(small, 31.9, 0.26, 0.68)) - brightness(at(small, 31.9, 0.60, 0.68));
      EXPECT_EQ(plain, 0) << what;
      // The glyph is white: some pixel inside the badge is (nearly) pure white.
      auto whitest = [](const QImage& image, qreal size) {
        int best = 0;
        for (qreal fy = 0.60; fy <= 0.76; fy += 0.01)
          for (qreal fx = 0.29; fx <= 0.45; fx += 0.01) {
            const QColor c = at(image, size, fx, fy);
            best = std::max(best, std::min({c.red(), c.green(), c.blue()}));
          }
        return best;
      };
      if (kind == IconKind::File) {
        EXPECT_EQ(badge, 0) << what;
        EXPECT_LT(whitest(large, 32), 240) << what;
      } else {
        EXPECT_GT(badge, 40) << what;
        EXPECT_GE(whitest(large, 32), 245) << what;
      }
      EXPECT_LT(whitest(small, 31.9), 240) << what;
    }
  }
}

TEST_F(FileIconPaint, FoldersGainPapersAndAShadowAt32) {
  for (Variant variant : {Variant::LightSurface, Variant::DarkSurface}) {
    const Palette& colors = palette(variant);
    const QImage small = render(IconKind::Folder, 31.9, variant);
    const QImage large = render(IconKind::Folder, 32, variant);
    // Above the front: the back alone when small, the papers when large
    // (the front's shadow falls on them, a little).
    EXPECT_EQ(at(small, 31.9, 0.5, 0.30).rgba(), colors[kFolderTab].rgba());
    EXPECT_EQ(at(small, 31.9, 0.5, 0.245).rgba(), colors[kFolderTab].rgba());
    EXPECT_LT(distance(at(large, 32, 0.5, 0.30), colors[kFrontPaper]), 8);
    EXPECT_LT(distance(at(large, 32, 0.5, 0.245), colors[kRearPaper]), 4);
    // Below the front (which ends at 0.84): nothing when small, the shadow
    // when large, fading with the distance.
    EXPECT_EQ(at(small, 31.9, 0.5, 0.88).alpha(), 0);
    const int near = at(large, 32, 0.5, 0.86).alpha();
    const int far = at(large, 32, 0.5, 0.92).alpha();
    EXPECT_GT(near, far);
    EXPECT_GT(far, 0);
    EXPECT_LT(near, static_cast<int>(colors[kFolderShadow].alpha()));
    // A 64 px folder at ratio 2 has as many device pixels as this one at 4,
    // yet needs its own shadow image: the shadow stays centred under it.
    const QImage tile = render(IconKind::Folder, 64, variant, 2);
    const int left = at(tile, 64, 0.03, 0.6).alpha();
    EXPECT_GT(left, 0);
    EXPECT_NEAR(left, at(tile, 64, 0.97, 0.6).alpha(), 2);
    EXPECT_NEAR(at(tile, 64, 0.5, 0.92).alpha(), far, 3);
  }
  EXPECT_GE(cached_shadows(), 2u);
}

TEST_F(FileIconPaint, WidgetIsAFixedBoxOfItsSize) {
  const theme::Hsla white{0, 0, 1, 1};
  std::unique_ptr<FileIcon> widget(icon(IconKind::Code, 20.5f, white));
  EXPECT_EQ(widget->objectName(), "file-icon");
  EXPECT_EQ(widget->size(), QSize(21, 21));
  EXPECT_EQ(widget->minimumSize(), widget->maximumSize());
  EXPECT_EQ(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  EXPECT_EQ(widget->kind(), IconKind::Code);
  // Grabbed alone it stands on the window colour; the page is drawn on it.
  const QImage image = widget->grab().toImage();
  const QColor window = widget->palette().color(QPalette::Window);
  EXPECT_EQ(image.pixelColor(1, 1).rgb(), window.rgb());
  const QColor code_bottom = palette(Variant::LightSurface)[static_cast<std::size_t>(page_top(IconKind::Code) + 1)];
  EXPECT_LT(distance(image.pixelColor(10, 18), code_bottom), 10) << "near the bottom of a Code page";
}

// One sheet per palette: every kind in a row, one row per size, on the
// palette's window background. For a person to look at; nothing compared.
TEST_F(FileIconPaint, SheetsForBothPalettes) {
  const std::filesystem::path dir = orvo::test::binary_dir() / "ui-screens" / "file-icons";
  std::filesystem::create_directories(dir);
  const std::vector<qreal> sizes = {16, 31.9, 32, 64};
  for (const auto& [name, text] : {std::pair{"dark", theme::DARK_PALETTE}, std::pair{"light", theme::LIGHT_PALETTE}}) {
    const theme::Hsla background = theme::Theme::from_palette(theme::parse_palette(text)).background;
    const Variant variant = variant_for(background);
    constexpr qreal kCell = 80;
    constexpr qreal kRatioSheet = 2;
    QImage sheet(static_cast<int>(kCell * kAllKinds.size() * kRatioSheet),
                 static_cast<int>(kCell * sizes.size() * kRatioSheet), QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(kRatioSheet);
    sheet.fill(background.to_qcolor());
    QPainter p(&sheet);
    for (std::size_t row = 0; row < sizes.size(); ++row) {
      for (std::size_t col = 0; col < kAllKinds.size(); ++col) {
        const qreal s = sizes[row];
        const QRectF box(col * kCell + (kCell - s) / 2, row * kCell + (kCell - s) / 2, s, s);
        paint(p, box, kAllKinds[col], variant);
      }
    }
    p.end();
    const auto path = dir / (std::string("file-icons-") + name + ".png");
    ASSERT_TRUE(sheet.save(QString::fromStdString(path.string()))) << path;
  }
}

}  // namespace
}  // namespace orvo::file_icon
