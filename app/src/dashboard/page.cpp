#include <algorithm>

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>

#include "components/fitted_label.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "dashboard/bindings.h"
#include "dashboard/elements.h"
#include "dashboard/view.h"
#include "dashboard_tabs/tabs.h"
#include "file_icon/icon.h"
#include "format/format.h"
#include "framework/button.h"
#include "profiles/profile.h"
#include "text_input/actions.h"
#include "workspace/workspace.h"

namespace orvo::dashboard {

namespace {

QWidget* window_of(const workspace::Workspace& w) { return w.main_window ? w.main_window.data() : nullptr; }

QLabel* small(workspace::Workspace& w, const std::string& text) {
  auto* l = text_label(text, 10 * w.zoom, w.theme.muted_foreground);
  l->setAlignment(Qt::AlignHCenter);
  return l;
}

// A month's segments, painted from the bottom up 1 px apart: the first type
// of the legend lowest.
class SegmentStack : public QWidget {
 public:
  struct Piece {
    float height = 0;  // px, not zoomed
    theme::Hsla colour;
  };
  SegmentStack(std::vector<Piece> pieces, float radius) : pieces_(std::move(pieces)), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  const std::vector<Piece>& pieces() const { return pieces_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    qreal bottom = height();
    for (const auto& piece : pieces_) {
      const qreal h = piece.height;
      const qreal r = std::min<qreal>(radius_, h / 2);
      p.setBrush(piece.colour.to_qcolor());
      p.drawRoundedRect(QRectF(0, bottom - h, width(), h), r, r);
      bottom -= h + 1;
    }
  }

 private:
  std::vector<Piece> pieces_;
  float radius_;
};

// A chart column "{name}:{i}" (hover group "{name}-{i}"): the 96 px bar area,
// packed at its bottom, over the label; its value sits just above the bar
// and shows only while the pointer is over the column, which also shows
// `tooltip`.
class HoverColumn : public Box {
 public:
  // `area` is the 96 px chart area, made by the caller.
  HoverColumn(workspace::Workspace& w, const char* name, std::size_t i, float gap, QWidget* area)
      : Box(QStringLiteral("%1:%2").arg(QString::fromUtf8(name)).arg(i)), area_(area) {
    components::set_hover_group(this, QStringLiteral("%1-%2").arg(QString::fromUtf8(name)).arg(i));
    on_hover = [this](bool in) {
      if (value_) value_->setVisible(in);
    };
    setMinimumWidth(0);
    layout_ = column(this, px(gap * w.zoom));
    area_->setObjectName("bar-area");
    area_->setFixedHeight(px(kChartHeight * w.zoom));
    layout_->addWidget(area_);
  }

  void finish(workspace::Workspace& w, const std::string& label, const char* label_id, const std::string& value,
              const char* value_id, const std::string& tooltip, int bar_height) {
    auto* l = small(w, label);
    l->setObjectName(label_id);
    layout_->addWidget(l);
    bar_height_ = bar_height;
    value_ = small(w, value);
    value_->setParent(this);
    value_->setObjectName(value_id);
    value_->hide();
    components::set_hover_tooltip(this, components::tooltip_view(qs(tooltip), w.theme));
    setAccessibleName(qs(tooltip));
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    Box::resizeEvent(e);
    place();
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) place();
    return Box::event(e);
  }

 private:
  void place() {
    if (!value_) return;
    const int h = value_->sizeHint().height();
    const int y = area_->y() + area_->height() - bar_height_ - h;
    value_->setGeometry(0, std::max(0, y), width(), h);
    value_->raise();
  }

  QBoxLayout* layout_ = nullptr;
  QWidget* area_ = nullptr;
  QLabel* value_ = nullptr;
  int bar_height_ = 0;
};


QWidget* stats_strip(workspace::Workspace& w, const PageSource& src) {
  const float z = w.zoom;
  Box* p = panel(w, "stats-strip");
  auto* strip = new QWidget;
  auto* sl = row(strip, 0);
  const auto cards = stat_cards(src);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    auto* card = new Box(QStringLiteral("stat-card:%1").arg(i));
    if (i > 0) {
      card->border = w.theme.border;
      card->edges = Edges::Left;
    }
    card->setMinimumWidth(0);
    auto* cl = column(card, px(8 * z));
    cl->setContentsMargins(px(16 * z), 0, px(16 * z), 0);
    cl->addWidget(text_label(cards[i].label, 11 * z, w.theme.muted_foreground));
    auto* value = text_label(cards[i].value, 20 * z, w.theme.foreground, 600);
    value->setObjectName("stat-value");
    cl->addWidget(value);
    sl->addWidget(card, 1);
  }
  p->layout()->addWidget(strip);
  return p;
}

QWidget* measure_switch(workspace::Workspace& w) {
  const float z = w.zoom;
  const auto& t = w.theme;
  auto* sw = new Box("measure-switch");
  sw->fill = t.hover_tint;
  sw->radius = 6 * z;
  auto* l = row(sw, 0);
  const int pad = px(2 * z);
  l->setContentsMargins(pad, pad, pad, pad);
  ui::WeakHandle<workspace::Workspace> weak(w.shared_from_this());
  const std::pair<const char*, bool> choices[] = {{"体积", false}, {"数量", true}};
  for (const auto& [label, counts] : choices) {
    auto* seg = new Box(counts ? "measure-count" : "measure-size");
    seg->radius = 4 * z;
    seg->hover_fill = t.subtle_fill;
    if (w.dashboard_counts == counts) seg->fill = theme::blend(t.hover_tint, t.background);
    seg->setFixedHeight(px(20 * z));
    seg->setCursor(Qt::PointingHandCursor);
    seg->setAccessibleName(QString::fromUtf8(label));
    auto* sl = row(seg, 0);
    sl->setContentsMargins(px(8 * z), 0, px(8 * z), 0);
    sl->addWidget(text_label(label, 12 * z, t.foreground), 0, Qt::AlignCenter);
    seg->on_click = [weak, counts] { weak.update([&](workspace::Workspace& ws) { on_measure_toggle_click(ws, counts); }); };
    l->addWidget(seg);
  }
  return sw;
}

QWidget* types_panel(workspace::Workspace& w, const PageSource& src) {
  const float z = w.zoom;
  const auto& t = w.theme;
  const bool counts = w.dashboard_counts;
  Box* p = panel(w, "types-panel");
  auto* header = new QWidget;
  auto* hl = row(header, 0);
  hl->addWidget(text_label("文件类型", 11 * z, t.muted_foreground, 500));
  hl->addStretch(1);
  hl->addWidget(measure_switch(w));
  p->layout()->addWidget(header);

  const auto entries = type_entries(src, counts);
  const std::int64_t total = type_total(src, counts);
  std::vector<Segment> segments;
  for (const auto& e : entries) segments.push_back({e.value, type_colour(t, e.colour)});
  p->layout()->addWidget(stacked_bar(std::move(segments), z));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("type-row:%1").arg(i));
    line->setFixedHeight(px(28 * z));
    auto* ll = row(line, px(8 * z));
    auto* dot = new Box("swatch");
    dot->fill = type_colour(t, e.colour);
    dot->radius = 4 * z;
    dot->setFixedSize(px(8 * z), px(8 * z));
    ll->addWidget(dot);
    auto* ext = text_label(e.label, 11 * z, t.muted_foreground);
    set_mono(ext, 11 * z);
    ll->addWidget(ext, 1);
    auto* value = text_label(counts ? std::to_string(e.value) : size_text(e.value), 12 * z, t.muted_foreground);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFixedWidth(std::max(px(64 * z), value->sizeHint().width()));
    ll->addWidget(value);
    ll->addWidget(text_label(share_text(e.value, total), 12 * z, t.foreground));
    p->layout()->addWidget(line);
  }
  return p;
}

QWidget* monthly_panel(workspace::Workspace& w, const PageSource& src) {
  const float z = w.zoom;
  const auto& t = w.theme;
  Box* p = panel(w, "monthly-panel");
  const stats::MonthlyByType empty;
  const auto& monthly = src.report ? src.report->monthly : empty;
  if (monthly.months.empty()) {
    p->layout()->addWidget(text_label(std::string(kNoData), 12 * z, t.muted_foreground));
    return section(w, "每月存入", p);
  }
  auto* inner = new QWidget;
  auto* il = column(inner, px(10 * z));
  std::vector<std::pair<std::string, theme::Hsla>> legend;
  for (std::size_t i = 0; i < monthly.series.size(); ++i) {
    legend.emplace_back(monthly.series[i], series_colour(t, i, monthly.series[i]));
  }
  auto* legend_row = new QWidget;
  legend_row->setObjectName("monthly-legend");
  auto* lr = row(legend_row, px(10 * z));
  for (QWidget* item : panel_children(w, legend)) lr->addWidget(item);
  lr->addStretch(1);
  il->addWidget(legend_row);
  const auto months = month_records(monthly, t, w.dashboard_counts);
  auto* bars = new QWidget;
  auto* bl = row(bars, px(6 * z));
  for (QWidget* m : month_bars(w, months, tallest_month(months))) bl->addWidget(m, 1);
  il->addWidget(bars);
  p->layout()->addWidget(inner);
  return section(w, "每月存入", p);
}

QWidget* histogram_panel(workspace::Workspace& w, const PageSource& src) {
  Box* p = panel(w, "histogram-panel");
  auto* bars = new QWidget;
  auto* bl = row(bars, px(8 * w.zoom));
  for (QWidget* b : size_histogram_bars(w, shown_buckets(src))) bl->addWidget(b, 1);
  p->layout()->addWidget(bars);
  return section(w, "大小分布", p);
}

QWidget* header(workspace::Workspace& w, std::size_t i) {
  const float z = w.zoom;
  const auto& t = w.theme;
  const auto& profile = w.profiles[i];
  auto* h = new QWidget;
  h->setObjectName("connection-header");
  auto* hl = row(h, px(12 * z));
  hl->addWidget(dashboard_tabs::connection_icon(w, i, 28 * z));
  auto* names = new QWidget;
  names->setMinimumWidth(0);
  auto* nl = column(names, px(4 * z));
  auto* title = text_label(profiles::display_name(profile), 16 * z, t.foreground, 600);
  title->setObjectName("connection-title");
  nl->addWidget(title);
  const std::string location = profile.endpoint + " · " + profile.bucket + "/" + profile.root;
  auto* loc = components::with_tooltip_for_stat("connection-location", i, location, t);
  set_mono(loc, 11 * z);
  loc->text()->set_font_size(11 * z);
  loc->text()->set_color(t.muted_foreground);
  loc->setAccessibleName(qs(location));
  nl->addWidget(loc);
  hl->addWidget(names, 1);
  hl->addWidget(open_button(w, i));
  return h;
}

}  // namespace

Box* open_button(workspace::Workspace& w, std::size_t i) {
  const float z = w.zoom;
  const auto& t = w.theme;
  auto* b = new Box(QStringLiteral("settings-button-dashboard-open-%1").arg(i));
  b->fill = t.hover_tint;
  b->hover_fill = t.subtle_fill;
  b->border = t.border;
  b->focus_border = t.accent;
  b->radius = 4 * z;
  b->setFixedHeight(px(24 * z));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::TabFocus);
  b->setAccessibleName("打开");
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* l = row(b, 0);
  l->setContentsMargins(px(10 * z), 0, px(10 * z), 0);
  l->addWidget(text_label("打开", 11 * z, t.foreground, 500), 0, Qt::AlignCenter);
  // Keeps the press, so nothing around the button sees the click.
  b->on_click = [] {};
  ui::WeakHandle<workspace::Workspace> weak(w.shared_from_this());
  ui::bind_button<button::ActivateButton>(b, [weak, i](const ui::ButtonPress&) {
    weak.update([&](workspace::Workspace& ws) { open_connection(ws, i, window_of(ws)); });
  });
  return b;
}

std::vector<QWidget*> panel_children(workspace::Workspace& w,
                                     const std::vector<std::pair<std::string, theme::Hsla>>& legend) {
  const float z = w.zoom;
  std::vector<QWidget*> out;
  for (const auto& [label, colour] : legend) {
    auto* item = new QWidget;
    item->setObjectName("legend-item");
    auto* l = row(item, px(4 * z));
    auto* dot = new Box("swatch");
    dot->fill = colour;
    dot->radius = 3 * z;
    dot->setFixedSize(px(6 * z), px(6 * z));
    l->addWidget(dot, 0, Qt::AlignVCenter);
    l->addWidget(text_label(label, 10 * z, w.theme.muted_foreground));
    out.push_back(item);
  }
  return out;
}

std::vector<QWidget*> month_bars(workspace::Workspace& w, const std::vector<MonthRecord>& months,
                                 std::int64_t tallest) {
  const float z = w.zoom;
  const auto& t = w.theme;
  std::vector<QWidget*> out;
  for (std::size_t i = 0; i < months.size(); ++i) {
    const auto& m = months[i];
    const auto heights = month_heights(m.segments, tallest);
    std::vector<SegmentStack::Piece> pieces;
    float stack = static_cast<float>(heights.size()) - 1;
    for (const auto& h : heights) {
      pieces.push_back({h.px, h.segment < 0 ? t.border : m.segments[static_cast<std::size_t>(h.segment)].colour});
      stack += h.px;
    }
    auto* col = new HoverColumn(w, "month-bar", i, 6, new SegmentStack(std::move(pieces), 4 * z));
    col->finish(w, m.label, "month-label", m.total, "month-total", m.tooltip, px(stack));
    out.push_back(col);
  }
  return out;
}

std::vector<QWidget*> size_histogram_bars(workspace::Workspace& w, const std::vector<stats::SizeBucket>& buckets) {
  const float z = w.zoom;
  const auto& t = w.theme;
  std::int64_t largest = 1;
  for (const auto& b : buckets) largest = std::max(largest, b.count);
  std::vector<QWidget*> out;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const auto& b = buckets[i];
    auto* area = new QWidget;
    auto* bars = column(area, 0);
    bars->addStretch(1);
    auto* col = new HoverColumn(w, "size-bucket", i, 8, area);
    const double share = std::max(0.0, static_cast<double>(b.count) / static_cast<double>(largest));
    const int h = px(static_cast<float>(share) * kChartHeight * z);
    auto* bar = new Box("bar");
    bar->fill = t.accent.with_alpha(bucket_opacity(i));
    bar->radius = 4 * z;
    bar->setFixedHeight(h);
    bar->setVisible(h > 0);
    bars->addWidget(bar);
    const std::string count = std::to_string(b.count);
    col->finish(w, b.label, "bucket-label", count, "bucket-count", count, h);
    col->setAccessibleName(qs(b.label + " " + count));
    out.push_back(col);
  }
  return out;
}

QWidget* render_list(workspace::Workspace& w, const char* list_id, std::vector<ListRow> rows, std::size_t profile) {
  const float z = w.zoom;
  const auto& t = w.theme;
  Box* p = panel(w, list_id);
  if (rows.empty()) {
    p->layout()->addWidget(text_label(std::string(kNoData), 12 * z, t.muted_foreground));
    return p;
  }
  ui::WeakHandle<workspace::Workspace> weak(w.shared_from_this());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const RowName name = row_name(list_id, r.path);
    auto* line = new Box(QStringLiteral("%1:%2").arg(QString::fromUtf8(list_id)).arg(i));
    line->setFixedHeight(px(28 * z));
    line->radius = 6 * z;
    line->hover_fill = t.subtle_fill;
    line->setCursor(Qt::PointingHandCursor);
    line->setAccessibleName(qs(r.path));
    line->on_click = [weak, profile, path = r.path] {
      QWidget* window = nullptr;
      if (auto ws = weak.upgrade()) window = window_of(*ws);
      workspace::on_location_click(weak, profile, path, window);
    };
    // One row layout, no box around the icon and names: a list has many rows.
    // The names share the room left by the numbers, three to two.
    auto* ll = row(line, px(8 * z));
    ll->addWidget(file_icon::icon(file_icon::kind_for(name.name, name.is_folder), 16 * z,
                                  theme::blend(t.hover_tint, t.background)));
    auto* n = components::with_tooltip("name", name.name, t);
    n->text()->set_font_size(13 * z);
    n->text()->set_color(t.foreground);
    n->setAccessibleName(qs(name.name));
    ll->addWidget(n, 3);
    auto* folder = components::with_tooltip("path", name.folder, t);
    set_mono(folder, 11 * z);
    folder->text()->set_font_size(11 * z);
    folder->text()->set_color(t.muted_foreground);
    folder->setAccessibleName(qs(name.folder));
    ll->addWidget(folder, 2);
    if (!r.detail.empty()) ll->addWidget(text_label(r.detail, 12 * z, t.muted_foreground));
    auto* value = text_label(r.value, 12 * z, t.foreground);
    value->setObjectName("value");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ll->addWidget(value);
    if (r.tooltip) components::set_hover_tooltip(line, components::tooltip_view(qs(*r.tooltip), t));
    p->layout()->addWidget(line);
  }
  return p;
}

std::optional<std::vector<Part>> connection_parts(workspace::Workspace& w, const stats::DashboardStats& stats,
                                                  std::int64_t now) {
  const auto found = page_source(w, stats);
  if (!found) return std::nullopt;
  const PageSource src = *found;
  std::vector<Part> parts;
  parts.push_back({"header", ReadsPage, [&w, src] { return header(w, src.profile); }});
  if (src.row && src.row->running) {
    parts.push_back({"indexing-note", ReadsPage, [&w] {
                       auto* note = text_label("索引中，数字会继续变化", 12 * w.zoom, w.theme.muted_foreground);
                       note->setObjectName("indexing-note");
                       return note;
                     }});
  }
  if (!src.panels) {
    parts.push_back({"not-indexed", ReadsPage, [&w, src] {
                       Box* card = panel(w, "not-indexed");
                       card->layout()->addWidget(
                           text_label("首次打开这个连接后会自动建立索引", 12 * w.zoom, w.theme.muted_foreground));
                       card->layout()->addWidget(open_button(w, src.profile));
                       return card;
                     }});
    return parts;
  }
  parts.push_back({"stats-strip", ReadsPage, [&w, src] { return stats_strip(w, src); }});
  parts.push_back({"types-panel", ReadsPage | ReadsCounts, [&w, src] { return types_panel(w, src); }});
  parts.push_back({"monthly-panel", ReadsPage | ReadsCounts, [&w, src] { return monthly_panel(w, src); }});
  parts.push_back({"histogram-panel", ReadsPage, [&w, src] { return histogram_panel(w, src); }});
  parts.push_back({"largest-lists", ReadsPage | ReadsMinute | ReadsWidth, [&w, src, now] {
                     const float z = w.zoom;
                     auto* pair = new QWidget;
                     pair->setObjectName("largest-lists");
                     QBoxLayout* pl = w.content_width >= 760.0f ? row(pair, px(24 * z)) : column(pair, px(24 * z));
                     for (const auto& [title, id] : {std::pair{"最大的文件夹", "largest-folders"}, {"最大的文件", "largest-files"}}) {
                       pl->addWidget(section(w, title, render_list(w, id, list_rows(src, id, now), src.profile)), 1);
                     }
                     return pair;
                   }});
  parts.push_back({"recent-files", ReadsPage | ReadsMinute, [&w, src, now] {
                     return section(w, "最近修改",
                                    render_list(w, "recent-files", list_rows(src, "recent-files", now), src.profile));
                   }});
  return parts;
}

}  // namespace orvo::dashboard
