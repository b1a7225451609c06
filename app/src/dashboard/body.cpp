/*
 * Builds the dashboard's scrolling body and keeps it current by replacing only what changed.
 * render_body takes a snapshot of the workspace as BodyInputs and stops there if the body was
 * built from an equal one. Otherwise rebuild turns the difference into Reads bits and lists the
 * parts to show, and place_parts keeps, swaps or builds each of them. A part must therefore
 * declare in its reads whatever its build function uses, or it stays on screen with old content.
 * Clicks inside the parts go back to the workspace through weak handles.
 */
#include <algorithm>

#include <QBoxLayout>
#include <QScrollBar>

#include "components/fitted_label.h"
#include "components/icon_widgets.h"
#include "dashboard/bindings.h"
#include "dashboard/elements.h"
#include "dashboard/view.h"
#include "dashboard/tabs.h"
#include "format/format.h"
#include "framework/button.h"
#include "framework/focus_ring.h"
#include "profiles/profile.h"
#include "text_input/actions.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {

namespace {

// Width at zoom 1; rebuild multiplies it, so at zoom 1.5 the column may grow to 1620.
constexpr float kBodyMaxWidth = 1080.0f;

// Called when a click runs, not when the widget is built, so the handler gets the main window of
// that moment, or null without one.
QWidget* window_of(const workspace_model::Workspace& w) {
  return w.windows.main_window ? w.windows.main_window.data() : nullptr;
}

QWidget* empty_state(workspace_model::Workspace& w) {
  const float z = w.zoom;
  const auto& t = w.theme;
  auto* box = new QWidget;
  box->setObjectName("dashboard-empty");
  auto* l = column(box, px(12 * z));
  l->addWidget(components::icon_element(components::Icon::Database, 40 * z, t.muted_foreground), 0, Qt::AlignHCenter);
  l->addWidget(text_label("还没有连接", 16 * z, t.foreground), 0, Qt::AlignHCenter);
  l->addWidget(text_label("添加 S3 连接，查看存储用量和文件分布", 12 * z, t.muted_foreground), 0, Qt::AlignHCenter);

  auto* add = new Box("settings-button-dashboard-add");
  add->fill = t.accent;
  add->hover_fill = t.subtle_fill;
  add->border = t.border;
  add->radius = 4 * z;
  add->setCursor(Qt::PointingHandCursor);
  add->setFixedHeight(px(24 * z));
  add->setAccessibleName("添加 S3");
  // Tab reaches the button, but a mouse click leaves the keyboard focus where it was.
  add->setFocusPolicy(Qt::TabFocus);
  auto* al = row(add, 0);
  al->setContentsMargins(px(10 * z), 0, px(10 * z), 0);
  al->addWidget(text_label("添加 S3", 11 * z, t.on_accent, 500), 0, Qt::AlignCenter);
  // The click reaches the handler through the button binding; the box only
  // keeps the press so the release comes back to it.
  add->on_click = [] {};
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  ui::bind_button<button::ActivateButton>(add, [weak](const ui::ButtonPress&) {
    weak.update([](workspace_model::Workspace& ws) { add_connection(ws, window_of(ws)); });
  });
  // On the accent fill the ring is drawn in the text colour.
  ui::set_focus_ring_color(add, t.foreground.to_qcolor());
  ui::set_focus_ring_radius(add, 4 * z);
  l->addWidget(add, 0, Qt::AlignHCenter);
  return box;
}

QWidget* storage_row_view(workspace_model::Workspace& w, const stats::DashboardStats& stats, std::size_t i, std::int64_t now) {
  const float z = w.zoom;
  const auto& t = w.theme;
  const StorageRow data = storage_row(w, stats, i, now);
  auto* r = new Box(QStringLiteral("storage-row:%1").arg(i));
  r->hover_fill = t.subtle_fill;
  r->radius = 6 * z;
  r->setCursor(Qt::PointingHandCursor);
  r->setFixedHeight(px(28 * z));
  r->setAccessibleName(qs(data.label));
  ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
  // The identity is worked out now and copied into the closure, so the click selects this storage
  // whatever position it has by then. The open icon below carries the index instead.
  const std::string key = profiles::storage_identity(w.profiles[i]);
  r->on_click = [weak, key] { weak.update([&](workspace_model::Workspace& ws) { on_connection_click(ws, key); }); };
  auto* l = row(r, px(8 * z));
  l->addWidget(dashboard::connection_icon(w, i, 20 * z));
  l->addWidget(text_label(data.label, 13 * z, t.foreground, 500));
  auto* bucket = components::with_tooltip_for_stat("storage-bucket", i, data.bucket, t);
  set_mono(bucket, 11 * z);
  bucket->text()->set_font_size(11 * z);
  bucket->text()->set_color(t.muted_foreground);
  // Only the bucket has a stretch factor: it takes the spare width and pushes the figures, the
  // status and the open icon to the right.
  l->addWidget(bucket, 1);
  l->addWidget(stat_cell(z, data.size, t.foreground, 13 * z));
  l->addWidget(stat_cell(z, data.objects, t.foreground, 13 * z));
  l->addWidget(stat_cell(z, data.share, t.foreground, 13 * z));
  l->addWidget(text_label(data.status, 12 * z, t.muted_foreground));

  components::IconButton open;
  open.id = QStringLiteral("storage-open-%1").arg(i);
  open.icon = components::Icon::SquareArrowOutUpRight;
  open.icon_size = 12 * z;
  open.size = 20 * z;
  open.color = t.muted_foreground;
  open.hover_color = t.foreground;
  open.on_click = [weak, i](QMouseEvent& e) {
    // An accepted mouse event does not travel on to the row underneath, whose own click would
    // switch to the connection's page.
    e.accept();
    weak.update([&](workspace_model::Workspace& ws) { open_storage_entry(ws, i, window_of(ws)); });
  };
  auto* button = std::move(open).render();
  button->setObjectName(QStringLiteral("storage-open-%1").arg(i));
  button->setAccessibleName("打开");
  l->addWidget(button);
  return r;
}

QWidget* overview(workspace_model::Workspace& w, const stats::DashboardStats& stats, std::int64_t now) {
  const float z = w.zoom;
  const auto& t = w.theme;
  auto* box = new QWidget;
  box->setObjectName("dashboard-overview");
  auto* l = column(box, px(24 * z));
  auto* header = new QWidget;
  auto* hl = column(header, px(8 * z));
  hl->addWidget(text_label(size_text(stats.summary.bytes), 28 * z, t.foreground, 600));
  auto* line = text_label(totals_line(w, stats), 13 * z, t.muted_foreground);
  line->setObjectName("dashboard-totals");
  hl->addWidget(line);
  l->addWidget(header);

  Box* storage = panel(w, "storage-panel");
  std::vector<Segment> segments;
  const auto values = bar_values(w, stats);
  // Segment i takes the colour of connection i, so bar_values has to keep the order of the
  // profiles.
  for (std::size_t i = 0; i < values.size(); ++i) segments.push_back({values[i], avatar_color(w, i)});
  storage->layout()->addWidget(stacked_bar(std::move(segments), z));
  for (std::size_t i = 0; i < w.profiles.size(); ++i) storage->layout()->addWidget(storage_row_view(w, stats, i, now));
  l->addWidget(section(w, "存储分布", storage));
  return box;
}

}  // namespace

// Records what the body depends on. render_body compares nothing else, so a value that is shown
// but not copied here would not cause a rebuild when it changes.
BodyInputs body_inputs(const workspace_model::Workspace& w, std::int64_t now) {
  BodyInputs in;
  in.profiles = w.profiles;
  for (const auto& c : w.state.connections) in.ids.push_back(c.id);
  in.stats = w.dashboard->stats;
  in.error = w.dashboard->error;
  in.key = w.dashboard->key;
  in.counts = w.dashboard->counts;
  // Stored as a yes or no, not as a width: going from 900 to 800 leaves the inputs equal, and only
  // crossing 760 counts as a change.
  in.wide = w.content_width >= 760.0f;
  in.loading = w.loading || w.saving;
  in.zoom = w.zoom;
  in.background = w.theme.background;
  in.foreground = w.theme.foreground;
  // Whole minutes: shown seconds 120 to 179 all give 2, so passes within one minute find the same
  // value.
  in.minute = workspace_model::shown_clock(now) / 60;
  return in;
}

BodyView::BodyView() {
  setObjectName("dashboard-body");
  setFrameShape(QFrame::NoFrame);
  // The host is resized with the viewport, which is what lets the column's maximum width and the
  // stretches around the parts take effect.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMinimumHeight(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

namespace {

// What a connection's page shows of the statistics: the report, or the
// running row of the selected key.
std::pair<const stats::ConnectionReport*, const stats::ConnectionRow*> page_data(const BodyInputs& in) {
  if (!in.stats || !in.key) return {nullptr, nullptr};
  // A report wins over a running row. The pointers lead into `in` and hold only as long as it
  // does.
  if (in.stats->report) return {&*in.stats->report, nullptr};
  for (const auto& r : in.stats->summary.rows) {
    if (r.key == *in.key && r.running) return {nullptr, &r};
  }
  return {nullptr, nullptr};
}

// Compares what a connection's page as a whole is built from. The error, the loading flag and the
// summary's other rows are left out, so a change in those alone keeps the page.
bool same_page(const BodyInputs& a, const BodyInputs& b) {
  if (!(a.profiles == b.profiles && a.ids == b.ids && a.key == b.key && a.zoom == b.zoom &&
        a.background == b.background && a.foreground == b.foreground && a.stats.has_value() == b.stats.has_value())) {
    return false;
  }
  const auto [report_a, row_a] = page_data(a);
  const auto [report_b, row_b] = page_data(b);
  // Two nulls are equal, one null is a difference, and otherwise the values are compared, since
  // the two snapshots hold separate copies.
  auto same = [](const auto* x, const auto* y) { return x == y || (x && y && *x == *y); };
  return same(report_a, report_b) && same(row_a, row_b);
}

}  // namespace

unsigned changed_inputs(const std::optional<BodyInputs>& before, const BodyInputs& after) {
  // Nothing has been built yet, so every bit is set and each part counts as changed.
  if (!before) return ReadsCounts | ReadsMinute | ReadsWidth | ReadsPage | ReadsRest;
  unsigned changed = 0;
  if (before->counts != after.counts) changed |= ReadsCounts;
  if (before->minute != after.minute) changed |= ReadsMinute;
  if (before->wide != after.wide) changed |= ReadsWidth;
  // The three fields with bits of their own are levelled out first, so what still differs is the
  // rest. Flipping counts alone gives just ReadsCounts; a new error text gives ReadsRest without
  // ReadsPage.
  BodyInputs rest = *before;
  rest.counts = after.counts;
  rest.minute = after.minute;
  rest.wide = after.wide;
  if (!(rest == after)) changed |= ReadsRest;
  // same_page looks at none of the three levelled fields, so without ReadsRest there is nothing
  // for it to find.
  if ((changed & ReadsRest) && !same_page(*before, after)) changed |= ReadsPage;
  return changed;
}

namespace {
constexpr const char* kPartId = "dashboard-part";
constexpr const char* kPartReads = "dashboard-part-reads";
}  // namespace

// Brings the layout's widgets in line with `parts` and returns them in the same order, so
// placed[i] belongs to parts[i]. What a widget was built for is kept on the widget itself, as its
// id and reads properties. The layout must already be set on its owner.
std::vector<QWidget*> place_parts(QBoxLayout* layout, const std::vector<Part>& parts, unsigned changed) {
  QWidget* owner = layout->parentWidget();
  std::vector<QWidget*> current;
  for (int i = 0; i < layout->count(); ++i) {
    // Stretches have no widget and are passed over.
    if (QWidget* w = layout->itemAt(i)->widget()) current.push_back(w);
  }
  auto id_of = [](QWidget* w) { return w->property(kPartId).toString(); };
  // A widget is kept when none of the bits it reads has changed. The overview reads ReadsRest and
  // ReadsMinute: a flip of counts leaves it alone, a new minute replaces it.
  auto valid = [&](QWidget* w) { return !(w->property(kPartReads).toUInt() & changed); };
  auto make = [&](const Part& part) {
    QWidget* widget = part.build();
    widget->setProperty(kPartId, part.id);
    widget->setProperty(kPartReads, part.reads);
    return widget;
  };
  // Shown now, not on the layout's later turn: a hidden part takes no room,
  // and the parts below would move away and back, repainting the page.
  auto show = [&](QWidget* w) {
    if (owner->isVisible()) w->show();
  };
  std::vector<QWidget*> retired;
  std::vector<QWidget*> placed;
  bool same_ids = current.size() == parts.size();
  // The sizes were compared first, so current[i] exists for every i reached here.
  for (std::size_t i = 0; same_ids && i < parts.size(); ++i) same_ids = id_of(current[i]) == parts[i].id;
  if (same_ids) {
    // The same parts in the same places: the changed ones swapped in place,
    // so the layout around them keeps its items and sizes.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      QWidget* w = current[i];
      if (!valid(w)) {
        QWidget* fresh = make(parts[i]);
        // replaceWidget hands back the old layout item, which the caller owns. Deleting the item
        // leaves the old widget alive, to be retired below.
        delete layout->replaceWidget(w, fresh);
        show(fresh);
        retired.push_back(w);
        w = fresh;
      }
      placed.push_back(w);
    }
  } else {
    while (QLayoutItem* item = layout->takeAt(0)) delete item;
    // Parts came, went or moved, so the emptied layout is filled again in order. Deleting the
    // items left the widgets alive, and those still valid are put back.
    for (const auto& part : parts) {
      // Reused widgets are set to null in `current`, so none is taken twice and whatever is left
      // over gets retired.
      auto it = std::find_if(current.begin(), current.end(), [&](QWidget* w) { return w && id_of(w) == part.id; });
      QWidget* widget = nullptr;
      if (it != current.end() && valid(*it)) {
        widget = *it;
        *it = nullptr;
      } else {
        widget = make(part);
      }
      // Asked before addWidget, which makes the owner the parent; afterwards a new widget could
      // not be told from a kept one.
      const bool fresh = widget->parentWidget() != owner;
      layout->addWidget(widget, 0, part.align);
      if (fresh) show(widget);
      placed.push_back(widget);
    }
    for (QWidget* w : current) {
      if (w) retired.push_back(w);
    }
  }
  // An old part may hold the widget whose click led here.
  for (QWidget* w : retired) {
    w->hide();
    w->setParent(nullptr);
    // Deletion waits for the event loop, so a click handler still running in the old part can
    // return first.
    w->deleteLater();
  }
  return placed;
}

void BodyView::rebuild(workspace_model::Workspace& w, BodyInputs inputs) {
  const float z = w.zoom;
  const auto& t = w.theme;
  // The minute the inputs were read at: the status bar reads the same clock.
  const std::int64_t now = inputs.minute * 60;
  // Must come before inputs_ is replaced at the end. On the first pass inputs_ is empty, every bit
  // is set, and the palette, margins and spacing below are all applied.
  const unsigned changed = changed_inputs(inputs_, inputs);
  if (changed & ReadsRest) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, t.background.to_qcolor());
    setPalette(pal);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
  }
  if (!column_) {
    auto* host = new QWidget;
    host->setObjectName("dashboard-host");
    auto* outer = new QHBoxLayout(host);
    column_ = new QWidget;
    column_->setObjectName("dashboard-column");
    column(column_, 0);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes the width up to its maximum, then these two stretches share what is left
    // and centre it. At zoom 1 a viewport of 1400 less 24 on either side leaves 1352: 1080 for the
    // column and about 136 beside it.
    outer->addStretch(0);
    outer->addWidget(column_, 1);
    outer->addStretch(0);
    setWidget(host);
  }
  // The cast relies on column() having given column_ a box layout when it was created.
  auto* cl = static_cast<QBoxLayout*>(column_->layout());
  // Only the zoom moves these; left alone, the kept parts keep their places.
  const bool rest = changed & ReadsRest;
  if (rest) {
    const int pad = px(24 * z);
    widget()->layout()->setContentsMargins(pad, pad, pad, pad);
    column_->setMaximumWidth(px(kBodyMaxWidth * z));
    cl->setSpacing(px(24 * z));
  }

  // The build functions hold references to the workspace, its statistics and the locals here, so
  // they may run only within this call.
  std::vector<Part> parts;
  std::optional<std::vector<Part>> page;
  bool page_built = false;
  if (w.profiles.empty()) {
    parts.push_back({"empty", ReadsRest, [&w] { return empty_state(w); }, Qt::AlignHCenter});
  } else if (!w.dashboard->stats) {
    parts.push_back({"loading", ReadsRest, [&w] { return text_label(std::string(kLoading), 13 * w.zoom, w.theme.muted_foreground); }});
  } else {
    const auto& stats = *w.dashboard->stats;
    if (stats.database_unavailable) {
      parts.push_back({"unavailable", ReadsRest, [&w] {
                         auto* note = text_label(std::string(kUnavailable), 13 * w.zoom, w.theme.muted_foreground);
                         note->setObjectName("dashboard-unavailable");
                         return note;
                       }});
    }
    if (!w.dashboard->key) {
      parts.push_back({"overview", ReadsRest | ReadsMinute, [&w, &stats, now] { return overview(w, stats, now); }});
    } else if ((page = connection_parts(w, stats, now))) {
      // A new page is filled before it is placed, so it comes with its size.
      parts.push_back({"connection-page", ReadsPage, [&w, &page, &page_built] {
                         auto* p = new QWidget;
                         p->setObjectName("connection-page");
                         place_parts(column(p, px(24 * w.zoom)), *page, ~0u);
                         page_built = true;
                         return p;
                       }});
    }
  }
  // Stands outside the choice above, so an error appears below whatever is shown, be it the empty
  // state, the loading text or a page.
  if (w.dashboard->error) {
    parts.push_back({"error", ReadsRest, [&w] {
                       auto* err = text_label(*w.dashboard->error, 13 * w.zoom, w.theme.error);
                       err->setObjectName("dashboard-error");
                       err->setWordWrap(true);
                       return err;
                     }});
  }
  // The column's stretches go while its parts are placed, and come back.
  for (int i = cl->count() - 1; rest && i >= 0; --i) {
    // Runs from the end because takeAt shifts the items behind it. Removing and adding back both
    // depend on `rest`; if only one did, stretches would pile up or vanish.
    if (!cl->itemAt(i)->widget()) delete cl->takeAt(i);
  }
  const auto placed = place_parts(cl, parts, changed);
  if (page && !page_built) {
    auto it = std::find_if(parts.begin(), parts.end(), [](const Part& p) { return p.id == "connection-page"; });
    // `page` holds a value only when its part was pushed, so the search finds it, and its position
    // picks the widget out of `placed`.
    QWidget* holder = placed[static_cast<std::size_t>(it - parts.begin())];
    place_parts(static_cast<QBoxLayout*>(holder->layout()), *page, changed);
  }
  // Without connections the empty state sits in the middle both ways.
  if (rest && w.profiles.empty()) cl->insertStretch(0, 1);
  // With connections this stretch keeps the parts at the top; without them it balances the one
  // inserted above.
  if (rest) cl->addStretch(1);
  // The new baseline for the next comparison, stored last because the move empties `inputs`.
  inputs_ = std::move(inputs);
}

namespace {

// The body is a Tab stop: it reads as the label of the tab it shows.
QString body_name(const workspace_model::Workspace& w) {
  if (w.dashboard->key) {
    for (const auto& p : w.profiles) {
      // If several profiles share the identity, the first one gives the name. A key that matches
      // none falls through to the overview's name.
      if (profiles::storage_identity(p) == *w.dashboard->key) return qs(profiles::display_name(p));
    }
  }
  return QStringLiteral("总览");
}

}  // namespace

QWidget* render_body(workspace_model::Workspace& w, QWidget* current) {
  BodyInputs inputs = body_inputs(w, format::now_unix());
  // A null or a widget of another class gives null here, and a new body is made.
  auto* body = qobject_cast<BodyView*>(current);
  if (!body) body = new BodyView;
  if (const QString name = body_name(w); body->accessibleName() != name) body->setAccessibleName(name);
  // With nothing changed the same widget goes back untouched, keeping its scroll position and its
  // parts.
  if (body->built_from() == inputs) return body;
  body->rebuild(w, std::move(inputs));
  return body;
}

}  // namespace orvo::dashboard
