/*
 * Draws a live list of transfers and turns clicks back into calls on it. Free functions reduce a
 * job's state to text, a fraction and a button kind; transfer_rows() bundles them into a Row for a
 * RowWidget to show. A notification from the list runs render_panel(), which refreshes colours and
 * title and then calls render_rows(); scrolling and resizing call render_rows() directly. Clicks
 * go the other way through weak handles, and the list's own notification brings the next redraw.
 * theme_ must be set before header buttons or rows are made, as both are built from it.
 */
#include "transfers/panel.h"

#include <cmath>
#include <limits>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "components/accessible.h"
#include "components/button.h"
#include "components/fitted_label.h"
#include "components/icon_widgets.h"
#include "components/tooltip.h"
#include "error/error.h"
#include "failure/text.h"
#include "file_icon/icon.h"
#include "format/format.h"
#include "platform/opener.h"

namespace orvo::transfers {
namespace {

constexpr float kHeaderHeight = 36;
constexpr int kPadding = 12;
constexpr int kGap = 8;
constexpr float kStatusSize = 11;
constexpr float kButton = 24;
constexpr float kButtonIcon = 14;
constexpr float kFileIcon = 16;

QString qs(const std::string& s) { return QString::fromStdString(s); }

QLabel* text_label(const QString& text, std::optional<float> size, theme::Hsla color, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Set before the text, so a file name that looks like markup is shown literally instead of being
  // detected as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  if (size) {
    QFont f = l->font();
    f.setPixelSize(static_cast<int>(std::lround(*size)));
    l->setFont(f);
  }
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  l->setPalette(pal);
  return l;
}

// The 1 px line under the header and under each row.
void paint_bottom_border(QWidget* w, theme::Hsla divider) {
  QPainter p(w);
  p.fillRect(QRect(0, w->height() - 1, w->width(), 1), divider.to_qcolor());
}

class Header : public QWidget {
 public:
  using QWidget::QWidget;
  // Has no colour of its own until render_panel() sets it, which it does on its first run and on
  // each palette change.
  theme::Hsla divider;

 protected:
  void paintEvent(QPaintEvent*) override { paint_bottom_border(this, divider); }
};

// The 2 px track with its accent fill.
class ProgressTrack : public QWidget {
 public:
  ProgressTrack(const theme::Theme& t, QWidget* parent) : QWidget(parent), track_(t.hover_tint), fill_(t.accent) {
    setFixedHeight(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    components::set_progress_role(this, [this] { return percent(); });
  }
  void set_fraction(float f) {
    // Rows are refreshed on every notification, so an unchanged value must cost neither a repaint
    // nor an event to assistive tools.
    if (f == fraction_) return;
    fraction_ = f;
    update();
    if (QAccessible::isActive()) {
      QAccessibleValueChangeEvent changed(this, percent());
      QAccessible::updateAccessibility(&changed);
    }
  }
  // Rounded to one decimal: a fraction of 0.12345 becomes 123 thousandths and so 12.3. The unset
  // value -1 reads as 0.
  double percent() const { return fraction_ < 0 ? 0.0 : std::round(static_cast<double>(fraction_) * 1000) / 10; }
  float fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), track_.to_qcolor());
    p.fillRect(QRectF(0, 0, width() * static_cast<double>(fraction_), height()), fill_.to_qcolor());
  }

 private:
  theme::Hsla track_, fill_;
  // Negative means not set yet. It differs from any real fraction, so the first set_fraction()
  // passes its equality check, even with 0.
  float fraction_ = -1;
};

// "reveal": the folder icon in a 24 px square, a rounded hover fill.
QWidget* reveal_button(std::filesystem::path path, const theme::Theme& t, QWidget* parent) {
  components::ButtonLook look;
  look.hover_fill = t.subtle_fill;
  look.pressed_fill = t.foreground.with_alpha(0.22f);
  look.text = t.foreground;
  look.focus = t.accent;
  look.radius = 6;
  auto* b = new components::Button(QStringLiteral("reveal"), look, parent);
  b->setAccessibleName(QString::fromUtf8(kRevealTooltip));
  b->set_fitted(false);
  b->setFixedSize(static_cast<int>(kButton), static_cast<int>(kButton));
  b->set_icon_widget(file_icon::icon(file_icon::IconKind::Folder, kFileIcon, t.background));
  components::set_hover_tooltip(b, reveal_tooltip(t));
  b->set_handler([path = std::move(path)](const ui::ButtonPress&) { view::on_reveal_clicked(path); });
  return b;
}

// Qt asks with the class names of the object's meta-object chain. RowWidget has no Q_OBJECT and so
// appears as plain "QWidget"; the "transfer:" object name is what tells a row from other widgets.
// Returning null leaves the object to other factories, so a new row name prefix has to be changed
// here as well.
QAccessibleInterface* transfers_factory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1StringView(TransferListView::staticMetaObject.className())) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
  }
  if (class_name != QLatin1StringView("QWidget")) return nullptr;
  if (auto* w = qobject_cast<QWidget*>(object); w && w->objectName().startsWith("transfer:")) {
    return new QAccessibleWidget(w, QAccessible::ListItem);
  }
  return nullptr;
}

void install_transfers_accessibility() {
  // The static initialiser runs once per process, so opening several panels installs the factory a
  // single time.
  static const bool installed = (QAccessible::installFactory(transfers_factory), true);
  (void)installed;
}

components::IconButtonWidget* icon_button(const QString& id, components::Icon icon, const QString& name,
                                          const theme::Theme& t, std::function<void()> click, QWidget* parent) {
  components::IconButton spec;
  spec.id = id;
  spec.icon = icon;
  spec.icon_size = kButtonIcon;
  spec.size = kButton;
  spec.color = t.muted_foreground;
  spec.hover_color = t.foreground;
  spec.on_click = [click](QMouseEvent&) { click(); };
  spec.on_activate = click;
  auto* b = std::move(spec).render(parent);
  // No tooltip: assistive tools still need a name.
  b->setAccessibleName(name);
  return b;
}

// A widget replaced by a redraw goes later (the click that replaced it may
// still be running inside it); its id goes at once.
void retire(QWidget* w) {
  // Callers pass QPointers that may have become null, both before the first header buttons exist
  // and after a widget was deleted elsewhere.
  if (!w) return;
  w->hide();
  w->setObjectName({});
  w->deleteLater();
}

}  // namespace

// One row: built for a job and its button kind, then only its status line
// and bar change until the button kind or the palette does.
class RowWidget : public QWidget {
 public:
  // Everything that depends on the button kind or the theme is decided here and not revisited.
  // That is why render_rows() makes a new widget when the button kind differs, and render_panel()
  // drops all rows when the palette does.
  RowWidget(const view::Row& row, const ui::WeakHandle<Transfers>& list, const theme::Theme& t, QWidget* parent)
      : QWidget(parent), button_(row.button), divider_(t.border) {
    setObjectName(QString("transfer:%1").arg(row.id));
    setAccessibleName(qs(row.name));
    setAccessibleDescription(qs(row.status));
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(kPadding, 0, kPadding, 0);
    box->setSpacing(kGap);
    box->addWidget(file_icon::icon(row.icon, kFileIcon, t.background));
    auto* middle = new QWidget(this);
    middle->setMinimumWidth(0);
    // Ignored makes the layout disregard the text's preferred width, so a long name or status is
    // cut to the row instead of widening it.
    middle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(middle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // Centred in the row's height.
    column->addStretch(1);
    label_ = components::with_tooltip("label", row.name, t, middle);
    label_->text()->set_color(t.foreground);
    column->addWidget(label_);
    status_ = text_label(qs(row.status), kStatusSize, t.muted_foreground, middle);
    status_->setMinimumWidth(0);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(status_);
    bar_ = new ProgressTrack(t, middle);
    bar_->setAccessibleName("进度");
    bar_->set_fraction(row.fraction);
    column->addWidget(bar_);
    column->addStretch(1);
    box->addWidget(middle, 1);
    if (row.button == RowButton::Cancel) {
      // Copied out because `row` is a reference to the caller's Row, which is gone by the time the
      // button is clicked. The weak handle is captured by value for the same reason.
      const std::uint64_t id = row.id;
      box->addWidget(icon_button(QString("cancel:%1").arg(id), components::Icon::X, "取消", t,
                                 [list, id] { view::on_cancel_clicked(list, id); }, this));
    } else if (row.button == RowButton::Reveal && row.local_path) {
      box->addWidget(reveal_button(*row.local_path, t, this));
    }
  }

  RowButton button() const { return button_; }
  // Touches only what can change during a job's life. The text is compared first, so a steady
  // status causes no relayout and no new accessible description.
  void update_row(const view::Row& row) {
    const QString status = qs(row.status);
    if (status_->text() != status) {
      status_->setText(status);
      setAccessibleDescription(status);
    }
    bar_->set_fraction(row.fraction);
  }

 protected:
  void paintEvent(QPaintEvent*) override { paint_bottom_border(this, divider_); }

 private:
  RowButton button_;
  theme::Hsla divider_;
  components::FittedLabel* label_ = nullptr;
  QLabel* status_ = nullptr;
  ProgressTrack* bar_ = nullptr;
};

// Returns a reference to the stored function, so assigning to the result replaces what later
// reveal clicks run.
Revealer& revealer() {
  static Revealer r = [](const std::filesystem::path& p) { platform::reveal_path(p); };
  return r;
}

// The two counts overlap and have different scopes: uploads are counted whether finished or not.
// One running download and one finished upload give 1 active and 1 upload.
std::string title_text(const std::vector<TransferJob>& jobs) {
  std::size_t active = 0, uploads = 0;
  for (const TransferJob& j : jobs) {
    if (!j.state->outcome().is_final()) ++active;
    if (j.kind == TransferKind::Upload) ++uploads;
  }
  return fmt::format("传输 · {} 项进行中 · {} 项上传", active, uploads);
}

// Converting a double outside the target range to an integer is undefined behaviour, so the range
// is checked before the cast. Fractions are cut off: 0.7 becomes 0, which status_line() then
// treats as no measured rate.
std::uint64_t speed_bytes(double speed) {
  if (std::isnan(speed) || speed <= 0) return 0;
  // 2^64 itself is the first double out of range.
  if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

std::string status_line(TransferKind kind, const TransferOutcome& outcome, std::uint64_t done, std::uint64_t total,
                        double speed) {
  using Code = TransferOutcome::Code;
  switch (outcome.code) {
    case Code::Queued: return "排队中";
    case Code::Running: {
      // A rate only once bytes have moved and a sample measured them: "0 B/s"
      // beside bytes sent would say the transfer stands still.
      const std::uint64_t rate = speed_bytes(speed);
      if (done == 0 || rate == 0) return fmt::format("{} / {}", format::human_size(done), format::human_size(total));
      return fmt::format("{} / {} · {}/s", format::human_size(done), format::human_size(total),
                         format::human_size(rate));
    }
    case Code::Done: return fmt::format("完成 · {}", format::human_size(total));
    case Code::Failed:
      // A move carries its own finished sentence and is returned as it is, ahead of the error text
      // and the generic failure prefix below.
      if (kind == TransferKind::Move && !outcome.failure.empty()) return outcome.failure;
      if (outcome.error) return failure::text(kind == TransferKind::Upload ? "上传" : "下载", *outcome.error);
      return fmt::format("失败：{}", outcome.failure);
    case Code::Cancelled: return "已取消";
  }
  return {};
}

float progress_fraction(const TransferOutcome& outcome, std::uint64_t done, std::uint64_t total) {
  // Avoids dividing by zero. An empty file has a total of 0 and jumps from 0 to a full bar when it
  // is done.
  if (total == 0) return outcome.code == TransferOutcome::Code::Done ? 1.0f : 0.0f;
  // The clamp keeps the bar inside its track if more bytes are counted than were announced: 150 of
  // 600 gives 0.25, while 700 of 600 gives 1.
  return std::min(static_cast<float>(done) / static_cast<float>(total), 1.0f);
}

// Failed and cancelled jobs get no button, nor does a finished upload, because its row is pushed
// without a local path.
RowButton row_button(const TransferOutcome& outcome, bool has_local_path) {
  if (!outcome.is_final()) return RowButton::Cancel;
  if (outcome.code == TransferOutcome::Code::Done && has_local_path) return RowButton::Reveal;
  return RowButton::None;
}

std::function<components::Tooltip*()> reveal_tooltip(const theme::Theme& theme) {
  return components::tooltip_view(QString::fromUtf8(kRevealTooltip), theme);
}

namespace view {

Row transfer_rows(const TransferJob& job) {
  Row row;
  // The outcome is taken once, so status, bar and button agree even if the job finishes on another
  // thread meanwhile. The byte counters are separate atomics and may be slightly newer than it.
  const TransferOutcome outcome = job.state->outcome();
  const std::uint64_t done = job.state->bytes_done.load();
  const std::uint64_t total = job.state->bytes_total.load();
  row.id = job.id;
  row.name = *job.name;
  row.icon = job.icon_kind;
  row.status = status_line(job.kind, outcome, done, total, job.speed);
  row.fraction = progress_fraction(outcome, done, total);
  row.button = row_button(outcome, job.local_path.has_value());
  row.local_path = job.local_path;
  return row;
}

void cancel_all(const ui::WeakHandle<Transfers>& list) {
  list.update([](Transfers& l) { l.cancel_all(); });
}

void clear_finished(const ui::WeakHandle<Transfers>& list) {
  list.update([](Transfers& l) { l.clear_finished(); });
}

void on_cancel_clicked(const ui::WeakHandle<Transfers>& list, std::uint64_t id) {
  list.update([id](Transfers& l) { l.cancel_one(id); });
}

void on_reveal_clicked(const std::filesystem::path& local_path) { revealer()(local_path); }

}  // namespace view

TransferPanel::TransferPanel(const ui::Handle<Transfers>& list, QWidget* parent) : QWidget(parent), list_(list) {
  // Must come before any row exists, so that the first accessibility query for one already finds
  // the factory.
  install_transfers_accessibility();
  setObjectName("transfer-panel");
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* header = new Header(this);
  header_ = header;
  header_->setFixedHeight(static_cast<int>(kHeaderHeight));
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(kPadding, 0, kPadding, 0);
  row->setSpacing(kGap);
  title_ = text_label({}, std::nullopt, {}, header_);
  title_->setMinimumWidth(0);
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title_, 1);
  root->addWidget(header_);
  // The view shares the list's own ListState, the same object render_rows() lays out and asks for
  // bounds. Scroll position and row rectangles therefore come from one source.
  list_view_ = new TransferListView(list->list_state(), this);
  list_view_->setObjectName("transfers");
  list_view_->setAccessibleName("transfers");
  // The index is checked against the jobs because the list state keeps its old item count until
  // the next render_rows(): after finished jobs are cleared it can briefly be larger than the job
  // list.
  list_view_->set_row_text([weak = list_](std::size_t ix) {
    auto l = weak.upgrade();
    return l && ix < l->jobs().size() ? qs(*l->jobs()[ix].name) : QString();
  });
  // The list view can change size without the panel being notified by the list; eventFilter()
  // catches that and lays the rows out again.
  list_view_->installEventFilter(this);
  connect(list_view_, &ui::ListView::scrolled, this, [this] { render_rows(); });
  root->addWidget(list_view_, 1);
  observed_ = list->observe([this] { render_panel(); });
  // The first draw cannot wait for a notification: it also creates the header buttons, since
  // theme_known_ is still false.
  render_panel();
}

// Appends both buttons after the title in the header's layout. The old ones are retired first,
// while the members still point at them; being hidden, they take no room in the row until they are
// deleted.
void TransferPanel::make_header_buttons() {
  auto* row = static_cast<QHBoxLayout*>(header_->layout());
  retire(cancel_all_);
  retire(clear_finished_);
  auto weak = list_;
  cancel_all_ = icon_button("cancel-all", components::Icon::X, "全部取消", theme_,
                            [weak] { view::cancel_all(weak); }, header_);
  clear_finished_ = icon_button("clear-finished", components::Icon::Trash, "清除已完成", theme_,
                                [weak] { view::clear_finished(weak); }, header_);
  row->addWidget(cancel_all_);
  row->addWidget(clear_finished_);
}

void TransferPanel::render_panel() {
  auto list = list_.upgrade();
  if (!list) return;
  const theme::Theme t = theme::current_theme();
  // True on the first call as well, whatever the theme, which is how the header gets its first
  // colours and buttons.
  const bool restyled = !theme_known_ || t.background != theme_.background || t.foreground != theme_.foreground;
  // Stored before the block below, because make_header_buttons() and the new rows read theme_ and
  // not the local copy.
  theme_ = t;
  theme_known_ = true;
  if (restyled) {
    static_cast<Header*>(header_)->divider = t.border;
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, t.foreground.to_qcolor());
    title_->setPalette(pal);
    make_header_buttons();
    // Rows are made again in the new colours.
    for (auto& [id, w] : rows_) retire(w);
    // An empty map makes render_rows() find nothing to reuse, so it builds each visible row from
    // the new theme.
    rows_.clear();
    header_->update();
    update();
  }
  const QString title = qs(title_text(list->jobs()));
  if (title_->text() != title) title_->setText(title);
  render_rows();
  list_view_->update();
}

// Matches the jobs in view with the widgets already alive, by job id. Reused widgets move from
// rows_ to `kept`, so whatever remains in rows_ afterwards is stale. Scrolling from jobs 3, 4, 5
// to 4, 5, 6 updates 4 and 5, builds 6 and retires 3.
void TransferPanel::render_rows() {
  auto list = list_.upgrade();
  if (!list) return;
  const auto& jobs = list->jobs();
  auto& state = *list->list_state();
  // Transfers changes its job vector without touching the list state, so the count is brought into
  // line here, before layout() works out the visible range.
  if (state.item_count() != jobs.size()) state.reset(jobs.size());
  const auto [first, last] = state.layout(QSizeF(list_view_->width(), list_view_->height()));
  std::map<std::uint64_t, QPointer<RowWidget>> kept;
  // `last` is exclusive.
  for (std::size_t ix = first; ix < last && ix < jobs.size(); ++ix) {
    const view::Row row = view::transfer_rows(jobs[ix]);
    QPointer<RowWidget> w;
    // The widget may have been destroyed behind the QPointer, hence the null test. With a
    // different button kind the old widget stays in rows_ and is retired below, while a new one
    // enters `kept` under the same id.
    if (auto it = rows_.find(row.id); it != rows_.end() && it->second && it->second->button() == row.button) {
      w = it->second;
      rows_.erase(it);
      w->update_row(row);
    } else {
      w = new RowWidget(row, list_, theme_, list_view_);
    }
    // A row for which the state has no bounds gets an empty rectangle and so does not show.
    const QRectF b = state.bounds_for_item(ix).value_or(QRectF());
    w->setGeometry(b.toAlignedRect());
    // A child created after its parent became visible stays hidden until shown.
    w->show();
    kept[row.id] = w;
  }
  // Rows that left the view (or changed their button) go.
  for (auto& [id, w] : rows_) retire(w);
  rows_ = std::move(kept);
}

QString TransferPanel::title() const { return title_->text(); }

void TransferPanel::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), theme_.background.to_qcolor()); }

bool TransferPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_view_ && event->type() == QEvent::Resize) {
    // The new size is set before the event is sent.
    render_rows();
  }
  // Passes on the base result instead of true, so the list view still receives its own resize
  // event.
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvo::transfers
