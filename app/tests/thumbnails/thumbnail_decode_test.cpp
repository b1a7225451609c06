// Tiles made from real image files: the fitted size, transparency over
// white, the pixel limit read from the header, the format told by the
// content, and the JPEG the tile is written as.

#include <gtest/gtest.h>

#include <array>
#include <set>

#include <QPainter>

#include "thumbnails/decode.h"
#include "tile_fixtures.h"

namespace orvo::thumbnails {
namespace {

using test::bytes_of;
using test::encoded;
using test::picture;

TEST(ThumbnailDecode, FitsTheBoxKeepingTheAspect) {
  struct Case {
    int w, h, tw, th;
    const char* format;
  };
  // The longer side becomes 256, also for smaller pictures, and the other is rounded: 1000 x 10
  // gives 2.56 and so 3, 3000 x 2000 gives 170.67 and so 171. For 1 x 5000 the width would be
  // 0.05, and it is held at 1.
  const Case cases[] = {
      {100, 50, 256, 128, "PNG"},  {1000, 10, 256, 3, "PNG"},  {50, 100, 128, 256, "BMP"},
      {3000, 2000, 256, 171, "JPEG"}, {1, 5000, 1, 256, "PNG"},
      {640, 480, 256, 192, "WEBP"}, {300, 200, 256, 171, "TIFF"},
  };
  for (const auto& c : cases) {
    const auto tile = decode_tile(bytes_of(encoded(picture(c.w, c.h), c.format)));
    ASSERT_TRUE(tile) << c.w << "x" << c.h << " " << c.format;
    // The size is read from the finished JPEG by decoding it again, so the tile is checked as it
    // would be stored.
    const QImage img = test::tile_image(*tile);
    EXPECT_EQ(img.size(), QSize(c.tw, c.th)) << c.w << "x" << c.h << " " << c.format;
  }
}

TEST(ThumbnailDecode, TransparencyBecomesWhiteAndOpaqueColoursStay) {
  QImage img(200, 200, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    // The braces end the painter before the image is encoded; a QImage should not be read while a
    // painter is still active on it.
    QPainter p(&img);
    p.fillRect(50, 50, 100, 100, QColor(0, 0, 200));
  }
  const auto tile = decode_tile(bytes_of(encoded(img, "PNG")));
  ASSERT_TRUE(tile);
  const QImage t = test::tile_image(*tile);
  // Scaled by 1.28, the blue square covers about 64 to 192 on both axes, so these points lie well
  // outside it and the centre well inside.
  for (QPoint corner : {QPoint(2, 2), QPoint(253, 2), QPoint(2, 253), QPoint(253, 253)}) {
    const QColor c = t.pixelColor(corner);
    // JPEG is lossy, so white is taken from 250 up, and the blue of 200 below from 190 up.
    EXPECT_GE(std::min({c.red(), c.green(), c.blue()}), 250) << corner.x() << "," << corner.y();
  }
  const QColor mid = t.pixelColor(128, 128);
  EXPECT_LE(mid.red(), 10);
  EXPECT_GE(mid.blue(), 190);
}

TEST(ThumbnailDecode, PixelLimitIsReadFromTheHeader) {
  // Grey PNGs compress to almost nothing, so the 20-megapixel files stay small.
  QImage at_limit(5000, 4000, QImage::Format_Grayscale8);
  at_limit.fill(128);
  // One row more: 5000 x 4000 is exactly 20,000,000 pixels and still allowed, 5000 x 4001 is
  // 20,005,000 and refused.
  QImage over(5000, 4001, QImage::Format_Grayscale8);
  over.fill(128);
  const auto made = decode_tile(bytes_of(encoded(at_limit, "PNG")));
  ASSERT_TRUE(made);
  // 4000 * 256 / 5000 is 204.8, rounded to 205.
  EXPECT_EQ(test::tile_image(*made).size(), QSize(256, 205));
  EXPECT_FALSE(decode_tile(bytes_of(encoded(over, "PNG"))));
}

TEST(ThumbnailDecode, FormatComesFromTheContent) {
  // The name plays no part here: a PNG is a PNG whatever it is called.
  EXPECT_TRUE(decode_tile(bytes_of(encoded(picture(40, 30), "PNG"))));
  EXPECT_FALSE(decode_tile(bytes_of("just some text, not an image\n")));
  EXPECT_FALSE(decode_tile({}));
  // Qt writes no GIF: a 1 x 1 one by hand.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 35);
  const auto tile = decode_tile(bytes_of(gif));
  ASSERT_TRUE(tile);
  EXPECT_EQ(test::tile_image(*tile).size(), QSize(256, 256));
  std::string cut = encoded(picture(400, 300), "PNG");
  // The start of the file still says PNG, but the pixel data breaks off. Such a picture must give
  // no tile rather than a partly drawn one.
  cut.resize(cut.size() / 3);
  EXPECT_FALSE(decode_tile(bytes_of(cut)));
}

// The standard tables of Annex K in natural order.
constexpr std::array<int, 64> kLuma{16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChroma{17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                      24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry k is the row-by-row index of the k-th value as a JPEG file stores it: kZigzag[2] is 8, the
// first value of the second row.
constexpr std::array<int, 64> kZigzag{0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(ThumbnailDecode, TileIsBaseline444AtQuality75WithoutMetadata) {
  // A source carrying its own metadata and subsampled chroma.
  QImage src = picture(600, 400, QColor(200, 40, 90));
  // Qt writes this text into the source file, so there is metadata that the tile could wrongly
  // carry over. The source is also encoded at quality 95, so tables for 75 can only come from a
  // fresh encoding.
  src.setText("Description", "from a camera");
  const auto tile = decode_tile(bytes_of(encoded(src, "JPEG", 95)));
  ASSERT_TRUE(tile);
  ASSERT_GE(tile->size(), 2u);
  EXPECT_EQ((*tile)[0], 0xFF);
  EXPECT_EQ((*tile)[1], 0xD8);

  std::set<int> markers;
  std::vector<std::vector<std::uint8_t>> tables;
  for (const auto& s : test::segments(*tile)) {
    markers.insert(s.marker);
    if (s.marker == 0xC0) {
      // A baseline frame header has six fixed bytes (precision, two each for height and width, the
      // component count) and three per component, 15 here.
      ASSERT_EQ(s.body.size(), 6u + 3 * 3);
      EXPECT_EQ(s.body[0], 8);  // precision
      EXPECT_EQ(s.body[5], 3);  // components
      // The second byte of each component holds its sampling factors, at offsets 7, 10 and 13.
      // 0x11 for all three means chroma at full resolution; halved chroma would show as 0x22 on
      // the first.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(s.body[6 + 3 * c + 1], 0x11) << "component " << c;
    }
    if (s.marker == 0xDB) {
      // One segment may hold several tables back to back, so it is read in steps of 65 bytes: one
      // for precision and id, 64 for the values.
      for (std::size_t at = 0; at + 65 <= s.body.size(); at += 65) tables.emplace_back(s.body.begin() + at, s.body.begin() + at + 65);
    }
  }
  EXPECT_TRUE(markers.count(0xC0));
  EXPECT_FALSE(markers.count(0xC2));  // progressive
  EXPECT_FALSE(markers.count(0xE1));  // APP1: EXIF
  EXPECT_FALSE(markers.count(0xE2));  // APP2: ICC
  ASSERT_EQ(tables.size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    const auto& base = t == 0 ? kLuma : kChroma;
    EXPECT_EQ(tables[t][0], t);  // 8-bit values, table id
    for (int k = 0; k < 64; ++k) {
      // For quality 75 the usual libjpeg scale is 200 - 2 * 75 = 50 percent, rounded by the added
      // 50: 16 becomes 850 / 100 = 8, and 99 becomes 50. No value may fall below 1 or pass 255.
      const int want = std::clamp((base[kZigzag[k]] * 50 + 50) / 100, 1, 255);
      EXPECT_EQ(tables[t][1 + k], want) << "table " << t << " position " << k;
    }
  }
}

}  // namespace
}  // namespace orvo::thumbnails
