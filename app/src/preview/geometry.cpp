#include "preview/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "browser/browser.h"
#include "paths/paths.h"
#include "platform/files.h"

namespace orvo::preview {

namespace {

float clamp_zoom(float z) { return std::min(kMaxZoom, std::max(kMinZoom, z)); }

// Zooms only an image: other bodies are not zoomed and not redrawn.
bool zoom_by(browser::Browser& b, float factor) {
  if (!body_image(b.preview.body)) return false;
  b.preview.zoom = clamp_zoom(b.preview.zoom * factor);
  b.notify();
  return true;
}

}  // namespace

std::string width_text(float width) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, width, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void save_preview_width(const PreviewState& p) {
  if (p.width_file.empty()) return;
  // Failures are ignored: the width in memory stays, and the next write tries again.
  if (!paths::create_config_dir_for(p.width_file)) return;
  (void)platform::replace_file(p.width_file, width_text(p.width));
}

void on_divider_mouse_down(browser::Browser& b, float x, int clicks) {
  PreviewState& p = b.preview;
  if (clicks >= 2) {
    p.width = clamp_width(kDefaultPaneWidth, b.layout.width);
    p.width_drag = false;
    save_preview_width(p);
  } else {
    p.width_drag = true;
    p.drag_origin_x = x;
    p.drag_origin_width = p.width;
  }
  b.notify();
}

void on_divider_mouse_move(browser::Browser& b, float x) {
  PreviewState& p = b.preview;
  if (!p.width_drag) return;
  // The pane is on the right: moving left widens it.
  p.width = clamp_width(p.drag_origin_width + (p.drag_origin_x - x), b.layout.width);
  b.notify();
}

void on_divider_released(browser::Browser& b) {
  PreviewState& p = b.preview;
  if (p.width_drag) {
    p.width_drag = false;
    save_preview_width(p);
  }
  b.notify();
}

bool on_zoom_in(browser::Browser& b) { return zoom_by(b, kZoomInStep); }
bool on_zoom_out(browser::Browser& b) { return zoom_by(b, kZoomOutStep); }

bool on_zoom_fit(browser::Browser& b) {
  b.preview.zoom = 1.0f;
  b.notify();
  return true;
}

bool on_wheel(browser::Browser& b, bool control, float pixels, float lines) {
  if (!control || !body_image(b.preview.body)) return false;
  const float dy = pixels != 0 ? pixels : lines * kWheelLine;
  return zoom_by(b, 1.0f + 0.01f * dy);
}

QSizeF drawn_size(std::pair<float, float> body, float zoom, std::uint32_t w, std::uint32_t h) {
  const auto at_least_one = [](double v) { return std::isnan(v) ? 1.0 : std::max(1.0, v); };
  const double bw = at_least_one(body.first);
  const double bh = at_least_one(body.second);
  const double z = std::min<double>(kMaxZoom, std::max<double>(kMinZoom, zoom));
  if (w == 0 || h == 0) return {bw * z, bh * z};
  double f = bw / w;
  if (std::isnan(f)) f = bh / h;
  f = std::min(f, bh / h);
  const double s = f * z;
  return {at_least_one(w * s), at_least_one(h * s)};
}

}  // namespace orvo::preview
