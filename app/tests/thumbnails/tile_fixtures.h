#pragma once
// Images for the thumbnail tests, encoded by Qt's own writers, and a reader
// of a JPEG's segment markers.

#include <cstdint>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>

#include "support/qt_app.h"

namespace orvo::test {

inline std::string encoded(const QImage& img, const char* format, int quality = -1) {
  qt_app();
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!img.save(&buf, format, quality)) return {};
  return out.toStdString();
}

inline QImage picture(int w, int h, QColor colour = Qt::darkCyan) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(colour);
  return img;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

inline QImage tile_image(const std::vector<std::uint8_t>& jpeg) {
  qt_app();
  return QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPEG");
}

// The segments of a JPEG up to the start of scan: marker and body.
struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> body;
};
inline std::vector<Segment> segments(const std::vector<std::uint8_t>& j) {
  std::vector<Segment> out;
  std::size_t at = 2;
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const std::uint8_t marker = j[at + 1];
    const std::size_t len = (std::size_t(j[at + 2]) << 8) | j[at + 3];
    if (at + 2 + len > j.size()) break;
    out.push_back({marker, {j.begin() + at + 4, j.begin() + at + 2 + len}});
    if (marker == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

}  // namespace orvo::test
