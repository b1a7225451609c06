// The connection badge: what each preset and letter avatar shows, and sheets
// of all of them in both palettes for a person to look at.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include "icons/icon_renderer.h"
#include "providers/provider_icon.h"
#include "support/qt_app.h"
#include "theme/theme.h"
#include "support/build_tree.h"

namespace orvo::providers {
namespace {

// The name passed in does not reach a preset's badge: its text is fixed by the key. Preset text is
// drawn smaller than the 13 asked for, by 0.8 for two characters (S3 gets 10.4) and by 0.62 for
// the three of COS, while a logo badge reports the full 13.
TEST(ProviderIcon, WhatEachBadgeShows) {
  test::qt_app();
  struct Case {
    const char* key;
    const char* text;  // empty: a logo
    float font_size;
  } cases[] = {
      {"aws", "S3", 13 * 0.8f},  {"qiniu", "七牛", 13 * 0.8f}, {"bitiful", "", 13},   {"idrive", "e2", 13 * 0.8f},
      {"tencent", "COS", 13 * 0.62f}, {"rustfs", "RF", 13 * 0.8f}, {"r2", "", 13},
  };
  for (const auto& c : cases) {
    ProviderIcon icon(avatar(c.key, 1, "name"), 28, 6, 13);
    EXPECT_EQ(icon.shown_text().toStdString(), c.text) << c.key;
    EXPECT_FLOAT_EQ(icon.font_size(), c.font_size) << c.key;
    EXPECT_EQ(icon.size(), QSize(28, 28));
    EXPECT_EQ(icon.objectName(), "provider-icon");
  }
  // Upper-casing ß gives two letters, SS. Unlike a preset's two characters, a letter avatar's text
  // is not scaled down, so the size stays 13.
  ProviderIcon letter(avatar("letter", 42, "ßeta"), 32 - 4, 6, 13);
  EXPECT_EQ(letter.shown_text(), "SS");
  EXPECT_FLOAT_EQ(letter.font_size(), 13);
  EXPECT_EQ(letter.accessibleName(), "SS");
  ProviderIcon aws(avatar("aws", 1, "x"), 28, 6, 13);
  EXPECT_EQ(aws.accessibleName(), "Amazon S3");

  // Every logo a preset names is an embedded picture.
  for (const auto& p : presets()) {
    // A preset without a logo shows text and has no picture to load.
    if (!p.logo) continue;
    ProviderIcon icon(avatar(p.id, 0, "x"), 28, 6, 13);
    EXPECT_TRUE(icon.shown_text().isEmpty()) << p.id;
    EXPECT_FALSE(icons::tinted(icon.logo_path(), 16.8f, Qt::white, 1).isNull()) << p.id;
  }
}

// One sheet per palette: the 21 presets, then a letter avatar for each of
// the twelve colours, "ß" and an empty name.
TEST(ProviderIcon, Sheets) {
  test::qt_app();
  const auto dir = orvo::test::binary_dir() / "ui-screens" / "provider-badges";
  std::filesystem::create_directories(dir);

  std::map<std::uint32_t, std::uint64_t> id_for_color;
  // emplace keeps the first id seen for a colour, so each colour ends up with its smallest id. The
  // cap of 10,000 ends the search if fewer than twelve colours turn up, and the assertion below
  // then reports it.
  for (std::uint64_t id = 0; id_for_color.size() < 12 && id < 10'000; ++id) {
    id_for_color.emplace(avatar("letter", id, "x").color, id);
  }
  ASSERT_EQ(id_for_color.size(), 12u);

  for (const auto& [name, text] : {std::pair{"dark", theme::DARK_PALETTE}, std::pair{"light", theme::LIGHT_PALETTE}}) {
    const theme::Theme t = theme::Theme::from_palette(theme::parse_palette(text));
    QWidget sheet;
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, t.background.to_qcolor());
    pal.setColor(QPalette::WindowText, t.muted_foreground.to_qcolor());
    sheet.setPalette(pal);
    sheet.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&sheet);
    grid->setSpacing(10);
    grid->setContentsMargins(16, 16, 16, 16);
    int n = 0;
    // Cells fill rows of seven in the order they are added, n counting across calls: the ninth
    // cell (n = 8) goes to row 1, column 1. 21 presets, 12 colours and the last two avatars make
    // 35 cells, five full rows.
    auto add = [&](const Avatar& a, const QString& caption) {
      auto* cell = new QWidget(&sheet);
      auto* col = new QVBoxLayout(cell);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(4);
      col->addWidget(provider_icon(a, 28, 6, 13, cell), 0, Qt::AlignHCenter);
      col->addWidget(provider_icon(a, 44, 9, 20, cell), 0, Qt::AlignHCenter);
      auto* label = new QLabel(caption, cell);
      label->setAlignment(Qt::AlignHCenter);
      col->addWidget(label);
      grid->addWidget(cell, n / 7, n % 7);
      ++n;
    };
    for (const auto& p : presets()) add(avatar(p.id, 0, "x"), QString::fromUtf8(p.id.data(), p.id.size()));
    const char* names[] = {"alpha", "Beta", "gamma", "数据", "édition", "ñu", "Ωmega", "zeta", "7 days", "backup",
                           "Ünter", "日志"};
    int k = 0;
    // The names are handed out in the map's colour order. k stays inside the twelve names because
    // the size of the map was asserted before.
    for (const auto& [color, id] : id_for_color) add(avatar("letter", id, names[k++]), QString("id %1").arg(id));
    add(avatar("letter", 5, "ßeta"), "ß");
    add(avatar("letter", 6, ""), "empty");
    // The sheet is not shown, so it has to take its layout's size here, before the picture is
    // grabbed.
    sheet.adjustSize();
    const QImage shot = sheet.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const auto file = dir / (std::string("badges-") + name + ".png");
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));
  }
}

}  // namespace
}  // namespace orvo::providers
