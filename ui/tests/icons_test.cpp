/*
 * Checks the icon and theme assets held in memory, the lookups from icon codes and symbol names to
 * pictures, and the tinting that turns a picture into a pixmap. The asset tests come first and
 * compare whole listings, so adding or removing an asset means changing the expected names and
 * totals here. The icon tests build on that table: a code or symbol name becomes an icon, the icon
 * becomes a path, and the path must load. Only the tinting test starts the Qt application, because
 * it is the one that creates pixmaps.
 */
#include <QImage>
#include <QSvgRenderer>
#include <gtest/gtest.h>

#include "icons/assets.h"
#include "icons/icon.h"
#include "icons/icon_renderer.h"
#include "support/qt_app.h"
#include "theme/theme.h"

namespace orvo {
namespace {

using components::Icon;
using components::symbol_icon;

// Listed in the byte order of the full paths, not of the bare names. With ".svg" appended,
// "arrow-up-down.svg" sorts before "arrow-up.svg" because '-' is a smaller byte than '.'. A new
// name has to go where its full path would sort.
const char* const kIconNames[] = {
    "app-window", "archive", "arrow-left-right", "arrow-up-down", "arrow-up", "bell-dot", "bell", "book-text",
    "broadcast-off", "broadcast", "bug", "check", "chevron-down", "chevron-left", "chevron-right",
    "chevron-up", "chevrons-up-down", "circle-alert", "circle-arrow-down", "circle-arrow-up", "circle-check",
    "circle-dashed", "circle-dollar-sign", "circle-user", "circle-x", "circle", "clock", "code", "columns-2",
    "copy", "cpu", "database", "ellipsis", "external-link", "eye", "file-text", "file", "film", "folder",
    "gauge", "git-branch", "git-merge", "git-pull-request", "globe", "grid-2x2", "hard-drive", "history",
    "house", "image", "info", "keyboard", "layout-dashboard", "layout-panel-left", "layout-split-2x2",
    "lightbulb", "list-checks", "list-filter", "log-out", "maximize", "mic", "music", "network", "octagon-x",
    "palette", "panel-bottom", "panel-left", "panel-right", "pause", "pencil", "pin-off", "pin", "play",
    "plus", "progress-indeterminate", "provider-antigravity", "provider-claude", "provider-codex",
    "provider-copilot", "provider-cursor", "provider-factory", "provider-grok", "provider-kiro",
    "provider-omp", "provider-opencode", "provider-pi", "provider-xal", "puzzle", "radio-tower", "restore",
    "rotate-cw", "rows-2", "search", "settings", "sliders-horizontal", "sparkles",
    "square-arrow-out-up-right", "square-play", "square", "terminal-stack", "terminal", "text-quote", "timer",
    "trash", "triangle-alert", "window-close", "window-maximize", "window-minimize", "window-restore", "x",
};

TEST(Assets, TableHoldsTheIconsAndThemesInByteOrder) {
  const auto icons = assets::list("icons/");
  // Must stop the test on a mismatch: the loop below uses the same index into kIconNames, which
  // has 109 entries, and a longer listing would read past its end.
  ASSERT_EQ(icons.size(), 109u);
  for (std::size_t i = 0; i < icons.size(); ++i)
    EXPECT_EQ(icons[i], std::string("icons/") + kIconNames[i] + ".svg");
  EXPECT_EQ(assets::list("").size(), 111u);
  EXPECT_EQ(assets::list("themes/"), (std::vector<std::string_view>{"themes/Vemo", "themes/Vemo Light"}));
  // The argument is a plain text prefix, not a folder, so "themes/Vemo" matches both itself and
  // "themes/Vemo Light".
  EXPECT_EQ(assets::list("themes/Vemo").size(), 2u);
  EXPECT_TRUE(assets::list("providers/").empty());
  EXPECT_TRUE(assets::list("icons/app-window.svg-and-more").empty());
  const auto table = assets::table();
  // Strictly less, so this rules out duplicate paths as well as wrong order.
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
}

TEST(Assets, EveryPictureIsASquareSvgThatRenders) {
  // A failed ASSERT inside the lambda returns from the lambda alone, so the remaining pictures are
  // still checked.
  auto check = [](const assets::Asset& a) {
    ASSERT_FALSE(a.bytes.empty()) << a.path;
    // fromRawData wraps the bytes without copying them, so the asset's storage has to outlive this
    // array.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(a.bytes.data()),
                                                     static_cast<qsizetype>(a.bytes.size()));
    QSvgRenderer r(bytes);
    ASSERT_TRUE(r.isValid()) << a.path;
    EXPECT_EQ(r.viewBox().width(), r.viewBox().height()) << a.path;
  };
  for (const auto& a : assets::table())
    if (a.path.starts_with("icons/")) check(a);
  ASSERT_EQ(assets::providers().size(), 15u);
  for (const auto& a : assets::providers()) check(a);
}

TEST(Assets, LoadResolvesExactPathsOnly) {
  EXPECT_EQ(assets::as_text(*assets::load("themes/Vemo")), theme::DARK_PALETTE);
  EXPECT_EQ(assets::as_text(*assets::load("themes/Vemo Light")), theme::LIGHT_PALETTE);
  // The bytes are the constant's own, not a copy.
  EXPECT_EQ(reinterpret_cast<const char*>(assets::load("themes/Vemo")->data()), theme::DARK_PALETTE.data());
  EXPECT_TRUE(assets::load("icons/folder.svg"));
  EXPECT_TRUE(assets::load("providers/minio.svg"));
  // Lookup is case-sensitive, and the extension is part of the path.
  EXPECT_FALSE(assets::load("icons/Folder.svg"));
  EXPECT_FALSE(assets::load("icons/folder"));
  EXPECT_FALSE(assets::load("providers/aws.svg"));
  const auto all = assets::list_all("providers/");
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front(), "providers/akamai.svg");
  // The 111 entries of the main listing plus the 15 provider pictures.
  EXPECT_EQ(assets::list_all("").size(), 126u);
}

TEST(Icons, CodesAndPaths) {
  // Pins the numeric code: inserting an icon ahead of this one in the enum would shift it.
  EXPECT_EQ(static_cast<int>(Icon::FileText), 88);
  // Two icons may share one picture, so a path does not identify a single icon.
  EXPECT_EQ(components::icon_path(Icon::Refresh), "icons/rotate-cw.svg");
  EXPECT_EQ(components::icon_path(Icon::RotateCw), "icons/rotate-cw.svg");
  EXPECT_EQ(components::icon_path(Icon::Broadcast), "icons/broadcast.svg");
  // Every icon's picture is in the table.
  for (int i = 0; i < components::kIconCount; ++i) {
    // Kept in a named variable because the string_view passed to load points into its buffer.
    const QByteArray p = components::icon_path(static_cast<Icon>(i)).toUtf8();
    EXPECT_TRUE(assets::load(std::string_view(p.constData(), static_cast<std::size_t>(p.size())))) << p.constData();
  }
}

TEST(Icons, SymbolNames) {
  struct Case {
    const char* name;
    std::optional<Icon> icon;
  };
  // One trailing ".fill" makes no difference, so both checkmark spellings give the same icon. A
  // doubled suffix, or the suffix with no name before it, gives no icon.
  const Case cases[] = {
      {"checkmark.circle.fill", Icon::CircleCheck},
      {"checkmark.circle", Icon::CircleCheck},
      {"xmark.octagon.fill", Icon::OctagonX},
      {"exclamationmark.triangle.fill", Icon::TriangleAlert},
      {"rectangle.bottomhalf.inset.filled", Icon::PanelBottom},
      {"rectangle.bottomhalf.inset.filled.fill", Icon::PanelBottom},
      {"arrow.clockwise", Icon::RotateCw},
      {"arrow.left.arrow.right", Icon::ArrowLeftRight},
      {"externaldrive", Icon::HardDrive},
      {"photo", Icon::Image},
      {".fill", std::nullopt},
      {"Folder", std::nullopt},
      {"folder.fill.fill", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(symbol_icon(c.name), c.icon) << c.name;
}

TEST(Icons, TintedAndCachedPerSizeColourAndRatio) {
  test::qt_app();
  const QColor red(220, 30, 40);
  const QPixmap a = icons::tinted("icons/folder.svg", 16, red, 2.0);
  ASSERT_FALSE(a.isNull());
  // 16 logical pixels at ratio 2.0 make 32 device pixels.
  EXPECT_EQ(a.width(), 32);
  EXPECT_DOUBLE_EQ(a.devicePixelRatio(), 2.0);
  const QImage img = a.toImage();
  int painted = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // Only fully opaque pixels are compared. Antialiased edge pixels are partly transparent, and
      // their colour can be rounded when it is stored premultiplied.
      if (c.alpha() == 255) {
        ++painted;
        EXPECT_EQ(c.rgb(), red.rgb());
      }
    }
  // Without this, a blank pixmap would pass, since the loop would have compared nothing.
  EXPECT_GT(painted, 20);
  // Equal cache keys mean that both pixmaps share the same data, so the second call did not draw
  // again. Changing the colour or the ratio must give another key.
  EXPECT_EQ(icons::tinted("icons/folder.svg", 16, red, 2.0).cacheKey(), a.cacheKey());
  EXPECT_NE(icons::tinted("icons/folder.svg", 16, Qt::blue, 2.0).cacheKey(), a.cacheKey());
  EXPECT_NE(icons::tinted("icons/folder.svg", 16, red, 1.0).cacheKey(), a.cacheKey());
  EXPECT_TRUE(icons::tinted("icons/none.svg", 16, red, 1.0).isNull());
  // Each i gives a different colour, for example 300 gives red 44 and green 1, so no request
  // repeats an earlier one and the cache is pushed towards its limit.
  for (int i = 0; i < 600; ++i) icons::tinted("icons/x.svg", 8, QColor(i % 256, i / 256, 0), 1.0);
  EXPECT_LE(icons::cached_pixmaps(), icons::kPixmapCacheLimit);
}

}  // namespace
}  // namespace orvo
