#pragma once
// The three caption buttons (minimise, maximise or restore, close) of a
// window without a system title bar, at its top right. They are not scaled
// by the zoom: 46 px wide, 10 px glyphs; only their height is the caller's.
// A left press on a button stops there, so nothing behind it sees it; the
// action runs on the release inside the button. Each is a Tab stop named by
// what it does, pressed from the keyboard as the kit's buttons are.

#include <QWidget>

#include "theme/theme.h"

namespace orvo::titlebar {

inline constexpr int kCaptionButtonWidth = 46;
inline constexpr int kCaptionGlyph = 10;

enum class Caption : std::uint8_t { Minimize, Maximize, Close };

class CaptionButton : public QWidget {
  Q_OBJECT
 public:
  CaptionButton(Caption role, QWidget* parent);

  Caption role() const { return role_; }
  // Whether it draws the restore glyph (two squares) in place of one square.
  bool shows_restore() const { return restore_; }
  theme::Hsla hover_background() const;
  // Where the glyph is drawn: 10 px square, centred.
  QRect glyph_rect() const;
  void set_state(const theme::Theme& theme, int height, bool maximized);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void run();

  Caption role_;
  theme::Theme theme_;
  bool restore_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
};

// The row of the three buttons ("caption-min", "caption-max",
// "caption-close"); the caller places it at the top right of its window.
class CaptionButtons : public QWidget {
  Q_OBJECT
 public:
  explicit CaptionButtons(QWidget* parent);
  // Follows the theme, the height and the window's state, read on each render.
  void set_state(const theme::Theme& theme, int height, bool maximized);

 private:
  CaptionButton* buttons_[3];
};

CaptionButtons* caption_buttons(const theme::Theme& theme, int height, bool maximized, QWidget* parent);

// The fill of the close button under the pointer (#C42B1C).
theme::Hsla close_hover();

}  // namespace orvo::titlebar
