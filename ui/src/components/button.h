#pragma once
// The kit's buttons: a Button with a text, an icon or both in three kinds, a
// checkable Switch and the closed PickerButton of a drop-down. Each paints
// its rest, hover, pressed, focus and disabled looks from the colours it is
// given, runs its handler on a left click, on Return, Enter or Space while it
// has the focus, and on the kit's activate action, and is read by assistive
// tools through one interface: a push button (a check box for the switch)
// named by its label, with its disabled, checked and focused states and the
// Press action (Toggle for the switch). A disabled one runs nothing, takes no
// focus, keeps the arrow cursor and is drawn whole at 40 %. A button made
// without a handler is inert and declares no key context.

#include <cstdint>
#include <optional>

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "framework/button.h"
#include "icons/icon.h"
#include "theme/theme.h"

class QLabel;

namespace orvo::components {

enum class ButtonKind : std::uint8_t { Default, Subtle, Destructive };

struct ButtonLook {
  std::optional<theme::Hsla> fill;        // none: nothing painted at rest
  std::optional<theme::Hsla> hover_fill;  // none: the rest fill
  theme::Hsla pressed_fill;
  std::optional<theme::Hsla> border;
  theme::Hsla text;
  theme::Hsla focus;  // the focus ring
  qreal radius = 4;
  qreal hover_opacity = 1;  // the accent look lightens while hovered
};

// The kinds' looks at zoom z: Default a bordered field-coloured pill, Subtle
// the quieter filled one, Destructive in the danger colour.
ButtonLook button_look(const theme::Theme& t, ButtonKind kind, float z = 1);
// A form's main button: the accent fill with the text on it.
ButtonLook accent_look(const theme::Theme& t, float z = 1);

// The label font at `size` pixels, from `base`.
QFont button_font(QFont base, float size, QFont::Weight weight = QFont::Medium);

class Button : public QWidget {
  Q_OBJECT
 public:
  explicit Button(const QString& id, const ButtonLook& look, QWidget* parent = nullptr);

  // Height, padding on each side, and pixels added to a fitted width (a
  // border allowance some views keep).
  void set_metrics(int height, int padding, int slack = 0);
  // The font labels are measured in, kept whatever font the button inherits
  // later (so a relabelled button is as wide as a new one); by default the
  // font it has when labelled.
  void set_measure_font(const QFont& font);
  void set_look(const ButtonLook& look);
  const ButtonLook& look() const { return look_; }
  // The label; the width follows it while fitted, and the accessible name
  // with it unless the view named the button otherwise.
  void set_label(const QString& label);
  const QString& label() const { return label_; }
  // A kit icon before the label (alone without one), tinted in the text colour.
  void set_icon(std::optional<Icon> icon, float size, int gap = 0);
  // An icon the view draws itself, centred; it takes no pointer events.
  void set_icon_widget(QWidget* icon);
  // Fitted (the default): a fixed width from the label, icon and padding.
  void set_fitted(bool on);

  // Binds the handler: clicks, the activate keys and the activate action.
  // Bound once; a disabled button ignores all three.
  void set_handler(ui::ButtonHandler handler);
  bool pressable() const { return bound_; }
  void set_enabled(bool on);
  bool enabled() const { return isEnabled(); }
  // As assistive tools press it: the activate action, while enabled.
  void press();

  // Read by tests: what the last paint used.
  bool painted_hover() const { return painted_hover_; }
  bool painted_pressed() const { return painted_pressed_; }
  bool painted_focus() const { return painted_focus_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  bool hovered() const;
  bool held() const { return held_; }
  // The fill, border and opacity of the frame as the state asks; subclasses
  // paint over it.
  void paint_frame(QPainter& p);
  void fit();

 private:
  ButtonLook look_;
  QString label_;
  std::optional<Icon> icon_;
  float icon_size_ = 0;
  int icon_gap_ = 0;
  QPointer<QWidget> icon_widget_;
  std::optional<QFont> measure_font_;
  int padding_ = 10;
  int slack_ = 0;
  bool fitted_ = true;
  bool bound_ = false;
  bool held_ = false;
  bool painted_hover_ = false;
  bool painted_pressed_ = false;
  bool painted_focus_ = false;
};

// A track with a knob, at its right end while checked. Checked: the accent
// track with the knob in the text-on-accent colour; else the field fill, the
// border and a muted knob. The focus draws the track's edge in the accent,
// two pixels wide.
class Switch : public Button {
  Q_OBJECT
 public:
  // 28 × 16 at zoom z, a 12 px knob 2 px in from the ends (plus `inset`).
  Switch(const QString& id, const theme::Theme& t, float z, qreal inset = 0, QWidget* parent = nullptr);

  void set_checked(bool on);
  bool checked() const { return checked_; }
  // Where the knob sits, in the switch.
  QRectF knob() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  theme::Theme theme_;
  float z_;
  qreal inset_;
  bool checked_ = false;
};

// The closed drop-down: the current choice, shortened at its end, and the
// up-down chevron, on the Default look; it takes the width its row gives.
class PickerButton : public Button {
  Q_OBJECT
 public:
  PickerButton(const QString& id, const theme::Theme& t, float z, QWidget* parent = nullptr);

  // The choice shown; it names the button.
  void set_name(const QString& name);
  const QString& name() const { return full_; }
  QString shown() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QLabel* text_ = nullptr;
  QString full_;
};

}  // namespace orvo::components
