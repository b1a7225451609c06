#include "components/tooltip.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

#include "components/accessible.h"
#include "components/icon_widgets.h"

namespace orvo::components {

namespace {

constexpr int kPadX = 8, kPadY = 4, kBorder = 1, kRadius = 5, kTextPx = 11;

QFont tooltip_font(const QWidget* w) {
  QFont f = w->font();
  f.setPixelSize(kTextPx);
  return f;
}

class HoverTooltipFilter : public QObject {
 public:
  HoverTooltipFilter(QWidget* target, std::function<Tooltip*(QPoint)> make)
      : QObject(target), target_(target), make_(std::move(make)) {}
  ~HoverTooltipFilter() override { delete shown_; }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ToolTip: {
        delete shown_;
        shown_ = make_(static_cast<QHelpEvent*>(event)->pos());
        if (!shown_) return true;
        shown_->setParent(target_->window(), Qt::ToolTip | Qt::FramelessWindowHint);
        shown_->setAttribute(Qt::WA_TranslucentBackground);
        shown_->setAttribute(Qt::WA_ShowWithoutActivating);
        shown_->resize(shown_->sizeHint());
        shown_->move(QCursor::pos() + QPoint(8, 16));
        shown_->show();
        return true;
      }
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::Hide:
        delete shown_;
        shown_ = nullptr;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* target_;
  std::function<Tooltip*(QPoint)> make_;
  QPointer<Tooltip> shown_;
};

}  // namespace

Tooltip::Tooltip(QString text, theme::Hsla background, theme::Hsla text_color, theme::Hsla border_color,
                 theme::Hsla backdrop, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      background_(background),
      text_color_(text_color),
      border_color_(border_color),
      backdrop_(backdrop) {
  setObjectName(QStringLiteral("tooltip"));
  install_components_accessibility();
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  resize(sizeHint());
}

Tooltip::Tooltip(const TooltipSpec& spec, QWidget* parent)
    : Tooltip(spec.text, spec.background, spec.text_color, spec.border_color, spec.backdrop, parent) {}

std::array<Shadow, 2> Tooltip::shadows() const {
  const float second = backdrop_.l >= 0.5f ? 0.03f : 0.06f;
  return {Shadow{theme::black(0.12f), 0, 2, 3, 0}, Shadow{theme::black(second), 0, 1, 0, 0}};
}

Tooltip::Laid Tooltip::lay_out() const {
  Laid out;
  const QFont font = tooltip_font(this);
  const QFontMetrics fm(font);
  out.line_height = fm.lineSpacing();
  const int max_text = kMaxWidth - 2 * kPadX - 2 * kBorder;
  QTextLayout layout(text_, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal widest = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(max_text);
    if (out.lines.size() == kMaxLines) {
      // More text than fits: the fourth line ends with an ellipsis.
      const QString rest = text_.mid(layout.lineAt(kMaxLines - 1).textStart());
      out.lines.back() = fm.elidedText(rest.simplified(), Qt::ElideRight, max_text);
      break;
    }
    out.lines.push_back(text_.mid(line.textStart(), line.textLength()).trimmed());
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  out.width = std::min(max_text, static_cast<int>(std::ceil(widest)));
  return out;
}

int Tooltip::shown_lines() const { return static_cast<int>(lay_out().lines.size()); }

QSize Tooltip::sizeHint() const {
  const Laid laid = lay_out();
  const int w = laid.width + 2 * kPadX + 2 * kBorder;
  const int h = static_cast<int>(laid.lines.size()) * laid.line_height + 2 * kPadY + 2 * kBorder;
  return {w + 2 * kShadowMargin, h + 2 * kShadowMargin};
}

QRect Tooltip::box() const { return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin); }

void Tooltip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b = box();
  for (const Shadow& s : shadows()) paint_shadow(p, b, kRadius, s);
  p.setPen(QPen(border_color_.to_qcolor(), kBorder));
  p.setBrush(background_.to_qcolor());
  p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

  const Laid laid = lay_out();
  p.setFont(tooltip_font(this));
  p.setPen(text_color_.to_qcolor());
  p.setClipRect(b.adjusted(kBorder, kBorder, -kBorder, -kBorder));
  int y = static_cast<int>(b.top()) + kBorder + kPadY;
  const int x = static_cast<int>(b.left()) + kBorder + kPadX;
  const int w = static_cast<int>(b.width()) - 2 * (kBorder + kPadX);
  for (const QString& line : laid.lines) {
    p.drawText(QRect(x, y, w, laid.line_height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += laid.line_height;
  }
}

void paint_shadow(QPainter& painter, const QRectF& box, qreal radius, const Shadow& shadow) {
  if (shadow.color.a <= 0) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  const QRectF base = box.translated(shadow.offset_x, shadow.offset_y)
                          .adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread);
  // The blur as a few widening layers whose alphas add up to the shadow's.
  const int layers = shadow.blur > 0 ? static_cast<int>(std::ceil(shadow.blur)) + 1 : 1;
  QColor c = shadow.color.to_qcolor();
  c.setAlphaF(shadow.color.a / static_cast<float>(layers));
  painter.setBrush(c);
  for (int i = 0; i < layers; ++i) {
    const qreal grow = layers == 1 ? 0 : shadow.blur * (static_cast<qreal>(i) / (layers - 1) - 0.5);
    painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), radius + std::max<qreal>(grow, 0),
                            radius + std::max<qreal>(grow, 0));
  }
  painter.restore();
}

std::function<Tooltip*()> tooltip_view(QString text, const theme::Theme& theme) {
  TooltipSpec spec{std::move(text), theme::blend(theme.hover_tint, theme.background), theme.foreground, theme.border,
                   theme.background};
  return [spec] { return new Tooltip(spec); };
}

void set_hover_tooltip(QWidget* target, std::function<Tooltip*()> make) {
  set_hover_tooltip_at(target, [make = std::move(make)](QPoint) { return make(); });
}

void set_hover_tooltip_at(QWidget* target, std::function<Tooltip*(QPoint)> make) {
  target->setAttribute(Qt::WA_Hover);
  target->installEventFilter(new HoverTooltipFilter(target, std::move(make)));
}

}  // namespace orvo::components
