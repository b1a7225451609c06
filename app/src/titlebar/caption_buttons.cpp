/*
 * Draws the window's minimize, maximize and close buttons and carries out their actions.
 * CaptionButtons creates the three, places them side by side and hands each new theme, height and
 * maximized state down to them. A click, an activation key and an assistive tool all end in run(),
 * which acts on the top-level window. Hover, focus and state changes only request a repaint;
 * paintEvent then draws from the stored fields.
 */
#include "titlebar/caption_buttons.h"

#include <QMouseEvent>
#include <QPainter>

#include "components/accessible.h"
#include "framework/button.h"
#include "framework/focus_ring.h"
#include "icons/icon.h"
#include "icons/icon_renderer.h"
#include "text_input/actions.h"

namespace orvo::titlebar {

theme::Hsla close_hover() { return {0.014881f, 0.75f, 0.439216f, 1.0f}; }

CaptionButton::CaptionButton(Caption role, QWidget* parent) : QWidget(parent), role_(role) {
  static const char* const kIds[] = {"caption-min", "caption-max", "caption-close"};
  static const char* const kNames[] = {"最小化", "最大化", "关闭"};
  // Both arrays are indexed by the role's value, so their order must follow the enum's.
  setObjectName(kIds[static_cast<int>(role)]);
  // A button to assistive tools: set before the name, which keeps the interface.
  components::set_button_role(this, [] { return true; }, [this] { run(); });
  setAccessibleName(QString::fromUtf8(kNames[static_cast<int>(role)]));
  setAttribute(Qt::WA_Hover);
  // A Tab stop pressed by Return, Enter or Space; a click leaves the focus
  // where it was.
  setFocusPolicy(Qt::TabFocus);
  ui::bind_activation(this, typeid(button::ActivateButton), [this] { run(); });
  ui::set_paints_own_focus(this);
}

theme::Hsla CaptionButton::hover_background() const {
  return role_ == Caption::Close ? close_hover() : theme_.subtle_fill;
}

void CaptionButton::set_state(const theme::Theme& theme, int height, bool maximized) {
  // Compared before the fields below are overwritten; afterwards no difference would be left to
  // see.
  const bool changed = theme.background != theme_.background || theme.foreground != theme_.foreground ||
                       restore_ != (maximized && role_ == Caption::Maximize);
  theme_ = theme;
  restore_ = maximized && role_ == Caption::Maximize;
  // The name tells what a press will do, so it switches together with the glyph.
  if (role_ == Caption::Maximize) setAccessibleName(QString::fromUtf8(restore_ ? "还原" : "最大化"));
  setFixedSize(kCaptionButtonWidth, height);
  if (changed) update();
}

// Centres the glyph. Integer division puts an odd spare pixel at the right or bottom: 35 spare
// pixels split into 17 and 18.
QRect CaptionButton::glyph_rect() const {
  return QRect((width() - kCaptionGlyph) / 2, (height() - kCaptionGlyph) / 2, kCaptionGlyph, kCaptionGlyph);
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (hovered_) p.fillRect(rect(), hover_background().to_qcolor());
  if (hasFocus()) {
    // The focus: the hover fill and a 2 px ring inside the edge, in the accent.
    if (!hovered_) p.fillRect(rect(), hover_background().to_qcolor());
    p.setPen(QPen(theme_.accent.to_qcolor(), 2));
    // The pen is centred on its path, so moving the path in by 1 px keeps the whole 2 px stroke
    // inside the widget.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  const QColor fg = theme_.foreground.to_qcolor();
  const int x = glyph_rect().x();
  const int y = glyph_rect().y();
  switch (role_) {
    case Caption::Minimize:
      p.fillRect(QRect(x, y + kCaptionGlyph / 2, kCaptionGlyph, 1), fg);
      break;
    case Caption::Maximize:
      if (!restore_) {
        p.setPen(QPen(fg, 1));
        // The half-pixel offset puts a 1 px pen exactly on whole pixels. The path is one pixel
        // shorter than the glyph because the stroke adds half a pixel at each end: a 10 px glyph
        // needs a 9 px path.
        p.drawRect(QRectF(x + 0.5, y + 0.5, kCaptionGlyph - 1, kCaptionGlyph - 1));
      } else {
        // Two 7 px squares: the back one at the top right, the front one at
        // the bottom left filled with the background over it.
        constexpr int kSquare = 7;
        p.setPen(QPen(fg, 1));
        p.drawRect(QRectF(x + kCaptionGlyph - kSquare + 0.5, y + 0.5, kSquare - 1, kSquare - 1));
        const QRectF front(x + 0.5, y + kCaptionGlyph - kSquare + 0.5, kSquare - 1, kSquare - 1);
        // Widened by half a pixel on each side to the full 7 px, and drawn between the two
        // outlines so that it hides the back square's covered corner but not the front outline.
        p.fillRect(front.adjusted(-0.5, -0.5, 0.5, 0.5), theme_.background.to_qcolor());
        p.drawRect(front);
      }
      break;
    case Caption::Close: {
      const QPixmap glyph = icons::tinted(components::icon_path(components::Icon::X), kCaptionGlyph,
                                          theme_.foreground.to_qcolor(), devicePixelRatioF());
      p.drawPixmap(glyph_rect(), glyph);
      break;
    }
  }
}

void CaptionButton::mousePressEvent(QMouseEvent* event) {
  // Taken here, a press never reaches what lies behind the button.
  event->accept();
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void CaptionButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A click needs a left press that began on this button and a release inside it, so sliding off
  // before letting go cancels it.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click) run();
}

void CaptionButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void CaptionButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void CaptionButton::focusInEvent(QFocusEvent*) { update(); }
void CaptionButton::focusOutEvent(QFocusEvent*) { update(); }

// Asks the window for its state instead of using restore_, which is only as fresh as the last
// set_state. close() sends a close event that the window may refuse.
void CaptionButton::run() {
  QWidget* w = window();
  switch (role_) {
    case Caption::Minimize:
      w->showMinimized();
      break;
    case Caption::Maximize:
      if (w->isMaximized()) {
        w->showNormal();
      } else {
        w->showMaximized();
      }
      break;
    case Caption::Close:
      w->close();
      break;
  }
}

CaptionButtons::CaptionButtons(QWidget* parent) : QWidget(parent) {
  setObjectName("caption-buttons");
  for (int i = 0; i < 3; ++i) buttons_[i] = new CaptionButton(static_cast<Caption>(i), this);
}

// There is no layout: button i sits at i times the button width. The constructor sets neither
// sizes nor positions, so this must run before the row is shown.
void CaptionButtons::set_state(const theme::Theme& theme, int height, bool maximized) {
  for (int i = 0; i < 3; ++i) {
    buttons_[i]->set_state(theme, height, maximized);
    buttons_[i]->move(i * kCaptionButtonWidth, 0);
  }
  setFixedSize(3 * kCaptionButtonWidth, height);
}

// The row comes back already sized and placed. A parent, if given, owns it and deletes it.
CaptionButtons* caption_buttons(const theme::Theme& theme, int height, bool maximized, QWidget* parent) {
  auto* row = new CaptionButtons(parent);
  row->set_state(theme, height, maximized);
  return row;
}

}  // namespace orvo::titlebar
