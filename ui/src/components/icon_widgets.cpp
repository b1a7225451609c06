/*
 * Builds tinted glyphs and the square icon button around them. A glyph takes its hover state from
 * an ancestor tagged by set_hover_group(): it searches up the parent chain for the name, then
 * watches that widget through an event filter and repaints on enter and leave. IconButtonWidget
 * tags itself this way and centres one glyph inside. Left clicks reach on_click when the button is
 * released, the bound activation reaches on_activate, and press() prefers on_click and falls back
 * to on_activate.
 */
#include "components/icon_widgets.h"

#include <cmath>

#include <QEvent>
#include <QPainter>

#include "components/accessible.h"
#include "components/tooltip.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/focus_ring.h"
#include "text_input/actions.h"
#include "icons/icon_renderer.h"

namespace orvo::components {

namespace {

const char* const kGroupProperty = "orvo_hover_group";

int edge(float size) { return std::max(0, static_cast<int>(std::lround(size))); }

}  // namespace

// The name is stored as a dynamic property, which group_widget() compares while climbing. WA_Hover
// makes Qt send the widget the HoverEnter and HoverLeave events that the glyph's filter listens
// for.
void set_hover_group(QWidget* widget, const QString& name) {
  widget->setProperty(kGroupProperty, name);
  widget->setAttribute(Qt::WA_Hover);
}

GlyphWidget::GlyphWidget(QString path, float size, theme::Hsla color, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size), color_(color), hover_color_(color) {
  setFixedSize(edge(size), edge(size));
  // Presses pass through to the widget behind, so a button gets clicks made on its own glyph.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphWidget::set_group(std::optional<QString> group, theme::Hsla hover_color) {
  group_ = std::move(group);
  hover_color_ = hover_color;
  // Forgetting the old ancestor makes the next group_widget() call search for the new name.
  watched_ = nullptr;
  update();
}

// The nearest ancestor with the name wins and is remembered, so the filter is installed once per
// successful search. A failed search is not remembered and runs again at the next call.
QWidget* GlyphWidget::group_widget() const {
  if (!group_) return nullptr;
  if (watched_) return watched_;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (w->property(kGroupProperty).toString() == *group_) {
      watched_ = w;
      w->installEventFilter(const_cast<GlyphWidget*>(this));
      return w;
    }
  }
  return nullptr;
}

bool GlyphWidget::group_hovered() const {
  QWidget* g = group_widget();
  return g && g->underMouse();
}

// Installs the filter as soon as the glyph is shown, when its parents are in place, so that the
// first hover is noticed.
void GlyphWidget::showEvent(QShowEvent*) { group_widget(); }

bool GlyphWidget::eventFilter(QObject* watched, QEvent* event) {
  // An ancestor watched before set_group() keeps its filter, and this comparison ignores its
  // events. Returning false lets the ancestor handle the event itself.
  if (watched == watched_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave ||
                              event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave))
    update();
  return false;
}

void GlyphWidget::paintEvent(QPaintEvent*) {
  const QPixmap pm = icons::tinted(path_, size_, shown_color().to_qcolor(), devicePixelRatioF());
  if (pm.isNull()) return;
  QPainter p(this);
  p.drawPixmap(QRectF(0, 0, size_, size_), pm, QRectF(pm.rect()));
}

GlyphWidget* icon_element(Icon icon, float size, theme::Hsla color, QWidget* parent) {
  return new GlyphWidget(icon_path(icon), size, color, parent);
}

GlyphWidget* symbol_element(const QString& name, const std::optional<QString>& fallback, float size,
                            theme::Hsla color, QWidget* parent) {
  auto lookup = [](const QString& n) {
    // The bytes need a named variable because the string_view only points into them.
    const QByteArray utf8 = n.toUtf8();
    return symbol_icon(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  };
  std::optional<Icon> icon = lookup(name);
  if (!icon && fallback) icon = lookup(*fallback);
  // Without an icon the square keeps its place and stays empty.
  return new GlyphWidget(icon ? icon_path(*icon) : QString(), size, color, parent);
}

GlyphWidget* IconGlyph::render(QWidget* parent) const {
  GlyphWidget* g = icon_element(icon, size, color, parent);
  if (group) g->set_group(group, hover_color);
  return g;
}

GlyphWidget* SymbolGlyph::render(QWidget* parent) const {
  GlyphWidget* g = symbol_element(name, fallback, size, color, parent);
  if (group) g->set_group(group, hover_color);
  return g;
}

// Callable only on an rvalue: the spec, callbacks included, moves into the widget.
IconButtonWidget* IconButton::render(QWidget* parent) && { return new IconButtonWidget(std::move(*this), parent); }

IconButtonWidget::IconButtonWidget(IconButton spec, QWidget* parent) : QWidget(parent), spec_(std::move(spec)) {
  setObjectName(spec_.id);
  install_components_accessibility();
  setFixedSize(edge(spec_.size), edge(spec_.size));
  setCursor(Qt::PointingHandCursor);
  const QString group = QStringLiteral("icon-button-") + spec_.id;
  set_hover_group(this, group);
  // Tab focus only: the left press focuses in mousePressEvent, other buttons
  // must not (Qt would focus on any press with click focus).
  setFocusPolicy(spec_.focus_handle ? Qt::TabFocus : Qt::NoFocus);
  if (spec_.on_activate) {
    ui::bind_activation(this, typeid(button::ActivateButton), [this] { activate(); });
  }
  if (spec_.focus_handle) {
    // The active background is its focus look where it has one; else the
    // kit's ring, on the button's own corners.
    ui::draw_focus_ring(this);
    if (spec_.active_background) ui::set_paints_own_focus(this);
    if (spec_.radius > 0) ui::set_focus_ring_radius(this, spec_.radius);
  }

  IconGlyph glyph{group, spec_.hover_color, spec_.color, spec_.icon_size, spec_.icon};
  glyph_ = glyph.render(this);
  // Centres the glyph by hand, as the button has no layout: a 16 px glyph in a 24 px button sits
  // at 4, 4.
  glyph_->move((width() - glyph_->width()) / 2, (height() - glyph_->height()) / 2);

  if (spec_.tooltip) {
    const TooltipSpec tip = *spec_.tooltip;
    set_hover_tooltip(this, [tip] { return new Tooltip(tip); });
  }
}

// With a background set, either its flag or keyboard focus shows it, which is why both focus
// events below repaint.
bool IconButtonWidget::shows_background() const {
  return spec_.active_background && (spec_.active_background->second || hasFocus());
}

std::optional<QString> IconButtonWidget::key_context() const {
  if (!spec_.on_activate) return std::nullopt;
  return QStringLiteral("Button");
}

bool IconButtonWidget::activate() {
  if (!spec_.on_activate) return false;
  spec_.on_activate();
  return true;
}

void IconButtonWidget::press() {
  if (!spec_.on_click) {
    activate();
    return;
  }
  // on_click expects a mouse event, so one is made up: a left release at the centre, 12, 12 for a
  // 24 px button, with no buttons held and no modifiers.
  const QPointF centre = QRectF(rect()).center();
  QMouseEvent click(QEvent::MouseButtonRelease, centre, mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                    Qt::NoModifier);
  spec_.on_click(click);
}

void IconButtonWidget::paintEvent(QPaintEvent*) {
  if (!shows_background()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(spec_.active_background->first.to_qcolor());
  p.drawRoundedRect(rect(), spec_.radius, spec_.radius);
}

void IconButtonWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // Other buttons go on to the elements behind.
    event->ignore();
    return;
  }
  if (spec_.focus_handle && !hasFocus()) setFocus(Qt::MouseFocusReason);
  pressed_ = true;
  event->accept();
}

void IconButtonWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // A click needs both press and release inside the button; dragging out before letting go cancels
  // it. pressed_ is cleared and the event accepted first, so the handler runs last.
  const bool click = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click && spec_.on_click) spec_.on_click(*event);
}

// The button itself looks the same when hovered; only the glyph changes colour and needs
// repainting.
void IconButtonWidget::enterEvent(QEnterEvent*) { glyph_->update(); }
void IconButtonWidget::leaveEvent(QEvent*) { glyph_->update(); }
void IconButtonWidget::focusInEvent(QFocusEvent*) { update(); }
void IconButtonWidget::focusOutEvent(QFocusEvent*) { update(); }

}  // namespace orvo::components
