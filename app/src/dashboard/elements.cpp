/*
 * Builds and paints the plain Qt widgets that dashboard pages are put together from. Callers set a
 * Box's public fields after construction; painting, mouse handling and the accessible role read
 * them when they run, so a changed field shows at the next repaint. A mouse click, an accessible
 * press and the key bound by key_button can all end in the same on_click, run from a copy each
 * time. The layout helpers install themselves on the widget they are given, and panel and section
 * build on them. StackedBar works its rectangles out from its current width at each paint.
 */
#include "dashboard/elements.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "components/accessible.h"
#include "framework/button.h"
#include "framework/focus_ring.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "text_input/actions.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

int px(float v) { return static_cast<int>(std::lround(v)); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

Box::Box(const QString& id, QWidget* parent) : QWidget(parent) {
  // A button while it answers clicks: asked at each question, as a box may
  // be named before its click handler or its button binding is set.
  components::set_button_role(
      this, [this] { return ui::key_context(this) == ui::kButtonContext || static_cast<bool>(on_click); },
      [this] {
        // In the button context the press goes through the action system, so the handler bound to
        // ActivateButton answers it; otherwise on_click is called directly.
        if (ui::key_context(this) == ui::kButtonContext) {
          ui::dispatch_action(this, button::ActivateButton{});
          return;
        }
        auto run = on_click;  // the click may rebuild the page and delete the box
        run();
      });
  setObjectName(id);
  setAttribute(Qt::WA_Hover);
}

// The hover and focus colours replace the stored ones only when they are set, so a box without
// hover_fill keeps its fill under the pointer.
void Box::paintEvent(QPaintEvent*) {
  std::optional<theme::Hsla> bg = fill;
  if (hover_fill && underMouse()) bg = hover_fill;
  std::optional<theme::Hsla> line = border;
  if (focus_border && hasFocus()) line = focus_border;
  if (!bg && !(line && edges != Edges::None) && !(focus_ring && hasFocus())) return;
  QPainter p(this);
  // The ring is drawn after the fill and border so that it lies on top of them.
  if (focus_ring && hasFocus()) {
    paint_box(p, bg, line);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(focus_ring->to_qcolor(), 2));
    p.setBrush(Qt::NoBrush);
    // A 2 px pen is centred on its path, so a 1 px inset makes the ring cover the outer 2 px and
    // keeps it inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.drawRoundedRect(ring, radius, radius);
    return;
  }
  paint_box(p, bg, line);
}

void Box::paint_box(QPainter& p, const std::optional<theme::Hsla>& bg, const std::optional<theme::Hsla>& line) {
  if (!bg && !(line && edges != Edges::None)) return;
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect());
  if (edges == Edges::All || !line) {
    // The half-pixel inset puts a 1 px pen on the outermost pixel row; on the bare edge half of it
    // would be cut off and the rest blurred.
    const QRectF inner = line ? r.adjusted(0.5, 0.5, -0.5, -0.5) : r;
    p.setPen(line ? QPen(line->to_qcolor(), 1) : QPen(Qt::NoPen));
    p.setBrush(bg ? QBrush(bg->to_qcolor()) : QBrush(Qt::NoBrush));
    if (radius > 0) {
      p.drawRoundedRect(inner, radius, radius);
    } else {
      p.setRenderHint(QPainter::Antialiasing, false);
      p.drawRect(inner);
    }
    return;
  }
  // A one-sided border is a filled 1 px strip rather than a pen stroke, and radius has no effect
  // on this path.
  if (bg) p.fillRect(r, bg->to_qcolor());
  const int x = edges == Edges::Left ? 0 : width() - 1;
  p.fillRect(QRect(x, 0, 1, height()), line->to_qcolor());
}

void Box::enterEvent(QEnterEvent*) {
  if (on_hover) on_hover(true);
  update();
}

void Box::leaveEvent(QEvent*) {
  if (on_hover) on_hover(false);
  update();
}

// An ignored press travels on to the parent widget, so a box without a handler lets an enclosing
// clickable box answer.
void Box::mousePressEvent(QMouseEvent* event) {
  if (!on_click || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressed_ = true;
  event->accept();
}

void Box::mouseReleaseEvent(QMouseEvent* event) {
  if (!on_click) {
    event->ignore();
    return;
  }
  event->accept();
  // Qt sends the release to the widget that took the press even when the pointer has left it,
  // hence the position test; dragging off before letting go cancels the click.
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared before the handler runs, because no member may be touched once run() has possibly
  // deleted the box.
  pressed_ = false;
  if (click) {
    auto run = on_click;  // the click may rebuild the page and delete this box
    run();
  }
}

void key_button(Box* box, theme::Hsla ring) {
  box->focus_ring = ring;
  // Tab focus only: the mouse does not move the focus here.
  box->setFocusPolicy(Qt::TabFocus);
  ui::set_paints_own_focus(box);
  // The binding holds a guarded pointer, which turns null when the box is destroyed, so a late
  // activation does nothing.
  QPointer<Box> self(box);
  ui::bind_activation(box, typeid(button::ActivateButton), [self] {
    if (!self || !self->on_click) return;
    auto run = self->on_click;  // the press may rebuild the page and delete the box
    run();
  });
}

// Focus changes which border and ring paintEvent picks, so both events must ask for a repaint.
void Box::focusInEvent(QFocusEvent*) { update(); }
void Box::focusOutEvent(QFocusEvent*) { update(); }

QLabel* text_label(const std::string& text, float size, theme::Hsla color, int weight, QWidget* parent) {
  auto* l = new QLabel(parent);
  // By default QLabel guesses the format, and a name containing markup would be rendered as rich
  // text.
  l->setTextFormat(Qt::PlainText);
  l->setText(qs(text));
  QFont f = l->font();
  // Qt rejects pixel sizes of zero or less, which a small zoom could round to.
  f.setPixelSize(std::max(1, px(size)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  l->setPalette(pal);
  return l;
}

void set_mono(QWidget* w, float size) {
  QFont f = w->font();
  f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("WenQuanYi Micro Hei")});
  f.setPixelSize(std::max(1, px(size)));
  w->setFont(f);
}

QBoxLayout* column(QWidget* w, int gap) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  return l;
}

QBoxLayout* row(QWidget* w, int gap) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(gap);
  return l;
}

Box* panel(const workspace_model::Workspace& w, const char* id) {
  const float z = w.zoom;
  auto* box = new Box(QString::fromUtf8(id));
  box->fill = theme::blend(w.theme.hover_tint, w.theme.background);
  box->border = w.theme.border;
  box->radius = 10 * z;
  auto* l = column(box, px(8 * z));
  const int pad = px(16 * z);
  l->setContentsMargins(pad, pad, pad, pad);
  return box;
}

// Adding content to the layout makes it a child of the returned widget, which then owns it; the
// returned widget has no parent yet.
QWidget* section(const workspace_model::Workspace& w, const std::string& title, QWidget* content) {
  auto* box = new QWidget;
  box->setMinimumWidth(0);
  auto* l = column(box, px(8 * w.zoom));
  l->addWidget(text_label(title, 11 * w.zoom, w.theme.muted_foreground, 500));
  l->addWidget(content);
  return box;
}

QLabel* stat_cell(float z, const std::string& text, theme::Hsla color, float size) {
  auto* l = text_label(text, size, color);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Text wider than the zoomed 72 px raises the minimum, so a long number is not squeezed.
  l->setMinimumWidth(std::max(px(72 * z), l->sizeHint().width()));
  return l;
}

StackedBar::StackedBar(std::vector<Segment> segments, float z, theme::Hsla track, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), z_(z), track_(track) {
  setObjectName("stacked-bar");
  setFixedHeight(px(8 * z));
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Values 30, 0 and 10 in a bar 102 px wide at zoom 1 show two segments with one 2 px gap. That
// leaves 100 px of room, so the widths are 75 and 25, starting at x = 0 and x = 77.
std::vector<QRectF> StackedBar::segment_rects() const {
  std::int64_t total = 0;
  int shown = 0;
  for (const auto& s : segments_) {
    if (s.value > 0) {
      // The sum stops at INT64_MAX instead of overflowing.
      total = total > INT64_MAX - s.value ? INT64_MAX : total + s.value;
      ++shown;
    }
  }
  if (total < 2) total = 1;
  // Each segment takes its share of the width; the 2 px gaps come out of
  // all of them alike, as shrinking boxes would give.
  const double gaps = 2.0 * z_ * std::max(0, shown - 1);
  const double room = std::max(0.0, width() - gaps);
  std::vector<QRectF> out;
  double x = 0;
  for (const auto& s : segments_) {
    if (s.value <= 0) continue;
    const double w = static_cast<double>(s.value) / static_cast<double>(total) * room;
    out.emplace_back(x, 0, w, height());
    x += w + 2.0 * z_;
  }
  return out;
}

void StackedBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  const qreal r = height() / 2.0;
  clip.addRoundedRect(QRectF(rect()), r, r);
  p.setClipPath(clip);
  if (track_.a > 0) p.fillPath(clip, track_.to_qcolor());
  // Counts rectangles, not segments: segment_rects leaves out non-positive values, so the loop
  // must skip the same ones to stay in step.
  std::size_t i = 0;
  const auto rects = segment_rects();
  for (const auto& s : segments_) {
    if (s.value <= 0) continue;
    QPainterPath seg;
    seg.addRoundedRect(rects[i++], r, r);
    p.fillPath(seg, s.color.to_qcolor());
  }
}

QWidget* stacked_bar(std::vector<Segment> segments, float z, theme::Hsla track) {
  return new StackedBar(std::move(segments), z, track);
}

}  // namespace orvo::dashboard
