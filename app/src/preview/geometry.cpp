/*
 * Keeps the pane's width and the image's zoom within their limits and works out the size an image
 * is drawn at. A press on the divider records the pointer and the width, moves derive the new
 * width from that origin, and the release writes it to the file. The handlers change the preview
 * state and then ask for a redraw.
 */
#include "preview/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "browser/browser.h"
#include "paths/paths.h"
#include "platform/files.h"

namespace orvo::preview {

Pane::Pane(browser::Browser& browser)
    : preview(browser.preview), layout(browser.layout), theme(browser.theme), host(browser) {}

PaneLook::PaneLook(const browser::Browser& browser)
    : preview(browser.preview), layout(browser.layout), theme(browser.theme) {}

namespace {

float clamp_zoom(float z) { return std::min(kMaxZoom, std::max(kMinZoom, z)); }

// Zooms only an image: other bodies are not zoomed and not redrawn.
bool zoom_by(Pane pane, float factor) {
  if (!body_image(pane.preview.body)) return false;
  pane.preview.zoom = clamp_zoom(pane.preview.zoom * factor);
  pane.host.redraw();
  return true;
}

}  // namespace

std::string width_text(float width) {
  // 64 characters hold any finite float in fixed notation (the largest has 39 digits), so the
  // error code is not checked.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, width, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

void save_preview_width(const PreviewState& p) {
  // An empty path means there is no file to keep the width in.
  if (p.width_file.empty()) return;
  // Failures are ignored: the width in memory stays, and the next write tries again.
  if (!paths::create_config_dir_for(p.width_file)) return;
  (void)platform::replace_file(p.width_file, width_text(p.width));
}

void on_divider_mouse_down(Pane pane, float x, int clicks) {
  PreviewState& p = pane.preview;
  if (clicks >= 2) {
    p.width = clamp_width(kDefaultPaneWidth, pane.layout.width);
    // Ending the drag here keeps later moves from changing the reset width and the release from
    // saving a second time.
    p.width_drag = false;
    save_preview_width(p);
  } else {
    p.width_drag = true;
    p.drag_origin_x = x;
    p.drag_origin_width = p.width;
  }
  pane.host.redraw();
}

// The width is measured from the press, not from the previous move, so hitting a limit leaves no
// offset behind. In a wide enough browser, a drag begun at x 900 with width 360 gives 460 at x
// 800, and 360 again back at 900.
void on_divider_mouse_move(Pane pane, float x) {
  PreviewState& p = pane.preview;
  if (!p.width_drag) return;
  // The pane is on the right: moving left widens it.
  p.width = clamp_width(p.drag_origin_width + (p.drag_origin_x - x), pane.layout.width);
  pane.host.redraw();
}

void on_divider_released(Pane pane) {
  PreviewState& p = pane.preview;
  if (p.width_drag) {
    p.width_drag = false;
    save_preview_width(p);
  }
  pane.host.redraw();
}

bool on_zoom_in(Pane pane) { return zoom_by(pane, kZoomInStep); }
bool on_zoom_out(Pane pane) { return zoom_by(pane, kZoomOutStep); }

bool on_zoom_fit(Pane pane) {
  pane.preview.zoom = 1.0f;
  pane.host.redraw();
  return true;
}

bool on_wheel(Pane pane, bool control, float pixels, float lines) {
  if (!control || !body_image(pane.preview.body)) return false;
  const float dy = pixels != 0 ? pixels : lines * kWheelLine;
  // One line up counts as 16 px and gives a factor of 1.16; one line down gives 0.84. At -100 px
  // or below the factor is zero or negative, and the clamp in zoom_by turns the result into the
  // minimum zoom.
  return zoom_by(pane, 1.0f + 0.01f * dy);
}

QSizeF drawn_size(std::pair<float, float> body, float zoom, std::uint32_t w, std::uint32_t h) {
  const auto at_least_one = [](double v) { return std::isnan(v) ? 1.0 : std::max(1.0, v); };
  const double bw = at_least_one(body.first);
  const double bh = at_least_one(body.second);
  // With this argument order a NaN zoom becomes the minimum, because std::max returns its first
  // argument when the comparison is false.
  const double z = std::min<double>(kMaxZoom, std::max<double>(kMinZoom, zoom));
  // An image without a size takes the zoomed body's size, which also keeps zero out of the
  // divisions below.
  if (w == 0 || h == 0) return {bw * z, bh * z};
  // The smaller ratio fits the whole image: 800 × 400 in a body of 400 × 300 gives min(0.5, 0.75)
  // = 0.5, so zoom 2 draws it at 800 × 400.
  double f = bw / w;
  if (std::isnan(f)) f = bh / h;
  f = std::min(f, bh / h);
  const double s = f * z;
  // Thin images can fall below a pixel: 1000 × 2 in a 100 × 100 body at zoom 1 has height 0.2,
  // raised to 1.
  return {at_least_one(w * s), at_least_one(h * s)};
}

}  // namespace orvo::preview
