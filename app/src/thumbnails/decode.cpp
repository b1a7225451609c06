#include "thumbnails/decode.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <turbojpeg.h>

#include "jobs/image_limit.h"

namespace orvo::thumbnails {

namespace {

QByteArray view_of(const std::vector<std::uint8_t>& bytes) {
  return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// A reader over `bytes` (not copied) that tells the format from the
// content, under the program's allocation limit.
struct ContentReader {
  QBuffer buffer;
  QImageReader reader;
  explicit ContentReader(const std::vector<std::uint8_t>& bytes) {
    jobs::set_image_allocation_limit();
    buffer.setData(view_of(bytes));
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setDecideFormatFromContent(true);
  }
  // From the header alone.
  std::optional<QSize> header() {
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    return size;
  }
};

// Premultiplied RGBA as floats, so averaging never darkens edges of
// transparent areas.
struct Plane {
  int w = 0, h = 0;
  std::vector<float> px;  // 4 per pixel
  float* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

// One axis: each output sample averages the source span its cell covers
// (partly covered samples by their share); enlarging blends the two
// nearest samples by distance.
struct Tap {
  int first;
  std::vector<float> weights;
};

std::vector<Tap> taps(int from, int to) {
  std::vector<Tap> out(to);
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    if (scale >= 1.0) {
      const double a = i * scale, b = (i + 1) * scale;
      const int first = static_cast<int>(std::floor(a));
      const int last = std::min(from - 1, static_cast<int>(std::ceil(b)) - 1);
      out[i].first = first;
      for (int s = first; s <= last; ++s) {
        const double cover = std::min<double>(b, s + 1) - std::max<double>(a, s);
        out[i].weights.push_back(static_cast<float>(cover / scale));
      }
    } else {
      const double c = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(from - 1));
      const int s0 = static_cast<int>(std::floor(c));
      const int s1 = std::min(from - 1, s0 + 1);
      const float t = static_cast<float>(c - s0);
      out[i].first = s0;
      out[i].weights = {1.0f - t};
      if (s1 != s0) out[i].weights.push_back(t);
    }
  }
  return out;
}

// The source is read straight from its 8-bit lines, so a 20-megapixel
// picture costs no float copy of its own, only a band tile-wide.
Plane resample(const QImage& src, int w, int h) {
  const auto tx = taps(src.width(), w), ty = taps(src.height(), h);
  Plane mid{w, src.height(), std::vector<float>(static_cast<std::size_t>(w) * src.height() * 4)};
  for (int y = 0; y < src.height(); ++y) {
    const uchar* line = src.constScanLine(y);
    for (int x = 0; x < w; ++x) {
      float* o = mid.at(x, y);
      for (std::size_t k = 0; k < tx[x].weights.size(); ++k) {
        const uchar* s = line + static_cast<std::size_t>(tx[x].first + static_cast<int>(k)) * 4;
        for (int c = 0; c < 4; ++c) o[c] += static_cast<float>(s[c]) * tx[x].weights[k];
      }
    }
  }
  Plane out{w, h, std::vector<float>(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (std::size_t k = 0; k < ty[y].weights.size(); ++k) {
      const float wt = ty[y].weights[k];
      const int sy = ty[y].first + static_cast<int>(k);
      for (int x = 0; x < w; ++x) {
        float* o = out.at(x, y);
        const float* s = mid.at(x, sy);
        for (int c = 0; c < 4; ++c) o[c] += s[c] * wt;
      }
    }
  }
  return out;
}

// Source-over onto opaque white: colour + 255 x (1 - alpha), the colour
// being premultiplied already.
std::vector<unsigned char> over_white(Plane& p) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(p.w) * p.h * 3);
  for (std::size_t i = 0, n = static_cast<std::size_t>(p.w) * p.h; i < n; ++i) {
    const float* s = &p.px[i * 4];
    const float a = std::clamp(s[3], 0.0f, 255.0f) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float v = s[c] + 255.0f * (1.0f - a);
      rgb[i * 3 + c] = static_cast<unsigned char>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
  }
  return rgb;
}

std::optional<std::vector<std::uint8_t>> encode(const std::vector<unsigned char>& rgb, int w, int h) {
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Baseline (not progressive), 4:4:4; turbojpeg writes JFIF and nothing
  // of the source's metadata.
  const int rc = tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_444, kTileQuality, 0);
  std::optional<std::vector<std::uint8_t>> tile;
  if (rc == 0 && out) tile = std::vector<std::uint8_t>(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return tile;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_header_size(const std::vector<std::uint8_t>& bytes) {
  ContentReader in(bytes);
  const auto size = in.header();
  if (!size) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(size->width()), static_cast<std::uint32_t>(size->height())};
}

std::pair<int, int> fitted_size(std::uint32_t w, std::uint32_t h) {
  const double ratio = std::min(static_cast<double>(kTileBox) / w, static_cast<double>(kTileBox) / h);
  const int fw = std::max(1, static_cast<int>(std::lround(w * ratio)));
  const int fh = std::max(1, static_cast<int>(std::lround(h * ratio)));
  return {std::min(fw, kTileBox), std::min(fh, kTileBox)};
}

std::optional<std::vector<std::uint8_t>> decode_tile(const std::vector<std::uint8_t>& bytes) {
  ContentReader in(bytes);
  QImageReader& reader = in.reader;
  const auto size = in.header();
  if (!size) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(size->width()), h = static_cast<std::uint64_t>(size->height());
  if (w * h > kMaxPixels) return std::nullopt;
  const auto [tw, th] = fitted_size(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  // A large JPEG is decoded at 1/2, 1/4 or 1/8 in the DCT, still at least
  // twice the tile on each side, so the box filter has the same to average
  // and a 12-megapixel photo costs a fraction of its full decode.
  if (reader.format() == "jpeg") {
    int k = 8;
    while (k > 1 && (static_cast<int>(w) / k < 2 * tw || static_cast<int>(h) / k < 2 * th)) k /= 2;
    if (k > 1) reader.setScaledSize(QSize((static_cast<int>(w) + k - 1) / k, (static_cast<int>(h) + k - 1) / k));
  }
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  Plane fitted = resample(image.convertToFormat(QImage::Format_RGBA8888_Premultiplied), tw, th);
  return encode(over_white(fitted), tw, th);
}

}  // namespace orvo::thumbnails
