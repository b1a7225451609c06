/*
 * Draws the migration page: the job list, or one open job with its progress, action buttons and
 * deletion form. Each render_page call takes a snapshot of what the layout depends on and rebuilds
 * the column only when it differs from the last one, while the progress bar and line are refreshed
 * in place. Clicks come back through a weak workspace handle to handlers that change the page
 * state, set the run's shared flags or call a hook from job_actions. One widget paints all job
 * rows, so it brings its own hit testing, keyboard focus and accessibility objects.
 */
#include "migration/view.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>

#include "components/button.h"
#include "components/flow_layout.h"
#include "components/layout.h"
#include "framework/button.h"
#include "migration/execution.h"
#include "migration/page.h"
#include "migration/texts.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"
#include "workspace_model/workspace.h"

namespace orvo::migration::view {

namespace {

constexpr std::string_view kNotCarried = "未迁移：ACL、对象版本、Object Lock、桶策略、CORS、生命周期规则";
constexpr std::string_view kRetireHint = "校验通过且保留期结束后，输入源桶名以确认删除源对象。";

// Rounds to the nearest pixel: 11 at zoom 1.25 is 13.75 and becomes 14.
int page_px(float v) { return static_cast<int>(std::lround(v)); }
QString page_qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

using Action = std::function<void(workspace_model::Workspace&)>;

// The page's text button; `action` empty: the disabled button. A
// destructive one is drawn in the danger colour.
QWidget* page_button(workspace_model::Workspace& w, const QString& id, const QString& label, Action action,
                     bool destructive = false) {
  const auto kind = destructive ? components::ButtonKind::Destructive : components::ButtonKind::Default;
  auto* b = new components::Button(id, components::button_look(w.theme, kind, w.zoom));
  b->setFont(components::button_font(b->font(), 11 * w.zoom));
  b->set_metrics(page_px(24 * w.zoom), page_px(10 * w.zoom));
  b->set_label(label);
  if (action) {
    // The handler outlives this call, so it keeps a weak handle rather than the reference w, and
    // owns the action.
    ui::WeakHandle<workspace_model::Workspace> weak(w.shared_from_this());
    b->set_handler([weak, action = std::move(action)](const ui::ButtonPress&) {
      weak.update([&](workspace_model::Workspace& ws) { action(ws); });
    });
  } else {
    b->set_enabled(false);
  }
  return b;
}

QWidget* text_button(workspace_model::Workspace& w, std::string_view name, std::string_view label, Action action,
                     bool destructive = false) {
  return page_button(w, QStringLiteral("settings-button-") + page_qs(name), page_qs(label), std::move(action),
                     destructive);
}

QLabel* page_text(const QString& text, const theme::Theme& t, float z, const QString& id = {}) {
  auto* l = new QLabel;
  // Job titles and messages carry names and prefixes from outside, so markup in them must show as
  // typed.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setText(text);
  QFont f = l->font();
  // Qt takes only pixel sizes above zero, hence the floor for very small zooms.
  f.setPixelSize(std::max(1, page_px(13 * z)));
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, t.foreground.to_qcolor());
  l->setPalette(pal);
  if (!id.isEmpty()) l->setObjectName(id);
  l->setAccessibleName(text);
  return l;
}

// The job rows in one widget, each painted as the page's text button where
// a button widget per job made a list of 1,000 slow to build. Only the rows
// in the exposed part are painted; assistive tools see a list of buttons.
class JobList : public QWidget {
 public:
  // Theme and zoom are copied for the life of the widget. A change of either changes PageShape,
  // which leads to a new list, so the cached sizes need no invalidation. widths_ is sized from
  // rows_, which is declared earlier and therefore already filled.
  JobList(workspace_model::Workspace& w, std::vector<std::pair<std::int64_t, QString>> rows)
      : theme_(w.theme), z_(w.zoom), rows_(std::move(rows)), widths_(rows_.size(), -1),
        weak_(w.shared_from_this()) {
    setObjectName("migration-jobs");
    QFont f = font();
    f.setPixelSize(std::max(1, page_px(11 * z_)));
    f.setWeight(QFont::Medium);
    setFont(f);
    // Widths measured in the font as made here, as the row buttons measured them.
    metrics_.emplace(f);
    row_h_ = page_px(24 * z_);
    gap_ = page_px(12 * z_);
    const int n = static_cast<int>(rows_.size());
    // Gaps lie between rows only: three rows at zoom 1 take 3 * 24 + 2 * 12 = 96 px.
    setFixedHeight(n * row_h_ + std::max(0, n - 1) * gap_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The whole list is one Tab stop and a click does not focus it; focusNextPrevChild moves
    // between the rows.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, Qt sends move events only while a button is held, and hovering would not
    // show.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("迁移任务"));
    ui::bind_activation(this, typeid(button::ActivateButton), [this] {
      if (current_) activate(*current_);
    });
  }

  std::size_t count() const { return rows_.size(); }
  const QString& label(std::size_t ix) const { return rows_[ix].second; }
  // find_job_row looks rows up by this text, for example "migration-job:42" for job 42.
  QString element_id(std::size_t ix) const { return QStringLiteral("migration-job:%1").arg(rows_[ix].first); }
  std::optional<std::size_t> index_of(const QString& id) const {
    for (std::size_t ix = 0; ix < rows_.size(); ++ix) {
      if (element_id(ix) == id) return ix;
    }
    return std::nullopt;
  }
  QRect row_rect(std::size_t ix) const {
    // A width of -1 means not measured yet. Measuring on first use keeps a long list cheap to
    // build, since only rows that are painted, hit or asked about pay for it.
    if (widths_[ix] < 0) widths_[ix] = metrics_->horizontalAdvance(rows_[ix].second) + 2 * page_px(10 * z_);
    return QRect(0, static_cast<int>(ix) * (row_h_ + gap_), widths_[ix], row_h_);
  }
  // Dividing by row plus gap finds the slot, and the rectangle test then rejects the gap and the
  // space right of the button. With 24 px rows and 12 px gaps, y = 30 falls in slot 0 but below
  // its row, so no row is hit.
  std::optional<std::size_t> row_at(QPoint pos) const {
    if (pos.y() < 0 || row_h_ <= 0) return std::nullopt;
    const auto ix = static_cast<std::size_t>(pos.y() / (row_h_ + gap_));
    if (ix >= rows_.size() || !row_rect(ix).contains(pos)) return std::nullopt;
    return ix;
  }
  // current_ outlives the focus so that it can be restored; callers see it only while the list has
  // focus.
  std::optional<std::size_t> current() const { return hasFocus() ? current_ : std::nullopt; }
  bool in_view(std::size_t ix) const { return isVisible() && !visibleRegion().intersected(row_rect(ix)).isEmpty(); }
  void activate(std::size_t ix) {
    if (ix >= rows_.size()) return;
    // The id is copied out first, so the update does not depend on rows_.
    const std::int64_t id = rows_[ix].first;
    weak_.update([&](workspace_model::Workspace& ws) { open_job(ws, id); });
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (rows_.empty()) return;
    const QRect area = e->rect();
    const int step = row_h_ + gap_;
    // Works out which slots touch the exposed area. With a step of 36, an area from y = 100 to 150
    // gives first = 2 and last = 5. Row 2 ends at y = 95, so the intersection test below drops it
    // and rows 3 and 4 are painted.
    const std::size_t first = static_cast<std::size_t>(std::max(0, area.top() / step));
    const std::size_t last = std::min(rows_.size(), static_cast<std::size_t>(area.bottom() / step) + 1);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = 4 * z_;
    const QColor fill = theme_.hover_tint.to_qcolor(), hover_fill = theme_.subtle_fill.to_qcolor();
    const QColor border = theme_.border.to_qcolor(), accent = theme_.accent.to_qcolor();
    const QColor text = theme_.foreground.to_qcolor();
    const auto focused = current();
    for (std::size_t ix = first; ix < last; ++ix) {
      const QRect box = row_rect(ix);
      if (!box.intersects(area)) continue;
      QPainterPath path;
      // The half-pixel inset centres the 1 px border on whole pixels and keeps it inside the row.
      path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
      p.fillPath(path, hovered_ == ix ? hover_fill : fill);
      p.setPen(QPen(focused == ix ? accent : border, 1));
      p.drawPath(path);
      p.setPen(text);
      p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, rows_[ix].second);
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override { hover(row_at(e->position().toPoint())); }
  void leaveEvent(QEvent*) override { hover(std::nullopt); }
  void mousePressEvent(QMouseEvent* e) override {
    // A press with another button clears the remembered row, so a left release after it opens
    // nothing.
    pressed_ = e->button() == Qt::LeftButton ? row_at(e->position().toPoint()) : std::nullopt;
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const auto at = row_at(e->position().toPoint());
    // The remembered row is cleared whatever happens next. A job opens only when press and release
    // hit the same row; the check on `at` keeps two empty values from counting as a match.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    e->accept();
    if (e->button() == Qt::LeftButton && at && at == pressed) activate(*at);
  }
  // Space when the keymap leaves it to the widget.
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Space && current_ && e->modifiers() == Qt::NoModifier) {
      e->accept();
      activate(*current_);
      return;
    }
    QWidget::keyPressEvent(e);
  }
  // Tab walks the rows as it walked the row buttons before, then leaves.
  bool focusNextPrevChild(bool next) override {
    // With three rows, Tab on row 0 or 1 moves down and on row 2 falls through to Qt, which leaves
    // the list. Backtab mirrors this and leaves from row 0.
    if (current_ && hasFocus()) {
      if (next && *current_ + 1 < rows_.size()) return move_current(*current_ + 1), true;
      if (!next && *current_ > 0) return move_current(*current_ - 1), true;
    }
    return QWidget::focusNextPrevChild(next);
  }
  void focusInEvent(QFocusEvent* e) override {
    if (rows_.empty()) return;
    // Tab enters at the first row and Backtab at the last. Other reasons, such as the window
    // becoming active again, return to the row that was current, or to row 0 if there was none.
    if (e->reason() == Qt::TabFocusReason) current_ = 0;
    if (e->reason() == Qt::BacktabFocusReason) current_ = rows_.size() - 1;
    move_current(current_.value_or(0));
  }
  void focusOutEvent(QFocusEvent*) override {
    // Only a repaint is needed: current() is already empty without focus, so the accent border
    // goes while current_ is kept.
    if (current_) update(row_rect(*current_));
  }

 private:
  void hover(std::optional<std::size_t> ix) {
    // Mouse moves within one row end here; otherwise only the row left and the row entered are
    // repainted.
    if (ix == hovered_) return;
    if (hovered_) update(row_rect(*hovered_));
    hovered_ = ix;
    if (ix) update(row_rect(*ix));
    setCursor(ix ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  void move_current(std::size_t ix);

  theme::Theme theme_;
  float z_;
  std::vector<std::pair<std::int64_t, QString>> rows_;
  std::optional<QFontMetrics> metrics_;
  mutable std::vector<int> widths_;
  ui::WeakHandle<workspace_model::Workspace> weak_;
  int row_h_ = 0, gap_ = 0;
  std::optional<std::size_t> hovered_, pressed_, current_;
};

// A job row to assistive tools: a button named by its label.
class JobRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  JobRowAccessible(JobList* list, std::size_t ix) : list_(list), ix_(ix) {}
  // list_ is a QPointer and turns null when the widget is destroyed, so an assistive tool still
  // holding this row gets an invalid object instead of a dangling one.
  bool isValid() const override { return list_ && ix_ < list_->count(); }
  // A row has no QObject behind it, which is why JobListAccessible registers it and tracks it by
  // id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? list_->label(ix_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = list_->row_rect(ix_);
    // Assistive tools expect screen coordinates, while row_rect is relative to the list.
    return QRect(list_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.focusable = true;
    // An empty current() equals no index, so no row reports focus while the list lacks it.
    s.focused = list_->current() == ix_;
    s.offscreen = !list_->in_view(ix_);
    s.invisible = !list_->isVisible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: with two base classes the action interface sits at a different address
    // from this, and the result travels as void*.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return isValid() ? QStringList{pressAction()} : QStringList{}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && isValid()) list_->activate(ix_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<JobList> list_;
  std::size_t ix_;
};

// The list's interface; a row's is made when first asked for.
class JobListAccessible : public QAccessibleWidget {
 public:
  explicit JobListAccessible(JobList* list) : QAccessibleWidget(list, QAccessible::List) {}
  ~JobListAccessible() override {
    // Rows registered in child() are not tied to a QObject that would remove them, so they are
    // released here along with the list's interface.
    for (const auto& [ix, id] : rows_) QAccessible::deleteAccessibleInterface(id);
  }
  JobList* list() const { return static_cast<JobList*>(widget()); }
  int childCount() const override { return static_cast<int>(list()->count()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || static_cast<std::size_t>(index) >= list()->count()) return nullptr;
    const auto ix = static_cast<std::size_t>(index);
    // The same index gives the same object each time, so a tool can compare rows it was handed
    // earlier. Ids are kept instead of pointers and resolved through Qt's registry.
    if (auto it = rows_.find(ix); it != rows_.end()) return QAccessible::accessibleInterface(it->second);
    auto* row = new JobRowAccessible(list(), ix);
    rows_.emplace(ix, QAccessible::registerAccessibleInterface(row));
    return row;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Only rows already handed out can be found; an interface that child() did not make gives -1.
    for (const auto& [ix, id] : rows_) {
      if (QAccessible::accessibleInterface(id) == child) return static_cast<int>(ix);
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // x and y arrive in screen coordinates and row_at wants the list's own.
    const auto ix = list()->row_at(list()->mapFromGlobal(QPoint(x, y)));
    return ix ? child(static_cast<int>(*ix)) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const auto ix = list()->current();
    return ix ? child(static_cast<int>(*ix)) : nullptr;
  }

 private:
  mutable std::unordered_map<std::size_t, QAccessible::Id> rows_;
};

QAccessibleInterface* job_list_factory(const QString&, QObject* object) {
  // JobList has no meta-object, so the class name Qt passes cannot identify it and the cast
  // decides. Null leaves the object to Qt's other factories.
  if (auto* list = dynamic_cast<JobList*>(object)) return new JobListAccessible(list);
  return nullptr;
}

void JobList::move_current(std::size_t ix) {
  // Both the old and the new row are repainted so that the accent border moves.
  if (current_) update(row_rect(*current_));
  current_ = ix;
  update(row_rect(ix));
  // The focus event is sent by hand because Qt sees one focused widget whichever row is current.
  // It is skipped when no assistive tool is active, which also avoids creating row objects for
  // nothing.
  if (!hasFocus() || !QAccessible::isActive()) return;
  if (QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this)) {
    if (QAccessibleInterface* row = list->child(static_cast<int>(ix))) {
      QAccessibleEvent event(row, QAccessible::Focus);
      QAccessible::updateAccessibility(&event);
    }
  }
}

// The painted track and fill, read by assistive tools as its texts.
class ProgressBar : public QWidget {
 public:
  ProgressBar(const theme::Theme& t, float z) : theme_(t) {
    setObjectName("migration-progress");
    setFixedHeight(std::max(1, page_px(4 * z)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void set(float fraction, const QString& name) {
    // Every render calls this, so an unchanged value causes no repaint and no accessibility
    // update.
    if (fraction == fraction_ && name == accessibleName()) return;
    fraction_ = fraction;
    setAccessibleName(name);
    setAccessibleDescription(QStringLiteral("%1%").arg(std::lround(fraction * 100.0f)));
    update();
  }
  float fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), theme_.hover_tint.to_qcolor());
    // At fraction 0.25 and a width of 400 the fill is 100 px. A fraction that rounds to no pixels,
    // or the initial -1, leaves the bare track.
    const int fill = static_cast<int>(std::lround(static_cast<double>(fraction_) * width()));
    if (fill > 0) p.fillRect(QRect(0, 0, fill, height()), theme_.accent.to_qcolor());
  }

 private:
  theme::Theme theme_;
  // Outside the range of fraction_done, so the first set() is not taken for unchanged.
  float fraction_ = -1;
};

// What a build of the column reads; the progress bar and line are not in it.
struct PageShape {
  // Anything new that build() reads from the workspace or page needs a field here, or a change of
  // it will not rebuild the column. The defaulted comparison picks new fields up by itself.
  float zoom = 1;
  bool light = false;
  std::optional<std::int64_t> open_job;
  std::string title;
  std::vector<std::pair<std::int64_t, std::string>> rows;
  bool busy = false;
  bool running = false;
  bool stopping = false;  // the run was asked to pause or cancel
  bool retire = false;
  std::string retire_scope;
  std::string notice, error;
  // Kept apart from the texts so that an empty message differs from no message.
  bool has_notice = false, has_error = false;
  bool operator==(const PageShape&) const = default;
};

// Copies values out of the page, so the snapshot can still be compared after the page has changed.
// Rows are filled only for the list and the title only for an open job, which keeps changes to the
// hidden one from causing a rebuild.
PageShape shape_of(const workspace_model::Workspace& w, const MigrationPage& p) {
  PageShape s;
  s.zoom = w.zoom;
  s.light = w.state.light_theme;
  s.open_job = p.open_job;
  s.busy = p.busy;
  s.running = p.active_run.has_value();
  // Read from the run's shared flags, so a pause or cancel click changes the shape at the next
  // render and disables both buttons.
  s.stopping = p.active_run && (p.active_run->control.pause->load() || p.active_run->control.cancel->load());
  if (p.open_job) {
    s.title = title_text(p);
    s.retire = p.loaded_job && p.loaded_job->options.allow_retire;
    // Once retired, nothing of the job is left to delete.
    const std::string state = p.loaded_job ? p.loaded_job->state : std::string();
    // An empty scope makes build() leave out the line that says what would be deleted; the rest of
    // the form stays.
    if (s.retire && state != migrate::job_state::kRetired && state != migrate::job_state::kRetiring) {
      s.retire_scope = retire_scope(*p.loaded_job);
    }
  } else {
    s.rows.reserve(p.jobs.size());
    // The label contains the live state, so a run that starts, pauses or ends also rebuilds the
    // list.
    for (const auto& j : p.jobs) s.rows.emplace_back(j.id, job_label(p, j));
  }
  // The assignment inside the condition is meant: it records the flag and guards the dereference
  // in one step.
  if ((s.has_notice = static_cast<bool>(p.notice))) s.notice = *p.notice;
  if ((s.has_error = static_cast<bool>(p.error))) s.error = *p.error;
  return s;
}

// The page's scroll area. It remembers the last shape and points into the current column at the
// two widgets that change without a rebuild.
class PageView : public QScrollArea {
 public:
  PageView() {
    // A function-local static installs the factory once per process, when the first page is made
    // and so before render() can create a JobList.
    static const bool installed = (QAccessible::installFactory(job_list_factory), true);
    (void)installed;
    setObjectName("migration-page");
    // Not a Tab stop itself: the controls it holds are.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

  void render(workspace_model::Workspace& w) {
    MigrationPage& p = page(w);
    PageShape s = shape_of(w, p);
    // The first render has no shape and always builds. The shape is stored after the build, which
    // still reads s.
    if (!shape_ || *shape_ != s) build(w, p, s);
    shape_ = std::move(s);
    // The bar exists only while a job is open, and build() makes line_ together with it, so one
    // test covers both.
    if (bar_) {
      const JobCounters c = job_counters(p);
      bar_->set(fraction_done(c), QString::fromStdString(progress_name(c)));
      const QString line = QString::fromStdString(progress_line(p));
      if (line_->text() != line) {
        line_->setText(line);
        line_->setAccessibleName(line);
      }
    }
  }

 private:
  void build(workspace_model::Workspace& w, MigrationPage& p, const PageShape& s) {
    const float z = w.zoom;
    const theme::Theme& t = w.theme;
    // Both point into the column about to be replaced. The list view does not set them again, so
    // leaving them would make render() use widgets awaiting deletion.
    bar_ = nullptr;
    line_ = nullptr;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, t.background.to_qcolor());
    setPalette(pal);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    column->setObjectName("migration-column");
    auto* l = new QVBoxLayout(column);
    const int pad = page_px(16 * z);
    l->setContentsMargins(pad, pad, pad, pad);
    l->setSpacing(page_px(12 * z));
    auto add_left = [&](QWidget* child) { l->addWidget(child, 0, Qt::AlignLeft); };

    // An empty Action gives the disabled button, which is how a busy page refuses a new migration.
    add_left(text_button(w, "new-migration", "新建迁移", s.busy ? Action() : Action(on_new_migration)));
    if (s.open_job) {
      add_left(text_button(w, "jobs-back", "返回任务列表", back_to_list));
      l->addWidget(page_text(QString::fromStdString(s.title), t, z, "migration-title"));
      bar_ = new ProgressBar(t, z);
      l->addWidget(bar_);
      line_ = page_text(QString(), t, z, "migration-progress-line");
      l->addWidget(line_);
      l->addWidget(page_text(page_qs(kNotCarried), t, z, "migration-not-carried"));
      l->addWidget(action_row(w, s));
      if (s.retire) {
        l->addWidget(components::caption(t, z, page_qs(kRetireHint), true));
        if (!s.retire_scope.empty()) {
          l->addWidget(page_text(QString::fromStdString(s.retire_scope), t, z, "migration-retire-scope"));
        }
        // A theme or zoom met since the input was made.
        text_input::TextInputStyle style = workspace_model::input_style(t);
        // Scaled on a fresh copy of the theme's style at each build, so repeated builds do not
        // multiply the zoom.
        style.font_size *= z;
        style.line_height *= z;
        p.retire_input->set_colors(style);
        // Only the view is new; the input it shows belongs to the page and is shared by successive
        // columns.
        auto* input = new text_input::TextInputView(p.retire_input);
        input->setObjectName("retire-confirm-input");
        input->setAccessibleName(page_qs(kRetirePlaceholder));
        add_left(components::field_row(t, z, QStringLiteral("retire-confirm"), input, 280.0f));
        Action retire;
        // While the page is busy the action stays empty and the delete button is drawn disabled.
        // Otherwise the hook is looked up at the click, and an unset one does nothing.
        if (!s.busy) {
          retire = [](workspace_model::Workspace& ws) {
            if (auto& act = job_actions().retire_confirmed) act(ws);
          };
        }
        add_left(text_button(w, "retire", "删除源对象", std::move(retire), true));
      }
    } else if (s.rows.empty()) {
      l->addWidget(page_text(QStringLiteral("还没有迁移任务"), t, z, "migration-empty"));
    } else {
      std::vector<std::pair<std::int64_t, QString>> rows;
      rows.reserve(s.rows.size());
      for (const auto& [id, label] : s.rows) rows.emplace_back(id, QString::fromStdString(label));
      l->addWidget(new JobList(w, std::move(rows)));
    }
    if (s.has_notice) l->addWidget(page_text(QString::fromStdString(s.notice), t, z, "migration-notice"));
    if (s.has_error) l->addWidget(page_text(QString::fromStdString(s.error), t, z, "migration-error"));
    l->addStretch(1);
    // The old column goes on a later turn: the button whose click led here
    // may still be handling it.
    if (QWidget* old = takeWidget()) old->deleteLater();
    // setWidget deletes a widget it still holds at once, so the old column has to be taken out
    // before this.
    setWidget(column);
  }

  QWidget* action_row(workspace_model::Workspace& w, const PageShape& s) {
    auto* row = new QWidget;
    row->setObjectName("migration-actions");
    // Wraps, so a narrow window keeps every button in sight.
    const int gap = page_px(8 * w.zoom);
    auto* l = new components::FlowLayout(row, gap, gap);
    // Wraps a JobActions member as a button action. The member is read when the button is clicked,
    // so a hook set after the column was built still takes effect, and an empty one makes the
    // click do nothing.
    auto hook = [](std::function<void(workspace_model::Workspace&)> JobActions::*member) {
      return [member](workspace_model::Workspace& ws) {
        if (auto& act = job_actions().*member) act(ws);
      };
    };
    // The labels serve as button names too, so the first one's id is "settings-button-继续".
    const std::pair<std::string_view, Action> kActions[] = {
        {"继续", execution::continue_run},
        {"增量同步", hook(&JobActions::incremental_sync)},
        {"收尾增量", hook(&JobActions::final_sync)},
        {"校验", hook(&JobActions::verify)},
        {"重试失败", hook(&JobActions::retry_failed)},
        {"导出 CSV", hook(&JobActions::export_csv)},
        {"刷新",
         [](workspace_model::Workspace& ws) {
           // What the page shows is read again; the last action's lines go.
           MigrationPage& p = page(ws);
           p.notice.reset();
           p.error.reset();
           reload_jobs(ws);
           ws.notify();
         }},
    };
    // A busy page disables all of these at once; pause and cancel below depend on the run instead.
    for (const auto& [label, action] : kActions) l->addWidget(text_button(w, label, label, s.busy ? Action() : action));
    // Asked once, the run is stopping: the page says so until it has.
    const bool live = s.running && !s.stopping;
    // Enabled only for a run not yet asked to stop, even while the page is busy with another task.
    l->addWidget(text_button(w, "pause", "暂停", live ? Action(on_pause_clicked) : Action()));
    l->addWidget(text_button(w, "cancel", "取消", live ? Action(on_cancel_run_clicked) : Action()));
    return row;
  }

  // Empty until the first render.
  std::optional<PageShape> shape_;
  ProgressBar* bar_ = nullptr;
  QLabel* line_ = nullptr;
};

}  // namespace

// Finds a row by its element id below `page`. The rectangle is in the list's coordinates, and the
// accessible object is null if Qt has no interface for the list. A null page or an unknown id
// gives no result.
std::optional<JobRow> find_job_row(QWidget* page, const QString& id) {
  if (!page) return std::nullopt;
  // JobList has no meta-object of its own: found by name, then cast.
  for (QWidget* child : page->findChildren<QWidget*>(QStringLiteral("migration-jobs"))) {
    auto* list = dynamic_cast<JobList*>(child);
    const auto ix = list ? list->index_of(id) : std::nullopt;
    if (!ix) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(list);
    return JobRow{list, list->row_rect(*ix), a ? a->child(static_cast<int>(*ix)) : nullptr};
  }
  return std::nullopt;
}

// One shared set of hooks. Buttons look them up at each click, so they can be set at any time;
// until then they are empty.
JobActions& job_actions() {
  static JobActions actions;
  return actions;
}

// Reuses `current` when it is already a migration page, which keeps its shape and avoids needless
// rebuilds. Otherwise it returns a new view without a parent for the caller to place; `current`
// itself is left alone.
QWidget* render_page(workspace_model::Workspace& w, QWidget* current) {
  auto* view = dynamic_cast<PageView*>(current);
  if (!view) view = new PageView();
  view->render(w);
  return view;
}

void open_job(workspace_model::Workspace& w, std::int64_t id) {
  MigrationPage& p = page(w);
  // The lines told of another job's action.
  if (p.open_job != id) {
    p.notice.reset();
    p.error.reset();
  }
  // Set before the reload starts, because the reload also fetches the open job's record.
  p.open_job = id;
  reload_jobs(w);
}

void back_to_list(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  p.open_job.reset();
  // Dropped with the open job so that the next one shows "迁移 #{}" until its own record arrives,
  // not this job's title and counters.
  p.loaded_job.reset();
  w.notify();
}

void on_pause_clicked(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.active_run) return;
  // Two flags are needed: pause stops the pass in progress, and stop_repeat keeps the run task
  // from starting another. active_run stays set, so the page goes on showing the run while it
  // stops.
  p.active_run->control.pause->store(true);
  p.active_run->stop_repeat->store(true);
  // The speed ticker's next redraw shows "正在暂停…" until the run has stopped.
}

void on_cancel_run_clicked(workspace_model::Workspace& w) {
  MigrationPage& p = page(w);
  if (!p.active_run) return;
  // Works like pause with the cancel flag, and likewise asks for no redraw itself. Without an
  // active run a late click has no effect.
  p.active_run->control.cancel->store(true);
  p.active_run->stop_repeat->store(true);
}

void on_new_migration(workspace_model::Workspace& w) {
  // The wizard is reset before the redraw is requested, so the next drawing finds it open and
  // sized for the saved profiles.
  page(w).open_wizard(w.profiles.size());
  w.notify();
}

}  // namespace orvo::migration::view
