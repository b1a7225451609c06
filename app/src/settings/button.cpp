#include "settings/button.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "framework/button.h"
#include "settings/view.h"
#include "text_input/actions.h"

namespace orvo::settings {
namespace {

int button_px(float v) { return static_cast<int>(std::lround(v)); }

// Paints itself, label included, so a disabled one fades as a whole. A
// plain widget: bound as a button, assistive tools read it as one.
class SettingsButton : public QWidget {
 public:
  SettingsButton(const theme::Theme& t, float z, const QString& label, bool enabled)
      : theme_(t), z_(z), label_(label), enabled_(enabled) {
    QFont f = font();
    f.setPixelSize(std::max(1, button_px(11 * z)));
    f.setWeight(QFont::Medium);
    setFont(f);
    font_ = f;
    setFixedHeight(button_px(24 * z));
    fit(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (enabled) {
      setCursor(Qt::PointingHandCursor);
      setFocusPolicy(Qt::TabFocus);
      setAttribute(Qt::WA_Hover);
    } else {
      setFocusPolicy(Qt::NoFocus);
      setEnabled(false);
    }
  }

  void set_label(const QString& label) {
    if (label == label_) return;
    label_ = label;
    fit(label);
    setAccessibleName(label);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!enabled_) p.setOpacity(0.4);
    const qreal r = 4 * z_;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    const bool hovered = enabled_ && underMouse();
    p.fillPath(path, (hovered ? theme_.subtle_fill : theme_.hover_tint).to_qcolor());
    p.setPen(QPen((enabled_ && hasFocus() ? theme_.accent : theme_.border).to_qcolor(), 1));
    p.drawPath(path);
    p.setPen(theme_.foreground.to_qcolor());
    p.drawText(rect(), Qt::AlignCenter, label_);
  }
  // Kept here: a click on a button is nothing of the page behind it.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  // Measured in the font it was made with, so a relabelled button is as
  // wide as a new one with that label.
  void fit(const QString& label) {
    setFixedWidth(QFontMetrics(font_).horizontalAdvance(label) + 2 * button_px(10 * z_));
  }

  theme::Theme theme_;
  float z_;
  QString label_;
  QFont font_;
  bool enabled_;
};

}  // namespace

QWidget* settings_button(SettingsView& view, std::string_view key, const QString& label, ButtonHandler handler,
                         const theme::Theme* look) {
  auto* b = new SettingsButton(look ? *look : view.palette, view.ui_scale, label, static_cast<bool>(handler));
  b->setObjectName(QString::fromUtf8("settings-button-") +
                   QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  if (handler) {
    ui::WeakHandle<SettingsView> weak(view.shared_from_this());
    ui::bind_button<button::ActivateButton>(b, [weak, handler = std::move(handler)](const ui::ButtonPress&) {
      weak.update([&](SettingsView& v) { handler(v); });
    });
  }
  // Named once bound, so assistive tools meet it as a button.
  b->setAccessibleName(label);
  return b;
}

void set_settings_button_label(QWidget* button, const QString& label) {
  if (auto* b = dynamic_cast<SettingsButton*>(button)) b->set_label(label);
}

}  // namespace orvo::settings
