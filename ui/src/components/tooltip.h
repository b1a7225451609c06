#pragma once

// The hover tooltip of the whole program: a small bordered box of plain text,
// at most 320 px wide and four lines tall, with two soft shadows whose second
// one is lighter over light surfaces.

#include <functional>

#include <QWidget>

#include "theme/color.h"
#include "theme/theme.h"

namespace orvo::components {

struct TooltipSpec;

struct Shadow {
  theme::Hsla color;
  float offset_x = 0, offset_y = 0, blur = 0, spread = 0;
};

class Tooltip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 320;
  static constexpr int kMaxLines = 4;
  // Room around the box for the shadows.
  static constexpr int kShadowMargin = 5;

  Tooltip(QString text, theme::Hsla background, theme::Hsla text_color, theme::Hsla border_color,
          theme::Hsla backdrop, QWidget* parent = nullptr);
  explicit Tooltip(const TooltipSpec& spec, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  theme::Hsla background() const { return background_; }
  theme::Hsla text_color() const { return text_color_; }
  theme::Hsla border_color() const { return border_color_; }
  theme::Hsla backdrop() const { return backdrop_; }
  // The two shadows, in painting order.
  std::array<Shadow, 2> shadows() const;
  // Lines shown after wrapping (at most four).
  int shown_lines() const;
  // The box itself, without the shadow margin.
  QRect box() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Laid {
    QStringList lines;
    int width = 0;
    int line_height = 0;
  };
  Laid lay_out() const;

  QString text_;
  theme::Hsla background_, text_color_, border_color_, backdrop_;
};

// The maker of a plain-text hover tooltip in the colours of `theme` as it is
// now (a later theme switch does not reach it), the same colours as an icon
// button's tooltip; every call builds a new view.
std::function<Tooltip*()> tooltip_view(QString text, const theme::Theme& theme);

// Shows the tooltip that `make` builds whenever Qt asks `target` for one
// (after the hover delay), near the pointer; hides it when the pointer leaves
// or presses. Installs an event filter on `target`.
void set_hover_tooltip(QWidget* target, std::function<Tooltip*()> make);
// The same for a widget that paints several parts, each with its own
// tooltip or none: `make` gets the point in `target` that Qt asks about.
void set_hover_tooltip_at(QWidget* target, std::function<Tooltip*(QPoint)> make);

// Paints a rounded box's shadow approximately (layers for the blur).
void paint_shadow(QPainter& painter, const QRectF& box, qreal radius, const Shadow& shadow);

}  // namespace orvo::components
