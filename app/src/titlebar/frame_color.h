#pragma once
// The native frame colour of a window we draw the title bar of. Desktops that
// colour a window's border and caption take one 0x00BBGGRR value per
// attribute; this platform has no such call, so the installed frame does
// nothing unless a test or another platform replaces it.

#include <cstdint>
#include <memory>

#include "theme/color.h"

class QWidget;

namespace orvo::titlebar {

inline constexpr std::uint32_t kBorderColorAttribute = 34;
inline constexpr std::uint32_t kCaptionColorAttribute = 35;

// The colour as 0x00BBGGRR, alpha ignored; channels clamped and rounded.
std::uint32_t colorref(theme::Hsla color);

class WindowFrame {
 public:
  virtual ~WindowFrame() = default;
  // Sets one colour attribute of `window`'s native frame; failures are ignored.
  virtual void set_color_attribute(QWidget* window, std::uint32_t attribute, std::uint32_t colorref) = 0;
};

// The installed frame (UI thread). `nullptr` puts back the one that does nothing.
WindowFrame& window_frame();
void set_window_frame(std::unique_ptr<WindowFrame> frame);

// Border, then caption, of `window` in `color`; nothing without a window.
void set_frame_color(QWidget* window, theme::Hsla color);

}  // namespace orvo::titlebar
