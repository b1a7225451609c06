/*
 * Paints list rows, file-type rows, legend items and chart columns directly, with no child label
 * for each text. Painted supplies the fonts and gathers the texts into an accessible description,
 * which the views request at the end of their constructors. Size hints and painting measure with
 * the same helpers, so a widget given its hinted size has room for its texts. List rows also cache
 * their text widths and their layout; a resize drops the layout, and a font change drops both.
 */
#include "dashboard/painted.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "components/fitted_text.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "file_icon/paint.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What a plain QLabel of `text` asks for.
QSize label_size(const QFont& font, const std::string& text) {
  return QFontMetrics(font).boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, q(text)).size();
}

// `shown` is what gets drawn and may be a shortened form of t.text; `t` supplies the colour here.
// The clip cuts off whatever is wider than `r`, so a text cannot run into its neighbour. Save and
// restore keep the clip, font and pen from reaching the next thing painted.
void draw(QPainter& p, const QFont& font, const PaintedText& t, const QRect& r, int flags, const std::string& shown) {
  p.save();
  p.setClipRect(r);
  p.setFont(font);
  p.setPen(t.colour.to_qcolor());
  p.drawText(r, flags | Qt::TextSingleLine, q(shown));
  p.restore();
}

// A radius of half the side makes the square a circle, which is how both callers use it: 8 with 4,
// and 6 with 3 at zoom 1.
void paint_dot(QPainter& p, const QRectF& r, qreal radius, theme::Hsla colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour.to_qcolor());
  p.drawRoundedRect(r, radius, radius);
  p.restore();
}

// What a box layout gives two items of stretch `a` : `b` that may shrink to
// nothing: `room` split by stretch alone, whatever their texts would like
// (a layout takes a stretched item's minimum as its hint).
std::pair<int, int> share_room(int room, int a, int b) {
  // The second share is the remainder, not a rounding of its own, so the two add up to `room`. For
  // 101 px at 3 : 2, 60.6 rounds to 61 and leaves 40. Negative room counts as 0.
  room = std::max(room, 0);
  const int first = static_cast<int>(std::lround(static_cast<double>(room) * a / (a + b)));
  return {first, room - first};
}

}  // namespace

// Starts from the widget's own font, so a changed widget font shows up in later measuring and
// painting. The second mono family serves characters the first one lacks. The size is held at 1 or
// more because Qt rejects a pixel size of 0.
QFont Painted::font_of(const PaintedText& t) const {
  QFont f = font();
  if (t.mono) f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("WenQuanYi Micro Hei")});
  f.setPixelSize(std::max(1, px(t.size)));
  f.setWeight(static_cast<QFont::Weight>(t.weight));
  return f;
}

// Relies on texts() of the concrete view, so it has to run after that view's members are set.
// Empty texts are left out and do not leave double spaces.
void Painted::describe() {
  QStringList parts;
  for (const auto& t : texts()) {
    if (!t.empty()) parts << q(t);
  }
  setAccessibleDescription(parts.join(' '));
}

// ---- list rows

ListRowView::ListRowView(const QString& id, const workspace_model::Workspace& w, const RowName& name, const ListRow& row)
    : Painted(id),
      kind_(file_icon::kind_for(name.name, name.is_folder)),
      variant_(file_icon::variant_for(theme::blend(w.theme.hover_tint, w.theme.background))),
      icon_size_(16 * w.zoom),
      gap_(8 * w.zoom),
      name_{name.name, 13 * w.zoom, w.theme.foreground},
      folder_{name.folder, 11 * w.zoom, w.theme.muted_foreground, 400, true},
      detail_{row.detail, 12 * w.zoom, w.theme.muted_foreground},
      value_{row.value, 12 * w.zoom, w.theme.foreground} {
  setFixedHeight(px(28 * w.zoom));
  radius = 6 * w.zoom;
  hover_fill = w.theme.subtle_fill;
  setCursor(Qt::PointingHandCursor);
  // Stays empty for a row without a tooltip; the handler tests for that before calling it.
  std::function<components::Tooltip*()> row_tip;
  if (row.tooltip) row_tip = components::tooltip_view(q(*row.tooltip), w.theme);
  auto name_tip = components::tooltip_view(q(name_.text), w.theme);
  auto folder_tip = components::tooltip_view(q(folder_.text), w.theme);
  // Over the name or the folder: its full text while it is shortened, else
  // nothing, as a label of its own would; elsewhere the row's.
  components::set_hover_tooltip_at(this, [this, row_tip, name_tip, folder_tip](QPoint at) -> components::Tooltip* {
    const Laid& l = laid();
    if (l.name.contains(at)) return l.name_short ? name_tip() : nullptr;
    if (l.folder.contains(at)) return l.folder_short ? folder_tip() : nullptr;
    return row_tip ? row_tip() : nullptr;
  });
  describe();
}

std::vector<std::string> ListRowView::texts() const {
  std::vector<std::string> out{name_.text, folder_.text};
  if (!detail_.text.empty()) out.push_back(detail_.text);
  out.push_back(value_.text);
  return out;
}

// Measured on first use and kept until the font changes. Name and folder are summed from grapheme
// widths, the measure that text fitting works with, while detail and value are never shortened and
// use their plain label size.
const ListRowView::Hints& ListRowView::hints() const {
  if (hints_.made) return hints_;
  Hints h;
  h.made = true;
  h.icon = static_cast<int>(std::ceil(icon_size_));
  h.gap = px(gap_);
  auto measure = [&](const PaintedText& t, float& natural, int& line) {
    const QFont f = font_of(t);
    natural = 0;
    for (float x : *text_fit::cached_grapheme_widths(t.text, f, t.size)) natural += x;
    line = QFontMetrics(f).height();
  };
  measure(name_, h.name, h.name_line);
  measure(folder_, h.folder, h.folder_line);
  if (!detail_.text.empty()) h.detail = label_size(font_of(detail_), detail_.text).width();
  h.value = label_size(font_of(value_), value_.text).width();
  hints_ = h;
  return hints_;
}

// Places the parts from left to right and keeps the result for the current width. At 400 px and
// zoom 1, with a 16 px icon, 8 px gaps, a detail of 60 and a value of 50, 242 px remain: 145 for
// the name and 97 for the folder. The value then starts at 350 and ends at the right edge.
const ListRowView::Laid& ListRowView::laid() const {
  if (laid_.width == width()) return laid_;
  const Hints& h = hints();
  const int H = height();
  // Icon, name, folder and value have three gaps between them; a detail adds a fourth. The size
  // hints count the same way and must change together with this.
  const int gaps = (detail_.text.empty() ? 3 : 4) * h.gap;
  const int room = width() - h.icon - h.detail - h.value - gaps;
  // The names three to two, as their stretch factors had them.
  const auto [name_w, folder_w] = share_room(room, 3, 2);
  Laid l;
  l.width = width();
  int x = 0;
  l.icon = QRect(x, (H - h.icon) / 2, h.icon, h.icon);
  x += h.icon + h.gap;
  l.name = QRect(x, (H - h.name_line) / 2, name_w, h.name_line);
  x += name_w + h.gap;
  l.folder = QRect(x, (H - h.folder_line) / 2, folder_w, h.folder_line);
  x += folder_w + h.gap;
  if (!detail_.text.empty()) {
    l.detail = QRect(x, 0, h.detail, H);
    x += h.detail + h.gap;
  }
  l.value = QRect(x, 0, h.value, H);
  // Shortened exactly when the whole does not fit, as fitted text decides.
  l.name_short = h.name > static_cast<float>(name_w) + 0.5f;
  l.folder_short = h.folder > static_cast<float>(folder_w) + 0.5f;
  laid_ = l;
  return laid_;
}

QSize ListRowView::sizeHint() const {
  const Hints& h = hints();
  const int gaps = (detail_.text.empty() ? 3 : 4) * h.gap;
  return {h.icon + static_cast<int>(std::ceil(h.name)) + static_cast<int>(std::ceil(h.folder)) + h.detail + h.value +
              gaps,
          height()};
}

// Name and folder count as 0 because they can be shortened. At this width laid() has exactly 0 px
// left to share between them.
QSize ListRowView::minimumSizeHint() const {
  const Hints& h = hints();
  return {h.icon + h.detail + h.value + (detail_.text.empty() ? 3 : 4) * h.gap, height()};
}

void ListRowView::paintEvent(QPaintEvent* event) {
  // The Box painting comes first, so the icon and texts land on top of it.
  Box::paintEvent(event);
  const Laid& l = laid();
  QPainter p(this);
  file_icon::paint(p, QRectF(l.icon.topLeft(), QSizeF(icon_size_, icon_size_)), kind_, variant_);
  auto fitted = [&](const PaintedText& t, const QRect& r) {
    const QFont f = font_of(t);
    draw(p, f, t, r, Qt::AlignLeft | Qt::AlignVCenter,
         text_fit::width_cache().fitted(t.text, f, t.size, static_cast<float>(r.width())));
  };
  fitted(name_, l.name);
  fitted(folder_, l.folder);
  if (!detail_.text.empty()) draw(p, font_of(detail_), detail_, l.detail, Qt::AlignLeft | Qt::AlignVCenter, detail_.text);
  draw(p, font_of(value_), value_, l.value, Qt::AlignRight | Qt::AlignVCenter, value_.text);
}

void ListRowView::resizeEvent(QResizeEvent* event) {
  // No real width equals -1, so the next laid() computes again. This also covers a change of
  // height alone, which the width comparison would miss.
  laid_.width = -1;
  Box::resizeEvent(event);
}

void ListRowView::changeEvent(QEvent* event) {
  // Both caches depend on the font. The layout has to be dropped explicitly because the width may
  // stay the same, and updateGeometry makes the parent layout ask for the new hints.
  if (event->type() == QEvent::FontChange) {
    hints_.made = false;
    laid_.width = -1;
    updateGeometry();
  }
  Box::changeEvent(event);
}

// ---- file-type rows

TypeRowView::TypeRowView(const QString& id, float z, theme::Hsla dot, PaintedText label, PaintedText value,
                         PaintedText share)
    : Painted(id), z_(z), dot_(dot), label_(std::move(label)), value_(std::move(value)), share_(std::move(share)) {
  setFixedHeight(px(28 * z));
  describe();
}

// At least 64 px at zoom 1, so short values reserve an equal width; a longer text widens its own
// row's column.
int TypeRowView::value_width() const {
  return std::max(px(64 * z_), label_size(font_of(value_), value_.text).width());
}

QSize TypeRowView::sizeHint() const {
  return {px(8 * z_) + label_size(font_of(label_), label_.text).width() + value_width() +
              label_size(font_of(share_), share_.text).width() + 3 * px(8 * z_),
          height()};
}

// Does not call Box::paintEvent, so just the dot and the three texts are drawn. At 300 px and zoom
// 1, with a value of 64 and a share of 40, the label gets 300 - 8 - 64 - 40 - 24 = 164 px. A
// longer label keeps its full width and moves the value and share to the right.
void TypeRowView::paintEvent(QPaintEvent*) {
  const int H = height();
  const int gap = px(8 * z_);
  const int d = px(8 * z_);
  const QFont label_font = font_of(label_);
  const QFont value_font = font_of(value_);
  const QFont share_font = font_of(share_);
  const int value_w = value_width();
  const int share_w = label_size(share_font, share_.text).width();
  // The extension takes what the others leave, never less than its text.
  const int label_w = std::max(label_size(label_font, label_.text).width(), width() - d - value_w - share_w - 3 * gap);
  QPainter p(this);
  paint_dot(p, QRectF(0, (H - d) / 2, d, d), 4 * z_, dot_);
  int x = d + gap;
  draw(p, label_font, label_, QRect(x, 0, label_w, H), Qt::AlignLeft | Qt::AlignVCenter, label_.text);
  x += label_w + gap;
  draw(p, value_font, value_, QRect(x, 0, value_w, H), Qt::AlignRight | Qt::AlignVCenter, value_.text);
  x += value_w + gap;
  draw(p, share_font, share_, QRect(x, 0, share_w, H), Qt::AlignLeft | Qt::AlignVCenter, share_.text);
}

// ---- legend items

LegendItemView::LegendItemView(float z, theme::Hsla dot, PaintedText label)
    : Painted(QStringLiteral("legend-item")), z_(z), dot_(dot), label_(std::move(label)) {
  describe();
}

QSize LegendItemView::sizeHint() const {
  const QSize text = label_size(font_of(label_), label_.text);
  // The taller of dot and text sets the height, and paintEvent centres both in it.
  return {px(6 * z_) + px(4 * z_) + text.width(), std::max(px(6 * z_), text.height())};
}

void LegendItemView::paintEvent(QPaintEvent*) {
  const int d = px(6 * z_);
  const QFont f = font_of(label_);
  QPainter p(this);
  paint_dot(p, QRectF(0, (height() - d) / 2, d, d), 3 * z_, dot_);
  const int x = d + px(4 * z_);
  draw(p, f, label_, QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, label_.text);
}

// ---- chart columns

ChartColumn::ChartColumn(const workspace_model::Workspace& w, const char* name, std::size_t i, float gap,
                         std::vector<Piece> pieces, float radius, PaintedText label, PaintedText value,
                         const std::string& tooltip, int bars_height)
    : Painted(QStringLiteral("%1:%2").arg(QString::fromUtf8(name)).arg(i)),
      gap_(px(gap * w.zoom)),
      z_(w.zoom),
      pieces_(std::move(pieces)),
      radius_(radius),
      label_(std::move(label)),
      value_(std::move(value)),
      bars_height_(bars_height) {
  components::set_hover_group(this, QStringLiteral("%1-%2").arg(QString::fromUtf8(name)).arg(i));
  // The handler is stored in the column itself, so the captured pointer does not outlive it. A
  // repaint is enough, because the value is drawn inside the existing area and the size hints do
  // not count it.
  on_hover = [this](bool in) {
    value_shown_ = in;
    update();
  };
  components::set_hover_tooltip(this, components::tooltip_view(q(tooltip), w.theme));
  // A default that callers may replace after construction, as the size histogram does.
  setAccessibleName(q(tooltip));
  describe();
}

std::vector<std::string> ChartColumn::texts() const {
  if (value_shown_) return {label_.text, value_.text};
  return {label_.text};
}

// Used for the hint and for painting, so columns of equal zoom share one base line however tall
// their bars are.
int ChartColumn::area_height() const { return px(kChartHeight * z_); }

QSize ChartColumn::sizeHint() const {
  const QSize text = label_size(font_of(label_), label_.text);
  return {text.width(), area_height() + gap_ + text.height()};
}

// Equal to the hint, so a layout that respects minimum sizes does not squeeze a column below its
// label.
QSize ChartColumn::minimumSizeHint() const { return sizeHint(); }

// Stacks the pieces upwards from the bottom of the area. With 30 and 20 px in 96, the first spans
// 66 to 96, the gap moves the bottom to 65, and the second spans 45 to 65.
void ChartColumn::paintEvent(QPaintEvent*) {
  const int area = area_height();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  qreal bottom = area;
  for (const auto& piece : pieces_) {
    // Skipped before the gap is taken, so an empty piece leaves no hole in the stack.
    if (piece.height <= 0) continue;
    const qreal h = piece.height;
    // Limits the rounding to half the height: a 2 px piece gets a radius of 1 even if the column
    // asks for 4.
    const qreal r = std::min<qreal>(radius_, h / 2);
    p.setBrush(piece.colour.to_qcolor());
    p.drawRoundedRect(QRectF(0, bottom - h, width(), h), r, r);
    bottom -= h + 1;
  }
  const QFont f = font_of(label_);
  draw(p, f, label_, QRect(0, area + gap_, width(), height() - area - gap_), Qt::AlignHCenter | Qt::AlignTop,
       label_.text);
  if (value_shown_) {
    const QFont vf = font_of(value_);
    const int h = label_size(vf, value_.text).height();
    // The text ends where the stack begins: a 51 px stack in 96 and a 12 px text give a top of 33.
    // For a stack that nearly fills the area the top stays at 0, and the text is drawn over the
    // bar.
    draw(p, vf, value_, QRect(0, std::max(0, area - bars_height_ - h), width(), h), Qt::AlignHCenter | Qt::AlignTop,
         value_.text);
  }
}

}  // namespace orvo::dashboard
