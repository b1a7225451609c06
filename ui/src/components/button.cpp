/*
 * Sizes, paints and activates the kit's buttons. A ButtonLook holds the colours; setters change
 * the look, label, icon or state, refit the width where it depends on them and ask for a repaint,
 * and paint_frame picks the fill, edge and opacity from the live state. Mouse events here only
 * drive the pressed look: the handler is bound through ui::bind_button, and press() reaches it
 * with the activate action. Switch replaces the painting with a track and knob, while PickerButton
 * keeps the frame and lays child widgets over it. Changes of the enabled and checked states are
 * also announced to assistive tools.
 */
#include "components/button.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "components/accessible.h"
#include "components/icon_widgets.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "framework/focus_ring.h"
#include "icons/icon_renderer.h"
#include "text_input/actions.h"

namespace orvo::components {

namespace {

// Rounds to the nearest pixel, halves away from zero: 26.4 gives 26 and 7.5 gives 8.
int round_px(float v) { return static_cast<int>(std::lround(v)); }

// `changed` marks which states changed, not their new values. Callers therefore set the flag to
// true in both directions, and the tool reads the new value from the interface.
void announce(QWidget* w, QAccessible::State changed) {
  if (!QAccessible::isActive()) return;
  QAccessibleStateChangeEvent event(w, changed);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

ButtonLook button_look(const theme::Theme& t, ButtonKind kind, float z) {
  ButtonLook l;
  l.radius = 4 * z;
  // The default for all kinds, set before the switch so that a kind can override it, as
  // Destructive does.
  l.focus = t.accent;
  switch (kind) {
    case ButtonKind::Default:
      l.fill = t.hover_tint;
      l.hover_fill = t.subtle_fill;
      l.pressed_fill = t.foreground.with_alpha(0.22f);
      l.border = t.border;
      l.text = t.foreground;
      break;
    case ButtonKind::Subtle:
      // Translucent over the fill: the label stays readable while hovered.
      l.fill = t.subtle_fill;
      l.hover_fill = t.foreground.with_alpha(0.11f);
      l.pressed_fill = t.foreground.with_alpha(0.22f);
      l.border = t.border;
      l.text = t.foreground;
      break;
    case ButtonKind::Destructive:
      l.fill = t.danger.with_alpha(0.10f);
      l.hover_fill = t.danger.with_alpha(0.16f);
      l.pressed_fill = t.danger.with_alpha(0.28f);
      l.border = t.danger.with_alpha(0.45f);
      l.text = t.danger;
      l.focus = t.foreground;
      break;
  }
  return l;
}

ButtonLook accent_look(const theme::Theme& t, float z) {
  ButtonLook l;
  l.radius = 4 * z;
  l.fill = t.accent;
  // hover_fill stays unset, so hovering keeps the accent fill and shows only through
  // hover_opacity.
  l.pressed_fill = theme::blend(theme::black(0.18f), t.accent);
  l.border = t.accent;
  l.text = t.on_accent;
  // An accent ring would not be seen on the accent fill.
  l.focus = t.foreground;
  l.hover_opacity = 0.9;
  return l;
}

QFont button_font(QFont base, float size, QFont::Weight weight) {
  // QFont refuses pixel sizes of zero or less, so a tiny size such as 0.3, which rounds to 0,
  // becomes 1.
  base.setPixelSize(std::max(1, round_px(size)));
  base.setWeight(weight);
  return base;
}

Button::Button(const QString& id, const ButtonLook& look, QWidget* parent) : QWidget(parent), look_(look) {
  install_components_accessibility();
  if (!id.isEmpty()) setObjectName(id);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Tab focus only: a click does not move the focus.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(24);
  // Its ring is the look's own focus colour (see paint_frame).
  ui::set_paints_own_focus(this);
}

// Stores the new values before fit() reads them. An unfitted button keeps its width but remembers
// the padding for a later set_fitted(true).
void Button::set_metrics(int height, int padding, int slack) {
  setFixedHeight(height);
  padding_ = padding;
  slack_ = slack;
  fit();
}

void Button::set_measure_font(const QFont& font) {
  measure_font_ = font;
  fit();
}

void Button::set_look(const ButtonLook& look) {
  look_ = look;
  update();
}

void Button::set_label(const QString& label) {
  if (label == label_) return;
  // Must be worked out before label_ changes, as it compares with the old label. A button labelled
  // and named "Run" is renamed when relabelled "Stop"; one named "Run tests" keeps that name.
  const bool named_by_label = accessibleName().isEmpty() || accessibleName() == label_;
  label_ = label;
  fit();
  if (named_by_label) setAccessibleName(label);
  update();
}

void Button::set_icon(std::optional<Icon> icon, float size, int gap) {
  icon_ = icon;
  icon_size_ = size;
  icon_gap_ = gap;
  fit();
  update();
}

void Button::set_icon_widget(QWidget* icon) {
  if (!layout()) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
  }
  // Lets clicks and hovering over the icon reach the button beneath.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout()->addWidget(icon);
  layout()->setAlignment(icon, Qt::AlignCenter);
  icon_widget_ = icon;
}

void Button::set_fitted(bool on) {
  fitted_ = on;
  if (on) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fit();
  } else {
    // Undoes the fixed width that fit() set by opening both limits again. The size policy is left
    // alone, so a subclass that should stretch sets its own.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
  }
}

// With padding 10, slack 2, a 40 px label, a 13.5 px icon and a gap of 4, the width is 20 + 2 + 40
// + 14 + 4 = 80. Without the label the gap drops out too, which leaves 36.
void Button::fit() {
  if (!fitted_) return;
  int w = 2 * padding_ + slack_;
  if (!label_.isEmpty()) w += QFontMetrics(measure_font_.value_or(font())).horizontalAdvance(label_);
  if (icon_) w += static_cast<int>(std::ceil(icon_size_)) + (label_.isEmpty() ? 0 : icon_gap_);
  setFixedWidth(w);
}

void Button::set_handler(ui::ButtonHandler handler) {
  // The first handler stays for good; later calls are ignored, so a click never runs two handlers.
  if (bound_) return;
  bound_ = true;
  // Becomes null when the button is destroyed, so a press that arrives afterwards does nothing.
  QPointer<Button> self(this);
  ui::bind_button<button::ActivateButton>(this, [self, handler = std::move(handler)](const ui::ButtonPress& p) {
    // The click filter sees the presses of a disabled widget too.
    if (self && self->isEnabled()) handler(p);
  });
}

void Button::set_enabled(bool on) {
  // Cursor and focus policy are set before the early return, so they match `on` even when the
  // enabled state already does.
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
  if (on == isEnabled()) return;
  setEnabled(on);
  // A disabled widget gets no mouse release, so a button disabled in mid-press would otherwise
  // look pressed once enabled again.
  if (!on) held_ = false;
  update();
  QAccessible::State s;
  s.disabled = true;
  announce(this, s);
}

void Button::press() {
  if (!bound_ || !isEnabled()) return;
  ui::UpdateScope scope;
  ui::dispatch_action(this, button::ActivateButton{});
}

bool Button::hovered() const { return isEnabled() && testAttribute(Qt::WA_UnderMouse); }

void Button::paint_frame(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  painted_hover_ = hovered();
  // Pressed also needs the pointer to be over the button: dragging off while holding shows the
  // rest look, and coming back shows the pressed one.
  painted_pressed_ = isEnabled() && held_ && painted_hover_;
  painted_focus_ = isEnabled() && hasFocus();
  if (!isEnabled()) {
    // The opacity stays on the painter, so the icon and label that paintEvent draws afterwards
    // fade with the frame.
    p.setOpacity(0.4);
  } else if (painted_hover_ && !painted_pressed_) {
    p.setOpacity(look_.hover_opacity);
  }
  std::optional<theme::Hsla> fill = look_.fill;
  if (painted_pressed_) {
    fill = look_.pressed_fill;
  } else if (painted_hover_ && look_.hover_fill) {
    fill = look_.hover_fill;
  }
  // Half a pixel in, a 1 px pen covers exactly the outermost row of pixels instead of blurring
  // over two.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Capped at half the shorter side, so a small button becomes a pill at most.
  const qreal radius = std::min<qreal>(look_.radius, std::min(r.width(), r.height()) / 2);
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  if (fill) p.fillPath(path, fill->to_qcolor());
  if (painted_focus_) {
    // Two pixels inside the edge, in the focus colour: seen on any fill.
    const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The ring runs half a pixel further in than the frame, so its radius shrinks by the same
    // amount to keep the corners parallel.
    const qreal rr = std::max<qreal>(0, radius - 0.5);
    p.setPen(QPen(look_.focus.to_qcolor(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(ring, rr, rr);
  } else if (look_.border) {
    p.setPen(QPen(look_.border->to_qcolor(), 1));
    p.drawPath(path);
  }
}

void Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint_frame(p);
  const QColor text = look_.text.to_qcolor();
  QRectF content = rect();
  if (icon_) {
    const QPixmap pm = icons::tinted(icon_path(*icon_), icon_size_, text, devicePixelRatioF());
    qreal x = (width() - icon_size_) / 2.0;
    if (!label_.isEmpty()) {
      // Icon, gap and label are centred as one block. In a 100 px button with a 14 px icon, a gap
      // of 6 and a 40 px label, the block is 60 wide, the icon starts at 20 and the text at 40.
      // The text box gets one spare pixel.
      const qreal total = icon_size_ + icon_gap_ + QFontMetricsF(font()).horizontalAdvance(label_);
      x = (width() - total) / 2.0;
      content.setLeft(x + icon_size_ + icon_gap_);
      content.setWidth(QFontMetricsF(font()).horizontalAdvance(label_) + 1);
    }
    if (!pm.isNull()) p.drawPixmap(QRectF(x, (height() - icon_size_) / 2.0, icon_size_, icon_size_), pm, pm.rect());
  }
  // PickerButton sets neither label nor icon itself, so its painting ends here with the frame, and
  // its child widgets draw the rest.
  if (label_.isEmpty()) return;
  p.setFont(font());
  p.setPen(text);
  p.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, label_);
}

void Button::mousePressEvent(QMouseEvent* e) {
  // Kept here: a press on a button is nothing of the page behind it.
  e->accept();
  if (e->button() == Qt::LeftButton && isEnabled()) {
    // Only the pressed look depends on this; the handler is not run from here.
    held_ = true;
    update();
  }
}

void Button::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && held_) {
    held_ = false;
    update();
  }
}

// Hover and focus are read while painting, so these events need only ask for a repaint.
void Button::enterEvent(QEnterEvent*) { update(); }
void Button::leaveEvent(QEvent*) { update(); }
void Button::focusInEvent(QFocusEvent*) { update(); }
void Button::focusOutEvent(QFocusEvent*) { update(); }

Switch::Switch(const QString& id, const theme::Theme& t, float z, qreal inset, QWidget* parent)
    : Button(id, button_look(t, ButtonKind::Default, z), parent), theme_(t), z_(z), inset_(inset) {
  // Comes before setFixedSize, because it reopens the width limits, and it keeps a later fit()
  // from changing the width.
  set_fitted(false);
  setFixedSize(round_px(28 * z), round_px(16 * z));
}

// The only place where the knob moves: a press runs the handler but doesn't flip the state, so the
// view calls this. It doesn't run the handler.
void Switch::set_checked(bool on) {
  if (on == checked_) return;
  checked_ = on;
  update();
  QAccessible::State s;
  s.checked = true;
  announce(this, s);
}

// At zoom 1.25 without inset, the switch is 35 × 20, the knob 15 wide and the pad 2.5. The knob's
// left edge is then at 2.5 when off and at 35 - 2.5 - 15 = 17.5 when on.
QRectF Switch::knob() const {
  const qreal d = 12 * z_;
  const qreal pad = 2 * z_ + inset_;
  return {checked_ ? width() - pad - d : pad, (height() - d) / 2.0, d, d};
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);
  const bool focus = isEnabled() && hasFocus();
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal round = r.height() / 2;  // fully rounded
  QPainterPath path;
  path.addRoundedRect(r, round, round);
  p.fillPath(path, (checked_ ? theme_.accent : theme_.hover_tint).to_qcolor());
  if (focus) {
    const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal rr = ring.height() / 2;
    // Checked, the track itself is in the accent colour, so the ring changes to the foreground.
    p.setPen(QPen((checked_ ? theme_.foreground : theme_.accent).to_qcolor(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(ring, rr, rr);
  } else {
    p.setPen(QPen((checked_ ? theme_.accent : theme_.border).to_qcolor(), 1));
    p.drawPath(path);
  }
  p.setPen(Qt::NoPen);
  p.setBrush((checked_ ? theme_.on_accent : theme_.muted_foreground).to_qcolor());
  p.drawEllipse(knob());
}

PickerButton::PickerButton(const QString& id, const theme::Theme& t, float z, QWidget* parent)
    : Button(id, button_look(t, ButtonKind::Default, z), parent) {
  set_fitted(false);
  setFixedHeight(round_px(24 * z));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(round_px(8 * z), 0, round_px(8 * z), 0);
  row->setSpacing(round_px(6 * z));
  text_ = new QLabel(this);
  // A name that contains markup is shown letter by letter, not rendered.
  text_->setTextFormat(Qt::PlainText);
  text_->setMinimumWidth(0);
  // Ignored keeps a long name from widening the picker; the label takes the width that is left and
  // elide() shortens the text to it.
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  text_->setFont(button_font(text_->font(), 11 * z, QFont::Normal));
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, t.foreground.to_qcolor());
  text_->setPalette(pal);
  row->addWidget(text_, 1);
  SymbolGlyph chevron{QStringLiteral("chevron.up.chevron.down"), std::nullopt, std::nullopt, t.muted_foreground,
                      t.muted_foreground, 10 * z};
  row->addWidget(chevron.render(this), 0, Qt::AlignVCenter);
}

void PickerButton::set_name(const QString& name) {
  if (name == full_) return;
  full_ = name;
  // Assistive tools get the whole name, whatever part of it fits on screen.
  setAccessibleName(name);
  elide();
}

QString PickerButton::shown() const { return text_->text(); }

void PickerButton::resizeEvent(QResizeEvent*) { elide(); }

void PickerButton::elide() {
  // Always cut from full_, not from the text on show, so that widening the picker brings the
  // hidden letters back.
  text_->setText(text_->fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, text_->width())));
}

}  // namespace orvo::components
