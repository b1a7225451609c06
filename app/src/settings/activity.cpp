/*
 * Keeps a list of recent agent operations fresh and shows it for the selected workspace. A timer
 * loop reads the audit rows in a core job, stores them in the settings view together with the
 * workspace they were read for, and notifies the view's observers. The page observes the view and,
 * on each notice, changes only the widgets whose content differs from what it last showed. The
 * stored workspace name ties the two halves together: rows whose workspace no longer matches the
 * selection are neither stored nor shown.
 */
#include "settings/activity.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "components/layout.h"
#include "format/format.h"
#include "runtime/run_on_core.h"
#include "settings/button.h"
#include "settings/host/restore.h"
#include "settings/metrics.h"
#include "settings/view.h"
#include "text/text.h"

namespace orvo::settings {
namespace {


bool strip_char(char c) { return c == '"' || c == '[' || c == ']'; }

// Trims quotes and brackets from both ends only: ["docs/a.txt"] becomes docs/a.txt, while such
// characters inside the text stay.
std::string strip_paths(std::string_view paths) {
  std::size_t begin = 0, end = paths.size();
  while (begin < end && strip_char(paths[begin])) ++begin;
  while (end > begin && strip_char(paths[end - 1])) --end;
  return std::string(paths.substr(begin, end - begin));
}

// The whole text must be one array of strings; anything else is no trash.
std::vector<std::string> parse_trash(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into an empty list.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array()) return {};
  std::vector<std::string> out;
  out.reserve(json.size());
  for (const auto& e : json) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// ---- The refresh loop ------------------------------------------------------

void schedule_pass(SettingsView& v);

// Empty when the current search does not match the activity section or no named workspace is
// selected; run_pass then skips the read but keeps the loop alive.
std::optional<std::string> listed_workspace(const SettingsView& v) {
  if (!section_matches(v.query(), false, kActivityTitle)) return std::nullopt;
  return selected_workspace_name(v);
}

// Takes the name by value so that it lives in the coroutine's frame and does not depend on the
// lambda that started it. The raw columns are turned into rows here, inside the job, so the reply
// only has to store them.
boost::asio::awaitable<Result<std::vector<AuditRow>>> load_rows(std::string workspace) {
  auto reading = db_jobs::agent_audit_when_ready(std::move(workspace));
  auto columns = co_await std::move(reading);
  if (!columns) co_return std::unexpected(std::move(columns.error()));
  std::vector<AuditRow> rows;
  rows.reserve(columns->size());
  for (const auto& c : *columns) rows.push_back(read_audit_row(c));
  co_return rows;
}

// One turn of the loop. Each path ends by scheduling the next wait, and after a read that happens
// only once the reply has come, so a slow read delays the next pass instead of overlapping it.
void run_pass(SettingsView& v) {
  auto name = listed_workspace(v);
  if (!name) {
    schedule_pass(v);
    return;
  }
  // The job gets its own copy of the name, because the original moves into the reply handler below
  // for the comparison there.
  auto job = runtime::run_on_core([name = *name]() mutable { return load_rows(std::move(name)); });
  v.activity_task.pass = ui::await_reply(
      ui::WeakHandle<SettingsView>(v.shared_from_this()), job.take_receiver(),
      [asked = std::move(*name)](SettingsView& s, std::optional<Result<std::vector<AuditRow>>> outcome) {
        // Another workspace was picked meanwhile: these rows are not its.
        if (selected_workspace_name(s) == asked) {
          Result<std::vector<AuditRow>> rows = runtime::job_result(std::move(outcome));
          // Errors are shown nowhere: the list is empty then.
          s.activity = rows ? std::move(*rows) : std::vector<AuditRow>{};
          // Set before the notice goes out: observers call activity_is_current, which would
          // otherwise judge the new rows by the previous workspace's name.
          s.activity_workspace = asked;
          s.notify();
        }
        schedule_pass(s);
      });
}

// Starts one wait. The handler holds the view weakly, so a pending wait does not keep a closed
// view alive; run_pass arranges the following wait itself.
void schedule_pass(SettingsView& v) {
  ui::WeakHandle<SettingsView> weak(v.shared_from_this());
  v.activity_task.wait = ui::timers().start(kActivityInterval, [weak] {
    weak.update([](SettingsView& s) { run_pass(s); });
    return false;
  });
}

// ---- The page --------------------------------------------------------------

std::string line1(const AuditRow& r) { return fmt::format("{}  {}", r.tool, result_text(r.result)); }

// The client is trimmed because read_audit_row joins name and version with a space, which is left
// hanging when either is empty.
std::string line2(const AuditRow& r) {
  return fmt::format("{}  {}  {}", format::local_datetime(r.at), text::trim_white_space(r.client), r.paths);
}

// Out of its layout and out of sight now, deleted once the event that may
// be running inside it has returned.
void drop(QPointer<QWidget>& w) {
  // A null pointer is accepted, so callers can drop a widget without first asking whether it was
  // ever made.
  if (!w) return;
  if (auto* parent = w->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(w);
  w->hide();
  w->deleteLater();
  // The pointer would otherwise stay set until the deferred deletion, and checks such as "if
  // (button_)" would still find the dying widget.
  w.clear();
}

// At least one pixel, since Qt rejects a pixel size of zero or less.
QFont font_px(const QFont& base, float size) {
  QFont f = base;
  f.setPixelSize(std::max(1, px(size)));
  return f;
}

// What every row is drawn with, made once per palette and shared.
struct RowLook {
  theme::Theme theme;
  float z = 1;
  QFont big, small;
  int big_height = 0, big_ascent = 0, small_ascent = 0, text_height = 0, row_height = 0;

  RowLook(const SettingsView& v, const QFont& base) : theme(v.palette), z(v.ui_scale) {
    big = font_px(base, 13 * z);
    small = font_px(base, 11 * z);
    const QFontMetrics a(big), b(small);
    big_height = a.height();
    big_ascent = a.ascent();
    small_ascent = b.ascent();
    text_height = a.height() + px(2 * z) + b.height();
    // With a scale of 1 and font heights of 18 and 15, the text is 18 + 2 + 15 = 35 high and the
    // row 35 + 12 = 47. Smaller fonts still leave 24 between the paddings.
    row_height = std::max(text_height, px(24 * z)) + 2 * px(6 * z);
  }
};

// One record: two painted lines and, when its call trashed something, the
// 恢复 button. Painted rather than laid out from labels, so a page of 200
// rows builds quickly; assistive tools read it as text, both lines.
class ActivityRow : public QWidget {
 public:
  ActivityRow(std::shared_ptr<const RowLook> look, std::size_t index, QWidget* parent)
      : QWidget(parent), index_(index), entries_(std::make_shared<std::vector<std::string>>()) {
    setAttribute(Qt::WA_Hover);
    setObjectName(qs(fmt::format("activity-row-{}", index)));
    restyle(std::move(look), nullptr);
  }

  // A new palette; the button is made again in it (`v` null: none yet).
  void restyle(std::shared_ptr<const RowLook> look, SettingsView* v) {
    look_ = std::move(look);
    setFixedHeight(look_->row_height);
    if (button_ && v) {
      drop(button_);
      make_button(*v);
    }
    update();
  }

  void set(SettingsView& v, const AuditRow& r, bool restorable) {
    // Most passes may bring the same rows again; an unchanged one returns here without touching
    // its button or asking for a repaint.
    if (shown_ && *shown_ == r && restorable_ == restorable) return;
    shown_ = r;
    restorable_ = restorable;
    ok_ = r.result == "Ok";
    line1_ = qs(line1(r));
    line2_ = qs(line2(r));
    setAccessibleName(line1_);
    setAccessibleDescription(line2_);
    *entries_ = r.trash;
    if (r.trash.empty() || !restorable) {
      drop(button_);
    } else if (!button_) {
      make_button(v);
    } else {
      // An existing button is kept, not rebuilt: its handler reads the shared entries, already
      // replaced above, so only its description is out of date.
      button_->setAccessibleDescription(button_description());
    }
    place_button();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const RowLook& l = *look_;
    QPainter p(this);
    if (underMouse()) {
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 8 * l.z, 8 * l.z);
      p.fillPath(path, l.theme.hover_tint.to_qcolor());
    }
    const int pad = px(6 * l.z);
    int right = width() - pad;
    // Text stops 8 scaled pixels before the button. At scale 1, a button at x = 340 gives right =
    // 332 and, less the left padding of 6, a text width of 326; longer lines are elided.
    if (button_) right = button_->x() - px(8 * l.z);
    const int w = std::max(0, right - pad);
    int y = (height() - l.text_height) / 2;
    p.setFont(l.big);
    p.setPen((ok_ ? l.theme.foreground : l.theme.danger).to_qcolor());
    // This drawText overload takes the baseline, not the top, hence the added ascent.
    p.drawText(QPoint(pad, y + l.big_ascent), QFontMetrics(l.big).elidedText(line1_, Qt::ElideRight, w));
    y += l.big_height + px(2 * l.z);
    p.setFont(l.small);
    p.setPen(l.theme.muted_foreground.to_qcolor());
    p.drawText(QPoint(pad, y + l.small_ascent), QFontMetrics(l.small).elidedText(line2_, Qt::ElideRight, w));
  }
  void resizeEvent(QResizeEvent*) override { place_button(); }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  QString button_description() const {
    return shown_ ? qs(fmt::format("{}  {}", shown_->tool, shown_->paths)) : QString();
  }
  void make_button(SettingsView& v) {
    // The handler reads the entries the row shows when it is clicked.
    std::shared_ptr<std::vector<std::string>> entries = entries_;
    // The handler owns a share of the entries and holds no pointer to the row, so it does not
    // depend on the row's lifetime.
    QWidget* b = settings_button(v, fmt::format("restore-{}", index_), "恢复",
                                 [entries](SettingsView& s) { host::on_restore_clicked(s, *entries); });
    b->setParent(this);
    b->setAccessibleDescription(button_description());
    // Qt does not show a child added to an already visible parent by itself.
    b->show();
    button_ = b;
    place_button();
  }
  // The button is in no layout, so it is positioned by hand whenever it is made, the row's content
  // is set or the row is resized. It sits at the right edge, centred vertically.
  void place_button() {
    if (!button_) return;
    const int pad = px(6 * look_->z);
    button_->move(width() - pad - button_->width(), (height() - button_->height()) / 2);
  }

  std::size_t index_;
  std::shared_ptr<const RowLook> look_;
  std::optional<AuditRow> shown_;
  bool restorable_ = false;
  bool ok_ = true;
  QString line1_, line2_;
  std::shared_ptr<std::vector<std::string>> entries_;
  QPointer<QWidget> button_;
};

// Rows are text to assistive tools.
QAccessibleInterface* row_accessible(const QString&, QObject* object) {
  // Found by cast because the row class has no Q_OBJECT and so reports its base's class name. Null
  // for other objects lets Qt go on to its other factories.
  if (auto* row = dynamic_cast<ActivityRow*>(object)) return new QAccessibleWidget(row, QAccessible::StaticText);
  return nullptr;
}

void install_row_accessibility() {
  // A static local runs its initialiser once, so creating further pages does not install the
  // factory again.
  static const bool installed = (QAccessible::installFactory(row_accessible), true);
  (void)installed;
}

// Needs at least one item. Only the first suggested name is shown; with three items the total （共 3
// 项） follows it.
QString conflict_text(const RestoreConflict& c) {
  std::string text = fmt::format("原路径已占用，可恢复为「{}」", c.items.front().suggested);
  if (c.items.size() > 1) text += fmt::format("（共 {} 项）", c.items.size());
  return qs(text);
}

// Stacks heading, conflict line, caption and rows, the first three only when they have something
// to say. For each it remembers the content last shown, and rebuild compares against that to leave
// unchanged widgets in place.
class ActivityPage : public QWidget {
 public:
  // The view must already be owned by a shared pointer, as shared_from_this needs one. The first
  // rebuild is called directly, since the observer below ignores a page that is not yet in a
  // visible window.
  explicit ActivityPage(SettingsView& v) : view_(v.shared_from_this()) {
    install_row_accessibility();
    setObjectName("agent-page-活动");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(px(4 * v.ui_scale));
    rows_box_ = new QWidget(this);
    rows_box_->setObjectName("activity-rows");
    auto* rows = new QVBoxLayout(rows_box_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(px(4 * v.ui_scale));
    col->addWidget(rows_box_);
    rebuild(v);
    subscription_ = v.observe([this] {
      // A page the window dropped waits, hidden, for its deletion.
      QWidget* top = window();
      if (top == this || !top->isVisible()) return;
      if (auto v = view_.upgrade()) rebuild(*v);
    });
  }

 private:
  void rebuild(SettingsView& v) {
    const float z = v.ui_scale;
    auto* col = static_cast<QVBoxLayout*>(layout());
    const QRgb background = v.palette.background.to_qcolor().rgba();
    // The background colour stands for the whole palette: when it differs, every part is made or
    // styled again even if its text is the same. The initial 0 makes the first rebuild count as
    // such a change for an opaque background.
    const bool restyle = background != background_;
    background_ = background;

    // Whose activity this is.
    const std::optional<std::string> name = v.forms.empty() ? std::nullopt : selected_workspace_name(v);
    const std::string heading = name ? fmt::format("工作区「{}」的最近操作", *name) : std::string();
    if (heading != heading_text_ || restyle) {
      drop(heading_);
      heading_text_ = heading;
      if (!heading.empty()) {
        heading_ = components::caption(v.palette, z, qs(heading), false);
        heading_->setObjectName("activity-workspace");
        col->insertWidget(0, heading_);
        heading_->show();
      }
    }
    // Layout positions count only live widgets, because drop takes a widget out of the layout at
    // once. With both heading and conflict line present, the conflict line is at 1 and the caption
    // at 2.
    const int top = heading_ ? 1 : 0;
    // Rows read for another workspace than the selected one are not shown.
    static const std::vector<AuditRow> kNone;
    // A reference, so the rows are not copied on each notice; the empty list is static to give it
    // something lasting to refer to.
    const std::vector<AuditRow>& shown = activity_is_current(v) ? v.activity : kNone;

    std::optional<RestoreConflict> conflict = v.forms.empty() ? std::nullopt : v.restore_conflict;
    if (conflict != conflict_shown_ || restyle) {
      drop(conflict_);
      conflict_shown_ = conflict;
      if (conflict) {
        conflict_ = new QWidget;
        conflict_->setObjectName("restore-conflict");
        auto* row = new QHBoxLayout(conflict_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);  // fixed
        QWidget* line = components::caption(v.palette, z, conflict_text(*conflict), true);
        row->addWidget(line);
        row->addWidget(settings_button(v, "restore-copy", "恢复为副本",
                                       [](SettingsView& s) { host::on_restore_copy_clicked(s); }));
        row->addStretch(1);
        col->insertWidget(top, conflict_);
        conflict_->show();
      }
    }

    // The caption of a view without forms, or of an empty list.
    std::string caption = v.forms.empty() ? "还没有工作区" : shown.empty() ? "最近没有操作" : "";
    if (caption != caption_text_ || restyle) {
      drop(caption_);
      caption_text_ = caption;
      if (!caption.empty()) {
        caption_ = components::caption(v.palette, z, qs(caption), false);
        caption_->setObjectName("activity-caption");
        col->insertWidget(top + (conflict_ ? 1 : 0), caption_);
        caption_->show();
      }
    }

    const std::size_t want = v.forms.empty() ? 0 : shown.size();
    auto* rows = static_cast<QVBoxLayout*>(rows_box_->layout());
    // Surplus rows go from the end, so those that remain keep the index used in their object names
    // and button ids.
    while (rows_.size() > want) {
      QPointer<QWidget> last(rows_.back());
      drop(last);
      rows_.pop_back();
    }
    if (restyle || !look_) {
      look_ = std::make_shared<const RowLook>(v, font());
      // Existing rows must be restyled here, because set returns early for unchanged content and
      // would leave them in the old colours.
      for (auto* r : rows_) r->restyle(look_, &v);
    }
    // Many rows at once are made out of sight and shown together: each
    // shown alone would be polished and laid out on its own.
    const bool many = want > rows_.size() + 8;
    if (many) rows_box_->hide();
    while (rows_.size() < want) {
      auto* r = new ActivityRow(look_, rows_.size(), rows_box_);
      rows->addWidget(r);
      if (!many) r->show();
      rows_.push_back(r);
    }
    const std::vector<bool> restorable = restorable_rows(shown);
    // Runs over old and new rows alike, since a row's content or its right to a button may have
    // changed while the count stayed the same.
    for (std::size_t i = 0; i < want; ++i) rows_[i]->set(v, shown[i], restorable[i]);
    rows_box_->setVisible(want > 0);
    // Laid out before the next frame: one painted first would find the new
    // rows squeezed into the old height, overlapping, and paint every one.
    if (many) QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }

  ui::WeakHandle<SettingsView> view_;
  ui::Subscription subscription_;
  QRgb background_ = 0;
  std::string heading_text_;
  QPointer<QWidget> heading_;
  std::string caption_text_;
  QPointer<QWidget> caption_;
  std::optional<RestoreConflict> conflict_shown_;
  QPointer<QWidget> conflict_;
  QWidget* rows_box_ = nullptr;
  std::shared_ptr<const RowLook> look_;
  // Not owning: the rows are children of rows_box_, and a dropped row leaves this list before its
  // deletion.
  std::vector<ActivityRow*> rows_;
};

}  // namespace

// The trimmed name serves both as the key for reading and as the stamp compared later, so both
// sides must come from here. A selection out of range or a blank name gives none.
std::optional<std::string> selected_workspace_name(const SettingsView& v) {
  if (v.selected >= v.forms.size()) return std::nullopt;
  std::string name(text::trim_white_space(v.forms[v.selected].name));
  if (name.empty()) return std::nullopt;
  return name;
}

// Before the first read there is no stamp, and the list counts as current. Once rows are stamped
// "A", selecting "B" or nothing makes this false.
bool activity_is_current(const SettingsView& v) {
  return !v.activity_workspace || v.activity_workspace == selected_workspace_name(v);
}

std::string result_text(std::string_view result) {
  if (result == "Ok") return std::string(result);
  // Refused before storage was touched, as the tool server's codes say.
  static constexpr std::string_view kRefusals[] = {"ReadOnly",     "OutsideWorkspace", "InvalidPath", "InvalidArgument",
                                                   "LimitReached", "TooLarge",         "Conflict"};
  // "Ok" returned above without a mark. "Conflict" becomes "Conflict  已拒绝", and a code not known
  // here falls through to 失败.
  const bool refused = std::find(std::begin(kRefusals), std::end(kRefusals), result) != std::end(kRefusals);
  const char* mark = refused ? "已拒绝" : result == "Cancelled" ? "已取消" : "失败";
  return fmt::format("{}  {}", result, mark);
}

// Each trash entry is offered by the first row that names it. Rows with trash [a], [a] and [a, b]
// give true, false, true, the last one because of b.
std::vector<bool> restorable_rows(const std::vector<AuditRow>& rows) {
  std::vector<bool> out;
  out.reserve(rows.size());
  std::set<std::string_view> offered;
  for (const AuditRow& r : rows) {
    bool fresh = false;
    // The insert stands before the "||" so that it runs for every entry; the other way round,
    // entries after the first fresh one would not be recorded and a later row would offer them
    // again.
    for (const std::string& e : r.trash) fresh = offered.insert(e).second || fresh;
    out.push_back(fresh);
  }
  return out;
}

AuditRow read_audit_row(const db_jobs::AuditColumns& c) {
  return AuditRow{fmt::format("{} {}", c.client_name, c.client_version), c.tool, strip_paths(c.paths), c.result,
                  parse_trash(c.trash), c.at};
}

// Begins with a wait, so the first read comes one interval after this call.
void activity_refresh_task(ui::WeakHandle<SettingsView> view) {
  view.update([](SettingsView& v) { schedule_pass(v); });
}

// The page is returned without a parent; the caller has to place it in a window, which also gives
// it an owner.
QWidget* render_activity_page(SettingsView& v) { return new ActivityPage(v); }

}  // namespace orvo::settings
