/*
 * Builds the widgets of one connection's page. connection_parts asks page_source where the numbers
 * come from and returns a list of named parts, each with flags and a closure that makes its widget
 * when called. The closures run the panel builders here, which take texts, values and colours from
 * the model functions and hand many of them to views that paint themselves. Zoom, theme and the
 * size-or-count choice come from the workspace at the time a builder runs. Click handlers hold the
 * workspace through a weak handle, so a widget does not keep it alive.
 */
#include <algorithm>

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>

#include "components/fitted_label.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "dashboard/bindings.h"
#include "dashboard/elements.h"
#include "dashboard/painted.h"
#include "dashboard/view.h"
#include "dashboard/tabs.h"
#include "file_icon/icon.h"
#include "format/format.h"
#include "framework/button.h"
#include "profiles/profile.h"
#include "text_input/actions.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

namespace {

// Null when no main window is set; both callers pass that null on unchanged.
QWidget* page_window_of(const workspace_model::Workspace& w) {
  return w.windows.main_window ? w.windows.main_window.data() : nullptr;
}

// The small centred text of a chart column.
PaintedText small(const workspace_model::Workspace& w, const std::string& text) {
  return {text, 10 * w.zoom, w.theme.muted_foreground};
}

QWidget* stats_strip(workspace_model::Workspace& w, const PageSource& src) {
  const float z = w.zoom;
  Box* p = panel(w, "stats-strip");
  auto* strip = new QWidget;
  auto* sl = row(strip, 0);
  const auto cards = stat_cards(src);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    auto* card = new Box(QStringLiteral("stat-card:%1").arg(i));
    // The dividers are left borders on the cards after the first, so four cards show three lines
    // and none at the strip's outer edge.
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

// Two segments, size and count, of which the one matching dashboard->counts is filled. A click
// does not restyle the switch here; it passes the chosen measure to on_measure_toggle_click, and
// the fill follows when the switch is built again.
QWidget* measure_switch(workspace_model::Workspace& w) {
  const float z = w.zoom;
  const auto& t = w.theme;
  auto* sw = new Box("measure-switch");
  sw->fill = t.hover_tint;
  sw->radius = 6 * z;
  auto* l = row(sw, 0);
  const int pad = px(2 * z);
  l->setContentsMargins(pad, pad, pad, pad);
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  const std::pair<const char*, bool> choices[] = {{"体积", false}, {"数量", true}};
  for (const auto& [label, counts] : choices) {
    auto* seg = new Box(counts ? "measure-count" : "measure-size");
    seg->radius = 4 * z;
    seg->hover_fill = t.subtle_fill;
    // Blending the tint over the page background gives the chosen segment a fill that stands out
    // from the switch, which carries the plain tint.
    if (w.dashboard->counts == counts) seg->fill = theme::blend(t.hover_tint, t.background);
    seg->setFixedHeight(px(20 * z));
    seg->setCursor(Qt::PointingHandCursor);
    seg->setAccessibleName(QString::fromUtf8(label));
    auto* sl = row(seg, 0);
    sl->setContentsMargins(px(8 * z), 0, px(8 * z), 0);
    sl->addWidget(text_label(label, 12 * z, t.foreground), 0, Qt::AlignCenter);
    seg->on_click = [weak, counts] { weak.update([&](workspace_model::Workspace& ws) { on_measure_toggle_click(ws, counts); }); };
    key_button(seg, t.accent);
    l->addWidget(seg);
  }
  return sw;
}

// The bar and the rows below it come from the same entries in the same order, and both ask
// type_colour for e.colour, so a row's dot matches its bar segment. Entries and total must be
// taken with the same `counts`, or the percentages would divide counts by bytes.
QWidget* types_panel(workspace_model::Workspace& w, const PageSource& src) {
  const float z = w.zoom;
  const auto& t = w.theme;
  const bool counts = w.dashboard->counts;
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
    p->layout()->addWidget(new TypeRowView(
        QStringLiteral("type-row:%1").arg(i), z, type_colour(t, e.colour), {e.label, 11 * z, t.muted_foreground, 400, true},
        {counts ? std::to_string(e.value) : size_text(e.value), 12 * z, t.muted_foreground},
        {share_text(e.value, total), 12 * z, t.foreground}));
  }
  return p;
}

// A running row has no report, so it takes the same path as a report without months and shows the
// no-data text. `empty` is declared before the reference because `monthly` may refer to it for the
// rest of the method.
QWidget* monthly_panel(workspace_model::Workspace& w, const PageSource& src) {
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
  // The legend keeps the series order, which is also the order of the segments within a month. The
  // name goes in beside the index because the colour of the collected rest depends on the name.
  for (std::size_t i = 0; i < monthly.series.size(); ++i) {
    legend.emplace_back(monthly.series[i], series_colour(t, i, monthly.series[i]));
  }
  auto* legend_row = new QWidget;
  legend_row->setObjectName("monthly-legend");
  auto* lr = row(legend_row, px(10 * z));
  for (QWidget* item : panel_children(w, legend)) lr->addWidget(item);
  lr->addStretch(1);
  il->addWidget(legend_row);
  // The tallest month is taken over the whole list and passed to each column, so the bars share
  // one scale and can be compared with each other.
  const auto months = month_records(monthly, t, w.dashboard->counts);
  auto* bars = new QWidget;
  auto* bl = row(bars, px(6 * z));
  for (QWidget* m : month_bars(w, months, tallest_month(months))) bl->addWidget(m, 1);
  il->addWidget(bars);
  p->layout()->addWidget(inner);
  return section(w, "每月存入", p);
}

QWidget* histogram_panel(workspace_model::Workspace& w, const PageSource& src) {
  Box* p = panel(w, "histogram-panel");
  auto* bars = new QWidget;
  auto* bl = row(bars, px(8 * w.zoom));
  for (QWidget* b : size_histogram_bars(w, shown_buckets(src))) bl->addWidget(b, 1);
  p->layout()->addWidget(bars);
  return section(w, "大小分布", p);
}

// `i` indexes w.profiles without a check, so it must be a valid profile position; connection_parts
// passes the one page_source found.
QWidget* header(workspace_model::Workspace& w, std::size_t i) {
  const float z = w.zoom;
  const auto& t = w.theme;
  const auto& profile = w.profiles[i];
  auto* h = new QWidget;
  h->setObjectName("connection-header");
  auto* hl = row(h, px(12 * z));
  hl->addWidget(dashboard::connection_icon(w, i, 28 * z));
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
  // The names take the stretch, which leaves the icon and the open button at their own widths and
  // pushes the button to the right edge.
  hl->addWidget(names, 1);
  hl->addWidget(open_button(w, i));
  return h;
}

}  // namespace

Box* open_button(workspace_model::Workspace& w, std::size_t i) {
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
  // Tab can reach the button, but a mouse click does not move the focus to it.
  b->setFocusPolicy(Qt::TabFocus);
  b->setAccessibleName("打开");
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* l = row(b, 0);
  l->setContentsMargins(px(10 * z), 0, px(10 * z), 0);
  l->addWidget(text_label("打开", 11 * z, t.foreground, 500), 0, Qt::AlignCenter);
  // Keeps the press, so nothing around the button sees the click.
  b->on_click = [] {};
  // The window is looked up when the button is pressed, not when it is built, so a main window set
  // or replaced in between is the one used. The index is fixed at building time, so the button
  // stands for whatever profile is at that position when pressed.
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  ui::bind_button<button::ActivateButton>(b, [weak, i](const ui::ButtonPress&) {
    weak.update([&](workspace_model::Workspace& ws) { open_connection(ws, i, page_window_of(ws)); });
  });
  return b;
}

// The items come back without a parent. The caller has to add them to a layout, which then hands
// them to the widget that owns it.
std::vector<QWidget*> panel_children(workspace_model::Workspace& w,
                                     const std::vector<std::pair<std::string, theme::Hsla>>& legend) {
  const float z = w.zoom;
  std::vector<QWidget*> out;
  for (const auto& [label, colour] : legend) {
    out.push_back(new LegendItemView(z, colour, {label, 10 * z, w.theme.muted_foreground}));
  }
  return out;
}

// Turns each month into a column of stacked pieces, first segment at the bottom. As with
// panel_children, the widgets have no parent until the caller adds them to a layout.
std::vector<QWidget*> month_bars(workspace_model::Workspace& w, const std::vector<MonthRecord>& months,
                                 std::int64_t tallest) {
  const float z = w.zoom;
  const auto& t = w.theme;
  std::vector<QWidget*> out;
  for (std::size_t i = 0; i < months.size(); ++i) {
    const auto& m = months[i];
    const auto heights = month_heights(m.segments, tallest);
    std::vector<ChartColumn::Piece> pieces;
    // Height of the whole stack, needed to place the value text above it: n pieces have n - 1 gaps
    // of 1 px, the same gap ChartColumn paints. Pieces of 40, 20 and 10 px give 2 + 70 = 72.
    float stack = static_cast<float>(heights.size()) - 1;
    for (const auto& h : heights) {
      // A negative index marks the stub of a month without amounts, drawn in the border colour.
      // The test has to come before the cast, which would turn -1 into a huge index.
      pieces.push_back({h.px, h.segment < 0 ? t.border : m.segments[static_cast<std::size_t>(h.segment)].colour});
      stack += h.px;
    }
    out.push_back(new ChartColumn(w, "month-bar", i, 6, std::move(pieces), 4 * z, small(w, m.label), small(w, m.total),
                                  m.tooltip, px(stack)));
  }
  return out;
}

std::vector<QWidget*> size_histogram_bars(workspace_model::Workspace& w, const std::vector<stats::SizeBucket>& buckets) {
  const float z = w.zoom;
  const auto& t = w.theme;
  // Starting at 1 keeps the division below defined when the list is empty of counts or all of them
  // are 0.
  std::int64_t largest = 1;
  for (const auto& b : buckets) largest = std::max(largest, b.count);
  std::vector<QWidget*> out;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const auto& b = buckets[i];
    // Bars scale to the largest bucket: with counts of 50 and 200 the first has a share of 0.25
    // and, at zoom 1, a height of 24 of the 96 px. A negative count becomes 0, and the column then
    // paints no bar.
    const double share = std::max(0.0, static_cast<double>(b.count) / static_cast<double>(largest));
    const int h = px(static_cast<float>(share) * kChartHeight * z);
    const std::string count = std::to_string(b.count);
    // The rounded height goes in twice, as the single piece and as the height of the stack, so the
    // value text sits right on top of the bar.
    auto* col = new ChartColumn(w, "size-bucket", i, 8, {{static_cast<float>(h), t.accent.with_alpha(bucket_opacity(i))}},
                                4 * z, small(w, b.label), small(w, count), count, h);
    // Must follow the constructor, which sets the bare count as the accessible name; this replaces
    // it with the bucket's label and count.
    col->setAccessibleName(qs(b.label + " " + count));
    out.push_back(col);
  }
  return out;
}

// `list_id` does three jobs: it names the panel, prefixes the row ids (as in "recent-files:0") and
// tells row_name how to split the path. It must therefore be the same id that the rows were made
// with.
QWidget* render_list(workspace_model::Workspace& w, const char* list_id, std::vector<ListRow> rows, std::size_t profile) {
  const float z = w.zoom;
  const auto& t = w.theme;
  Box* p = panel(w, list_id);
  if (rows.empty()) {
    p->layout()->addWidget(text_label(std::string(kNoData), 12 * z, t.muted_foreground));
    return p;
  }
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const RowName name = row_name(list_id, r.path);
    auto* line = new ListRowView(QStringLiteral("%1:%2").arg(QString::fromUtf8(list_id)).arg(i), w, name, r);
    line->setAccessibleName(qs(r.path));
    // The path is copied into the handler because `rows` is gone once this method returns. If the
    // workspace no longer exists at the click, the window stays null and the weak handle is still
    // passed on.
    line->on_click = [weak, profile, path = r.path] {
      QWidget* window = nullptr;
      if (auto ws = weak.upgrade()) window = page_window_of(*ws);
      workspace_model::on_location_click(weak, profile, path, window);
    };
    p->layout()->addWidget(line);
  }
  return p;
}

// Returns nothing when page_source finds no page. Otherwise the order of the list is the header, a
// note while indexing runs, then either the not-indexed card or the panels. No widget is made
// here. The closures refer to `w` and copy `src`, whose row and report are plain pointers, so the
// workspace and the statistics must still exist when a closure runs.
std::optional<std::vector<Part>> connection_parts(workspace_model::Workspace& w, const stats::DashboardStats& stats,
                                                  std::int64_t now) {
  const auto found = page_source(w, stats);
  if (!found) return std::nullopt;
  const PageSource src = *found;
  std::vector<Part> parts;
  parts.push_back({"header", ReadsPage, [&w, src] { return header(w, src.profile); }});
  // Tested apart from src.panels, so the note can also stand above the not-indexed card.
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
  // The flags have to match what a closure reads. This panel and the monthly one look at
  // dashboard->counts, the lists depend on `now`, and the pair of largest lists also depends on
  // content_width. A new input in a builder needs its flag here as well.
  parts.push_back({"types-panel", ReadsPage | ReadsCounts, [&w, src] { return types_panel(w, src); }});
  parts.push_back({"monthly-panel", ReadsPage | ReadsCounts, [&w, src] { return monthly_panel(w, src); }});
  parts.push_back({"histogram-panel", ReadsPage, [&w, src] { return histogram_panel(w, src); }});
  // `now` is copied when the parts are made, so a closure called later still passes that earlier
  // moment to list_rows.
  parts.push_back({"largest-lists", ReadsPage | ReadsMinute | ReadsWidth, [&w, src, now] {
                     const float z = w.zoom;
                     auto* pair = new QWidget;
                     pair->setObjectName("largest-lists");
                     // Side by side from a content width of exactly 760 up, one above the other
                     // below that. The limit is not multiplied by the zoom, while the spacing is.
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
