#include "components/layout.h"

#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QChildEvent>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

#include "components/accessible.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"

namespace orvo::components {

class PlainLabel : public QLabel {
 public:
  PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }
};

namespace {

int px(float v) { return static_cast<int>(std::lround(v)); }

// A box that paints a rounded background, a 1-pixel border and shadows.
class Box : public QWidget {
 public:
  explicit Box(QWidget* parent = nullptr) : QWidget(parent) {}

  std::optional<theme::Hsla> background;
  std::optional<theme::Hsla> border;
  qreal radius = 0;
  std::vector<Shadow> shadows;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal rad = std::min<qreal>(radius, std::min(r.width(), r.height()) / 2);
    for (const Shadow& s : shadows) paint_shadow(p, r, rad, s);
    p.setPen(border ? QPen(border->to_qcolor(), 1) : QPen(Qt::NoPen));
    p.setBrush(background ? QBrush(background->to_qcolor()) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(r, rad, rad);
  }
};

// Clears the window's focus on any press inside the watched tree before the
// pressed widget sees it.
class FocusClearer : public QObject {
 public:
  explicit FocusClearer(QWidget* root) : QObject(root) { watch(root); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      // Qt has already moved the focus to a pressed widget that takes it on a
      // click; any other focus goes.
      auto* pressed = qobject_cast<QWidget*>(watched);
      QWidget* focused = QApplication::focusWidget();
      if (focused && !(pressed && (focused == pressed || pressed->isAncestorOf(focused)))) focused->clearFocus();
    } else if (event->type() == QEvent::ChildAdded) {
      if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) watch(w);
    }
    return false;
  }

 private:
  void watch(QWidget* w) {
    w->installEventFilter(this);
    for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) watch(child);
  }
};

QFont font_px(const QWidget* w, float size, int weight = -1) {
  QFont f = w->font();
  f.setPixelSize(std::max(1, px(size)));
  if (weight > 0) f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// A label that shows one line and cuts the end with "…".
class ElidedLabel : public QWidget {
 public:
  ElidedLabel(QString text, QFont font, theme::Hsla color, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), color_(color) {
    // Read whole, though shown shortened.
    setAccessibleName(text_);
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_), fm.height()};
  }
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
  QString shown() const { return QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color_.to_qcolor());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown());
  }

 private:
  QString text_;
  theme::Hsla color_;
};

// A scrolling box as tall as its wrapped text, up to a limit.
class DetailScroll : public QScrollArea {
 public:
  DetailScroll(QLabel* label, int max_height) : label_(label), max_height_(max_height) {
    setMaximumHeight(max_height);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return std::min(max_height_, label_->heightForWidth(w)); }
  QSize sizeHint() const override {
    const QSize hint = label_->sizeHint();
    return {hint.width(), heightForWidth(hint.width())};
  }

 private:
  QLabel* label_;
  int max_height_;
};

const char* toast_symbol(ToastKind kind) {
  switch (kind) {
    case ToastKind::Success: return "checkmark.circle.fill";
    case ToastKind::Warning: return "exclamationmark.triangle.fill";
    case ToastKind::Error: return "xmark.octagon.fill";
  }
  return "";
}

theme::Hsla toast_color(ToastKind kind, const theme::Theme& t) {
  switch (kind) {
    case ToastKind::Success: return t.success;
    case ToastKind::Warning: return t.warning;
    case ToastKind::Error: return t.error;
  }
  return t.foreground;
}

}  // namespace

PlainLabel* plain_label(const QString& text, float size, theme::Hsla color, QWidget* parent) {
  auto* l = new PlainLabel(text, parent);
  l->setFont(font_px(l, size));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  l->setPalette(pal);
  return l;
}

void clear_focus_on_press(QWidget* box) { new FocusClearer(box); }

QWidget* grow(QWidget* view) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(view);
  w->setMinimumWidth(0);
  w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return w;
}

QWidget* card(const theme::Theme& t, float z) {
  auto* b = new Box;
  b->setObjectName(QStringLiteral("card"));
  b->background = t.background;
  b->border = t.border;
  b->radius = 8 * z;
  const float second = t.background.l >= 0.5f ? 0.03f : 0.06f;
  b->shadows = {Shadow{theme::black(0.12f), 0, 2, 3, 0}, Shadow{theme::black(second), 0, 1, 0, 0}};
  b->setFont(font_px(b, 12 * z));
  QPalette pal = b->palette();
  pal.setColor(QPalette::WindowText, t.foreground.to_qcolor());
  b->setPalette(pal);
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(px(4 * z), px(4 * z), px(4 * z), px(4 * z));
  l->setSpacing(px(1 * z));
  return b;
}

QWidget* caption(const theme::Theme& t, float z, const QString& text, bool error) {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, px(16 * z), 0, px(16 * z));
  l->addWidget(plain_label(text, 11 * z, error ? t.error : t.muted_foreground));
  return w;
}

QWidget* form_field(const theme::Theme& t, float z, const QString& label, const std::optional<QString>& hint,
                    QWidget* control, bool stacked) {
  auto* w = new QWidget;
  w->setMinimumWidth(0);
  QBoxLayout* outer = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(w)) : new QHBoxLayout(w);
  outer->setContentsMargins(0, px(22 * z), 0, px(22 * z));
  outer->setSpacing(px((stacked ? 12 : 24) * z));

  auto* label_block = new QWidget;
  label_block->setObjectName(QStringLiteral("form-field-label"));
  label_block->setMinimumWidth(0);
  label_block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* lb = new QVBoxLayout(label_block);
  lb->setContentsMargins(0, 0, 0, 0);
  lb->setSpacing(px(5 * z));
  lb->addWidget(plain_label(label, 14 * z, t.foreground));
  if (hint) {
    PlainLabel* h = plain_label(*hint, 13 * z, t.muted_foreground);
    h->setWordWrap(true);
    lb->addWidget(h);
  }
  outer->addWidget(label_block, 1, stacked ? Qt::Alignment() : Qt::AlignVCenter);

  auto* control_block = new QWidget;
  control_block->setObjectName(QStringLiteral("form-field-control"));
  control_block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* cb = new QHBoxLayout(control_block);
  cb->setContentsMargins(0, 0, 0, 0);
  cb->addWidget(control);
  outer->addWidget(control_block, 0, stacked ? Qt::AlignLeft : Qt::AlignVCenter);
  return w;
}

QWidget* field_row(const theme::Theme& t, float z, const QString& key, QWidget* control,
                   std::optional<float> width) {
  auto* b = new Box;
  b->setObjectName(QStringLiteral("settings-field-") + key);
  b->background = t.hover_tint;
  b->border = t.border;
  b->radius = 4 * z;
  b->setFixedHeight(px(24 * z));
  if (width) {
    b->setFixedWidth(px(*width * z));
  } else {
    b->setMinimumWidth(0);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(px(8 * z), 0, px(8 * z), 0);
  l->addWidget(grow(control), 0, Qt::AlignVCenter);
  clear_focus_on_press(b);
  return b;
}

QWidget* choice_row(const theme::Theme& t, float z, const QString& key, QWidget* control,
                    std::optional<float> content_height) {
  auto* b = new Box;
  b->setObjectName(QStringLiteral("settings-area-") + key);
  b->background = t.hover_tint;
  b->border = t.border;
  b->radius = 4 * z;
  b->setMinimumHeight(0);
  if (content_height) {
    b->setFixedHeight(px(*content_height * z + 16 * z + 2));
  } else {
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  }
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(px(8 * z), px(8 * z), px(8 * z), px(8 * z));
  l->addWidget(control);
  return b;
}

QWidget* toast(ToastKind kind, const QString& message, const std::optional<QString>& detail,
               const theme::Theme& t, float z) {
  const theme::Hsla color = toast_color(kind, t);
  const bool success = kind == ToastKind::Success;
  auto* b = new Box;
  b->setObjectName(QStringLiteral("toast"));
  // Announced when it shows; the message may be painted shortened.
  set_alert_role(b);
  b->setAccessibleName(message);
  if (detail) b->setAccessibleDescription(*detail);
  b->background = t.background;
  b->border = success ? t.border : color;
  b->radius = success ? 9999 : 8 * z;
  auto* row = new QHBoxLayout(b);
  row->setContentsMargins(px(14 * z), px(8 * z), px(14 * z), px(8 * z));
  row->setSpacing(px(6 * z));
  const Qt::Alignment cross = success && !detail ? Qt::AlignVCenter : Qt::AlignTop;

  SymbolGlyph glyph{QString::fromLatin1(toast_symbol(kind)), std::nullopt, std::nullopt, color, color, 12 * z};
  GlyphWidget* icon = glyph.render();
  icon->setObjectName(QStringLiteral("toast-icon"));
  row->addWidget(icon, 0, cross);

  auto* text = new QWidget;
  text->setObjectName(QStringLiteral("toast-text"));
  text->setMinimumWidth(0);
  text->setMaximumWidth(px((success ? 360 : 420) * z));
  auto* col = new QVBoxLayout(text);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(px(2 * z));
  const QFont message_font = font_px(text, 12 * z, QFont::Medium);
  if (success) {
    auto* m = new ElidedLabel(message, message_font, t.foreground, text);
    m->setObjectName(QStringLiteral("toast-message"));
    col->addWidget(m);
  } else {
    PlainLabel* m = plain_label(message, 12 * z, t.foreground, text);
    m->setObjectName(QStringLiteral("toast-message"));
    m->setFont(message_font);
    m->setWordWrap(true);
    m->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QFontMetrics fm(message_font);
    m->setMaximumHeight(3 * fm.lineSpacing());
    // As wide as its longest line allows, so it wraps only past the block's limit.
    int natural = 0;
    for (const QString& line : message.split(QLatin1Char('\n'))) natural = std::max(natural, fm.horizontalAdvance(line));
    m->setMinimumWidth(std::min(text->maximumWidth(), natural + 1));
    col->addWidget(m);
  }
  if (detail) {
    PlainLabel* d = plain_label(*detail, 11 * z, t.muted_foreground);
    d->setWordWrap(true);
    d->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (success) {
      d->setObjectName(QStringLiteral("workspace-toast-body"));
      d->setMaximumHeight(2 * QFontMetrics(d->font()).lineSpacing());
      col->addWidget(d);
    } else {
      auto* scroll = new DetailScroll(d, px(120 * z));
      scroll->setObjectName(QStringLiteral("workspace-toast-body"));
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setWidgetResizable(true);
      scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll->viewport()->setAutoFillBackground(false);
      d->setAutoFillBackground(false);
      scroll->setWidget(d);
      col->addWidget(scroll);
    }
  }
  row->addWidget(text, 1, cross);
  b->setMaximumWidth(QWIDGETSIZE_MAX);
  return b;
}

}  // namespace orvo::components
