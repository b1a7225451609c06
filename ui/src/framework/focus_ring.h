#pragma once
// The focus ring of the kit's controls: every widget bound as a button
// draws, while it holds a focus that did not come from a pointer press, a
// ring two pixels wide inside its edge over whatever it paints itself, in
// the theme's accent (or the colour its view gives, where the accent would
// not show: on an accent fill). A control that draws its focus itself says
// so and is left alone.

#include <QColor>

class QWidget;

namespace orvo::ui {

// Draws the ring on `widget` for its life (once; the button bindings call it).
void draw_focus_ring(QWidget* widget);
// The ring's colour and corner radius on `widget` (by default the accent
// and 4 px).
void set_focus_ring_color(QWidget* widget, QColor color);
void set_focus_ring_radius(QWidget* widget, qreal radius);
// `widget` draws its own focus: no ring over it.
void set_paints_own_focus(QWidget* widget, bool own = true);
// Whether the ring is drawn on `widget` now (tests read it).
bool shows_focus_ring(const QWidget* widget);

}  // namespace orvo::ui
