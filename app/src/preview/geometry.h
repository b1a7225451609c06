#pragma once
// The pane's geometry: its width between 280 px and 0.7 of the browser
// (fixed pixels, the UI scale does not apply), the divider that drags it
// and the "preview-width" file that keeps it, and an image's zoom and the
// size it is drawn at. UI thread only.

#include <QSizeF>
#include <string>
#include <utility>

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/state.h"

namespace orvo::preview {

inline constexpr float kMinZoom = 0.1f;
inline constexpr float kMaxZoom = 8.0f;
inline constexpr float kZoomInStep = 1.1f;
inline constexpr float kZoomOutStep = 0.9090909f;  // the float nearest 1 / 1.1, not a division
inline constexpr float kWheelLine = 16;            // px a wheel line counts
inline constexpr float kChecker = 12;              // the checkerboard's squares, fixed px

// The shortest decimal that reads back as the same float, no exponent, no
// point for whole numbers: 360 → "360", 412.5 → "412.5".
std::string width_text(float width);
// Writes the width into its file; every failure is ignored.
void save_preview_width(const PreviewState& preview);

// The divider: a press (`clicks` ≥ 2 resets to min(M, 360) and saves), the
// pointer moving over the browser while dragging, the release (saves when
// a drag ended). x is the pointer's in window pixels.
void on_divider_mouse_down(Pane pane, float x, int clicks);
void on_divider_mouse_move(Pane pane, float x);
void on_divider_released(Pane pane);

// The zoom actions; each returns whether it changed anything (and redrew).
bool on_zoom_in(Pane pane);
bool on_zoom_out(Pane pane);
bool on_zoom_fit(Pane pane);
// Ctrl + wheel over an image: `pixels` when the wheel reports them, else
// `lines` × 16. True when it zoomed (the event then stops there).
bool on_wheel(Pane pane, bool control, float pixels, float lines);

// The size an image of w × h is drawn at in a body of `body` at `zoom`.
QSizeF drawn_size(std::pair<float, float> body, float zoom, std::uint32_t w, std::uint32_t h);

}  // namespace orvo::preview
