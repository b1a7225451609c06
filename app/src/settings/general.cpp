/*
 * Builds the pages of the general group and keeps them in step with the view.
 * render_general_section picks a page by title; the page takes colours and scale once, then
 * observes the view and refreshes only what can change. A flipped switch changes no data here: it
 * sends a request to the host, and the new flag returns through the view's profiles and the next
 * refresh. Folder texts flow into value rows, and an empty one turns its copy button off.
 */
#include "settings/general.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

#include "components/button.h"
#include "components/layout.h"
#include "components/rounded_box.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "paths/paths.h"
#include "platform/known_folders.h"
#include "providers/provider_icon.h"
#include "settings/bindings.h"
#include "settings/button.h"
#include "settings/host/mounts.h"
#include "settings/metrics.h"
#include "settings/sections.h"
#include "settings/view.h"
#include "text_input/actions.h"
#include "update/manifest.h"
#include "update/shared.h"

namespace orvo::settings {

namespace {

QFont sized(QFont f, float size) {
  f.setPixelSize(std::max(1, px(size)));
  return f;
}

// QLabel and CutLabel::paintEvent both take their text colour from WindowText, so this one role
// serves both. The palette is copied and set back, leaving the other roles as they were.
void set_color(QWidget* w, theme::Hsla color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  w->setPalette(pal);
}

QLabel* small_text(std::string_view text, float size, theme::Hsla color) {
  auto* l = new QLabel(qs(text));
  l->setTextFormat(Qt::PlainText);
  l->setFont(sized(l->font(), size));
  set_color(l, color);
  return l;
}

// A one-line label cut at the end with "…" when it does not fit. Its text
// stays whole, so assistive tools read all of it.
class CutLabel : public QLabel {
 public:
  explicit CutLabel(const QString& text) : QLabel(text) {
    setTextFormat(Qt::PlainText);
    // Ignored and the zero minimum let the layout squeeze the label below its text width; with
    // QLabel's own hints a long path could widen the whole page.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
  }
  // Measured at each call from the present width, so a resize needs no stored state, and
  // value_shown_text reports exactly what paintEvent draws.
  QString shown_text() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
  }
};

// The monospace face of paths; CJK falls back to the program's CJK face.
void set_mono(QWidget* w, float size) {
  QFont f = w->font();
  f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("WenQuanYi Micro Hei")});
  f.setStyleHint(QFont::Monospace);
  w->setFont(sized(f, size));
}

std::string path_text(const std::filesystem::path& p) {
  // Bytes that are not UTF-8 become U+FFFD, as the system's path display does.
  return qs(p.native()).toStdString();
}

// Gets out of the way of the page that replaced it: a dropped page waits
// hidden, without a window of its own, for its deletion.
bool dropped(QWidget* page) {
  // A widget without a parent is its own window(), so a page not yet placed counts as dropped too.
  // The constructors therefore call refresh directly, without this test.
  QWidget* top = page->window();
  return top == page || !top->isVisible();
}

// --- 共享缩略图 ---

struct RowGeometry {
  int height, gap, pad, icon, toggle_w, toggle_h, text_gap;
};

// Values follow the field order of RowGeometry: at scale 1 a row is 36 high with 6 between rows, a
// 28 badge and a 28 by 16 switch.
RowGeometry row_geometry(float z) { return {px(36 * z), px(6 * z), px(4 * z), px(28 * z), px(28 * z), px(16 * z), px(8 * z)}; }

// A connection's badge as the badge widget paints it, kept by what it
// shows: one page of rows has few distinct ones, and only rows on screen
// ask. Emptied when it grows past a few hundred.
const QPixmap& badge_pixmap(const providers::Avatar& a, int edge, float radius, float text_size, qreal dpr) {
  // Leaked, so no image is freed after the application at exit.
  static auto& cache = *new std::unordered_map<std::string, QPixmap>();
  // The separator keeps neighbouring fields apart: without it edge 28 with radius 1 and edge 2
  // with radius 81 would both read "281". dpr belongs to the key, as a denser screen needs an
  // image with more pixels.
  std::string key = fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}\x1f{}", a.key, a.letter, a.color, edge, radius, text_size, dpr);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Clearing invalidates references returned earlier, so a caller must finish with one badge
  // before asking for the next, as paintEvent does by drawing at once.
  if (cache.size() > 256) cache.clear();
  providers::ProviderIcon icon(a, static_cast<float>(edge), radius, text_size);
  // A 28 px edge at ratio 1.5 gives 42 device pixels; with the ratio set, the icon still paints in
  // 28 logical units.
  QPixmap pm(QSize(edge, edge) * dpr);
  pm.setDevicePixelRatio(dpr);
  // A new pixmap holds undefined pixels, and DrawChildren leaves out the window background, so
  // this fill is what shows around the rounded badge.
  pm.fill(Qt::transparent);
  icon.render(&pm, QPoint(), QRegion(), QWidget::DrawChildren);
  return cache.emplace(std::move(key), std::move(pm)).first->second;
}

// The rows: badges, names and buckets painted here, a switch per row
// placed as a child.
class ThumbnailList : public QWidget {
 public:
  // Colours, scale and row data are copied, so painting never touches the view; only a switch
  // press goes back to it, through the weak handle.
  ThumbnailList(SettingsView& v, const profiles::ProfileList& connections)
      : theme_(v.palette), z_(v.ui_scale), g_(row_geometry(v.ui_scale)) {
    setObjectName("settings-thumbnail-rows");
    ui::WeakHandle<SettingsView> weak(v.shared_from_this());
    rows_.reserve(connections.size());
    for (std::size_t i = 0; i < connections.size(); ++i) {
      ThumbnailRow r = thumbnail_row(connections[i], i);
      auto* sw = new components::Switch(qs(r.switch_id), theme_, z_, 0, this);
      sw->set_checked(r.on);
      sw->setAccessibleName(qs(r.title));
      sw->setAccessibleDescription(qs(r.bucket));
      // The row as it was drawn, sent with a flip.
      QPointer<components::Switch> guard(sw);
      // The index alone could point at another connection once the list has changed, so the name
      // and storage identity of the drawn one go with it. checked() is read at the press, since
      // set_flags may have moved the switch after it was made.
      sw->set_handler([weak, guard, row = i, name = connections[i].name,
                       identity = profiles::storage_identity(connections[i])](const ui::ButtonPress&) {
        if (!guard) return;
        weak.update([&](SettingsView& s) { on_shared_thumbnails_toggled(s, row, guard->checked(), name, identity); });
      });
      rows_.push_back({qs(r.title), qs(r.bucket), std::move(r.avatar), sw});
    }
    const int n = static_cast<int>(rows_.size());
    // Gaps lie only between rows: three rows at scale 1 take 3 * 36 + 2 * 6 = 120. Zero rows need
    // their own case, as the formula would give -6.
    setFixedHeight(n == 0 ? 0 : n * g_.height + (n - 1) * g_.gap);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }

  void set_flags(const profiles::ProfileList& connections) {
    // Rows and connections match by position, which holds because refresh calls this only while
    // rows_key, with its order and count, is unchanged.
    for (std::size_t i = 0; i < rows_.size() && i < connections.size(); ++i) {
      rows_[i].toggle->set_checked(connections[i].shared_thumbnails);
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const int top = static_cast<int>(i) * (g_.height + g_.gap);
      rows_[i].toggle->move(width() - g_.pad - g_.toggle_w, top + (g_.height - g_.toggle_h) / 2);
    }
  }

  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const QFont name_font = font();
    const QFont bucket_font = sized(font(), 11 * z_);
    const QFontMetrics name_m(name_font), bucket_m(bucket_font);
    const int left = g_.pad + g_.icon + g_.text_gap;
    // What lies between badge and switch: at scale 1, width 300 leaves 300 - 4 - 28 - 8 - 40 =
    // 220. A width too small for them gives 0 instead of a negative one.
    const int text_w = std::max(0, width() - g_.pad - g_.toggle_w - g_.text_gap - left);
    const int lines = name_m.height() + bucket_m.height();
    const int step = g_.height + g_.gap;
    // Only rows in reach of the dirty rectangle are painted: top 50 and bottom 100 with step 42
    // give rows 1 to 2. Without rows, `last` is -1 and the loop does not run.
    const int first = std::max(0, e->rect().top() / step);
    const int last = std::min(static_cast<int>(rows_.size()) - 1, e->rect().bottom() / step);
    for (int i = first; i <= last; ++i) {
      const Row& r = rows_[static_cast<std::size_t>(i)];
      p.drawPixmap(g_.pad, i * step + (g_.height - g_.icon) / 2,
                   badge_pixmap(r.avatar, g_.icon, 6 * z_, 13 * z_, devicePixelRatioF()));
      const int top = i * step + (g_.height - lines) / 2;
      p.setFont(name_font);
      p.setPen(theme_.foreground.to_qcolor());
      p.drawText(QRect(left, top, text_w, name_m.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 name_m.elidedText(r.title, Qt::ElideRight, text_w));
      p.setFont(bucket_font);
      p.setPen(theme_.muted_foreground.to_qcolor());
      p.drawText(QRect(left, top + name_m.height(), text_w, bucket_m.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 bucket_m.elidedText(r.bucket, Qt::ElideRight, text_w));
    }
  }

 private:
  struct Row {
    QString title;
    QString bucket;
    providers::Avatar avatar;
    components::Switch* toggle;
  };
  theme::Theme theme_;
  float z_;
  RowGeometry g_;
  std::vector<Row> rows_;
};

// What the rows show apart from the flags: a change here makes them again,
// a flip only moves its switch.
std::string rows_key(const profiles::ProfileList& connections) {
  std::string key = fmt::format("{}|", connections.size());
  for (const auto& c : connections) {
    key += c.name;
    key += '\x1f';
    key += c.bucket;
    key += '\x1f';
    key += c.endpoint;
    key += '\x1f';
    key += c.region;
    key += '\x1f';
    key += c.root;
    key += '\x1f';
    // A connection without an icon gets a marker of its own, so it differs from one whose icon is
    // an empty string.
    key += c.icon ? *c.icon : std::string("\x1d");
    key += '\x1e';
  }
  return key;
}

class ThumbnailsPage : public QWidget {
 public:
  explicit ThumbnailsPage(SettingsView& v) : view_(v.shared_from_this()) {
    setObjectName("settings-general-共享缩略图");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(px(6 * v.ui_scale));
    auto* note = small_text(kThumbnailsNote, 11 * v.ui_scale, v.palette.muted_foreground);
    note->setObjectName("settings-thumbnails-note");
    col->addWidget(note);
    refresh(v);
    subscription_ = v.observe([this] {
      if (dropped(this)) return;
      if (auto s = view_.upgrade()) refresh(*s);
    });
  }

 private:
  void refresh(SettingsView& v) {
    std::string key = rows_key(v.profiles);
    // body_ is a QPointer, so the rows are also made again if the widget was destroyed elsewhere.
    // list_ is null while the caption for no connections is shown, and there are no flags to move
    // then.
    if (key == key_ && body_) {
      if (list_) list_->set_flags(v.profiles);
      return;
    }
    key_ = std::move(key);
    if (body_) {
      body_->hide();
      body_->setParent(nullptr);
      // deleteLater waits for the event loop, so a switch in the old list whose press led to this
      // refresh is not destroyed while its handler still runs.
      body_->deleteLater();
    }
    list_ = nullptr;
    if (v.profiles.empty()) {
      body_ = components::caption(v.palette, v.ui_scale, qs(kNoConnections), false);
      body_->setObjectName("settings-thumbnails-empty");
    } else {
      body_ = list_ = new ThumbnailList(v, v.profiles);
    }
    layout()->addWidget(body_);
    body_->show();
  }

  ui::WeakHandle<SettingsView> view_;
  ui::Subscription subscription_;
  std::string key_;
  QPointer<QWidget> body_;
  ThumbnailList* list_ = nullptr;
};

// --- 关于 ---


class AboutPage : public QWidget {
 public:
  explicit AboutPage(SettingsView& v) : view_(v.shared_from_this()), palette_(v.palette) {
    setObjectName("settings-general-关于");
    const float z = v.ui_scale;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new components::RoundedBox(v.palette.hover_tint, 8 * z);
    panel->setObjectName("settings-about-panel");
    outer->addWidget(panel);
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(px(8 * z), 0, px(8 * z), 0);
    col->setSpacing(0);
    col->addWidget(value_row(v, "版本", std::string(update::kRunningVersion), nullptr));
    const std::string config = config_folder_text();
    col->addWidget(value_row(v, "配置", config, copy_button(v, "config-dir", config)));
    const std::string cache = cache_folder_text();
    col->addWidget(value_row(v, "缓存", cache, copy_button(v, "cache-dir", cache)));

    auto* block = new QWidget;
    auto* bl = new QVBoxLayout(block);
    bl->setContentsMargins(0, px(8 * z), 0, px(8 * z));
    bl->setSpacing(px(6 * z));
    message_ = small_text("", 11 * z, v.palette.muted_foreground);
    message_->setObjectName("settings-update-message");
    message_->setWordWrap(true);
    bl->addWidget(message_);
    auto* buttons = new QWidget;
    auto* br = new QHBoxLayout(buttons);
    br->setContentsMargins(0, 0, 0, 0);
    br->setSpacing(px(6 * z));
    br->addWidget(settings_button(v, "check-update", qs(kCheckUpdateLabel), [](SettingsView&) { on_check_update_clicked(); }));
    br->addWidget(
        settings_button(v, "download-page", qs(kDownloadPageLabel), [](SettingsView&) { on_download_page_clicked(); }));
    br->addStretch(1);
    bl->addWidget(buttons);
    col->addWidget(block);
    refresh();
    subscription_ = v.observe([this] {
      if (!dropped(this)) refresh();
    });
  }

 private:
  // The status comes from the updater, not from the view, yet this runs only at construction and
  // at view changes: a new status shows once the view notifies.
  void refresh() {
    const update::UpdateStatus s = update::status_snapshot();
    const QString text = qs(s.message);
    if (message_->text() != text) message_->setText(text);
    set_color(message_, s.state == update::UpdateState::Failed ? palette_.danger : palette_.muted_foreground);
  }

  ui::WeakHandle<SettingsView> view_;
  theme::Theme palette_;
  QLabel* message_ = nullptr;
  ui::Subscription subscription_;
};

}  // namespace

ThumbnailRow thumbnail_row(const profiles::Profile& c, std::size_t i) {
  return ThumbnailRow{host::connection_label(c), c.bucket, host::connection_avatar(c), c.shared_thumbnails,
                      fmt::format("settings-toggle-shared-thumbnails-{}", i)};
}

std::string config_folder_text() {
  const std::filesystem::path file = paths::config_file("agent.json");
  // A bare file name has no parent path; the empty result then shows as an empty value with a
  // disabled copy button.
  return file.has_parent_path() ? path_text(file.parent_path()) : std::string();
}

std::string cache_folder_text() {
  // The thumbnails' folder lies here; the database is data, not cache.
  const auto base = platform::cache_dir();
  return base ? path_text(*base / "tavik") : std::string();
}

QWidget* render_general_section(SettingsView& v, std::string_view title) {
  if (title == kThumbnailsTitle) return new ThumbnailsPage(v);
  if (title == kAboutTitle) return new AboutPage(v);
  return new QWidget;
}

QWidget* copy_button(SettingsView& v, std::string_view key, const std::string& value) {
  if (value.empty()) return settings_button(v, key, qs(kCopyLabel), nullptr);
  // Four arguments pick the overload from bindings.cpp, so this is no recursion.
  return copy_button(v, key, value, qs(value));
}

QWidget* value_row(SettingsView& v, std::string_view label, const std::string& value, QWidget* trailing) {
  const float z = v.ui_scale;
  auto* row = new QWidget;
  row->setObjectName(qs("settings-value-row-" + std::string(label)));
  row->setFixedHeight(px(36 * z));
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(px(8 * z));
  auto* name = new QLabel(qs(label));
  name->setTextFormat(Qt::PlainText);
  name->setFixedWidth(48);
  set_color(name, v.palette.muted_foreground);
  l->addWidget(name);
  auto* shown = new CutLabel(qs(value));
  shown->setObjectName(qs("settings-value-" + std::string(label)));
  set_mono(shown, 11 * z);
  set_color(shown, v.palette.muted_foreground);
  l->addWidget(shown, 1);
  if (trailing) l->addWidget(trailing);
  return row;
}

QString value_shown_text(const QWidget* value) {
  // CutLabel has no Q_OBJECT, so qobject_cast could not tell it from a plain QLabel. A null
  // pointer or another widget ends in an empty string.
  auto* label = dynamic_cast<const CutLabel*>(value);
  return label ? label->shown_text() : QString();
}

void on_shared_thumbnails_toggled(SettingsView& v, std::size_t index, bool shown, const std::string& name,
                                  const std::string& identity) {
  // `shown` is the state before the flip: a switch shown on (true) asks for false.
  emit_host_request(v, SetSharedThumbnails{index, !shown, name, identity});
}

void on_check_update_clicked() { ui::run_button_behaviour("check-update"); }

void on_download_page_clicked() { ui::run_button_behaviour("download-page"); }

void install_general_pages() {
  page_hooks().general_page = [](SettingsView& v, std::string_view title) { return render_general_section(v, title); };
}

}  // namespace orvo::settings
