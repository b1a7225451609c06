/*
 * Turns the updater's status into a small window and keeps it current by polling rather than by
 * signals. page_for maps a status snapshot to a plain Page, render copies that Page onto the
 * widgets, and the timer from refresh_task repeats this while the window lives. Button presses go
 * out by key to the behaviours install registers, and their results come back through a later
 * snapshot. A separate start-up path waits, starts a check and polls the same snapshot to decide
 * whether to open the window.
 */
#include "update_prompt/prompt.h"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>

#include "components/accessible.h"
#include "components/button.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "text_input/actions.h"
#include "theme/theme.h"
#include "update/apply.h"
#include "update/download.h"
#include "update/install.h"
#include "update/shared.h"
#include "workspace_model/actions.h"
#include "workspace_model/neighbours.h"

namespace orvo::update_prompt {

using update::UpdateState;

namespace {

// The length is passed along, so the view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The widget's own family stays second, for systems without Segoe UI.
QFont font_px(const QWidget* w, int size, QFont::Weight weight = QFont::Normal) {
  QFont f = w->font();
  f.setFamilies({QStringLiteral("Segoe UI"), w->font().family()});
  f.setPixelSize(size);
  f.setWeight(weight);
  return f;
}

// Starts from the widget's current palette, so its other roles keep their colours.
void set_color(QWidget* w, const theme::Hsla& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c.to_qcolor());
  p.setColor(QPalette::Text, c.to_qcolor());
  w->setPalette(p);
}

QLabel* text_label(int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);  // release notes come from the feed
  // Wrapping also gives the label a height for a given width, which render() needs to size the
  // notes.
  l->setWordWrap(true);
  l->setFont(font_px(l, size));
  return l;
}

// In pixels. The page has 360 - 2 * 20 = 320 inside its margins, so notes at this cap leave 170
// for the other rows and the gaps between them.
constexpr int kNotesMaxHeight = 150;

// Asked first in the timer callbacks here, which return false to end once the application object
// is missing or being torn down.
bool app_gone() { return QCoreApplication::instance() == nullptr || QCoreApplication::closingDown(); }

}  // namespace

// The download's bar: a pill track with the filled share in the accent.
class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent) : QWidget(parent) {
    setObjectName("update-progress");
    setFixedHeight(4);
    // Named and read by its text.
    components::set_progress_role(this, [this] { return percent(); }, [this] { return text_; });
  }
  // Called on every render, so assistive tools are told only when the share or the text differs
  // from last time. The repaint is unconditional because the theme's colours can change alone.
  void set(float share, const QString& text, const theme::Theme& t) {
    track_ = t.subtle_fill;
    fill_ = t.accent;
    if (share != share_ || text != text_) {
      share_ = share;
      text_ = text;
      setAccessibleName(text);
      if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent());
        QAccessible::updateAccessibility(&event);
      }
    }
    update();
  }
  double percent() const { return static_cast<double>(share_) * 100.0; }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r(rect());
    const qreal round = r.height() / 2;
    p.setBrush(track_.to_qcolor());
    p.drawRoundedRect(r, round, round);
    if (share_ > 0) {
      p.setBrush(fill_.to_qcolor());
      // At 400 px wide, a share of 0.25 fills 100 px from the left.
      p.drawRoundedRect(QRectF(r.x(), r.y(), r.width() * share_, r.height()), round, round);
    }
  }

 private:
  float share_ = 0;
  QString text_;
  theme::Hsla track_, fill_;
};

// The views point at literals, so a caller may keep them. The final return covers a value outside
// the enumerators.
std::string_view state_label(UpdateState state) {
  switch (state) {
    case UpdateState::Idle: return "软件更新";
    case UpdateState::Checking: return "正在检查更新";
    case UpdateState::UpToDate: return "已经是最新版本";
    case UpdateState::Found: return "发现新版本";
    case UpdateState::Downloading: return "正在下载更新";
    case UpdateState::Ready: return "更新已经准备好";
    case UpdateState::Applying: return "正在换上新版本";
    case UpdateState::Failed: return "更新没有完成";
  }
  return "软件更新";
}

MainKind main_kind(const update::UpdateStatus& s) {
  switch (s.state) {
    case UpdateState::Idle:
    case UpdateState::UpToDate: return MainKind::Check;
    case UpdateState::Checking:
    case UpdateState::Applying: return MainKind::None;
    case UpdateState::Found: return s.can_auto_update ? MainKind::Download : MainKind::DownloadPage;
    case UpdateState::Downloading: return MainKind::Cancel;
    case UpdateState::Ready: return MainKind::Apply;
    case UpdateState::Failed:
      // The order counts: a staged update is offered before a new download, so a retry does not
      // fetch it again. With nothing staged, and no URL or no automatic update, the button falls
      // back to a new check.
      if (s.staged) return MainKind::Apply;
      if (s.download_url && s.can_auto_update) return MainKind::Download;
      return MainKind::Check;
  }
  return MainKind::None;
}

Page page_for(const update::UpdateStatus& s, const std::function<bool()>& installer_managed) {
  Page page;
  page.heading = std::string(state_label(s.state));
  if (s.latest_version) page.versions = "当前 " + s.current_version + "    新版本 " + *s.latest_version;
  page.message = s.message;
  page.message_is_error = s.state == UpdateState::Failed;
  page.notes = s.notes;
  // With no total known there is no share to compute, so progress stays empty and render() hides
  // the bar. Otherwise 30 of 120 gives 0.25, and 130 of 120 is capped at 1.
  if (s.state == UpdateState::Downloading && s.total > 0) {
    page.progress = std::min(static_cast<float>(s.downloaded) / static_cast<float>(s.total), 1.0f);
    page.progress_text = update::progress_message(s.downloaded, s.total);
  }
  page.kind = main_kind(s);
  const bool failed = s.state == UpdateState::Failed;
  switch (page.kind) {
    case MainKind::Check: page.main_label = failed ? "重试" : "检查更新"; break;
    case MainKind::Download:
      // After a failure the first branch wins and installer_managed is not called.
      page.main_label = failed ? "重新下载" : installer_managed() ? "下载安装器" : "下载并安装";
      break;
    case MainKind::DownloadPage: page.main_label = "下载安装包"; break;
    case MainKind::Apply: page.main_label = installer_managed() ? "运行安装器" : "重启并完成更新"; break;
    case MainKind::Cancel: page.main_label = "取消下载"; break;
    case MainKind::None: break;
  }
  return page;
}

// Builds each widget once; render() then changes only content, colours, sizes and visibility. Qt's
// parent links own them all, the notes label through its scroll area.
Prompt::Prompt(QWidget* parent) : QWidget(parent) {
  setObjectName("update-prompt");
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(8);
  heading_ = text_label(15, this);
  heading_->setObjectName("update-heading");
  versions_ = text_label(11, this);
  versions_->setObjectName("update-versions");
  message_ = text_label(12, this);
  message_->setObjectName("update-message");
  notes_ = text_label(11, this);
  notes_->setObjectName("update-notes");
  notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Long notes scroll instead of pushing the buttons out of the window.
  notes_area_ = new QScrollArea(this);
  notes_area_->setFrameShape(QFrame::NoFrame);
  // Keeps the label as wide as the viewport, so notes wrap instead of running out sideways, where
  // there is no scroll bar.
  notes_area_->setWidgetResizable(true);
  notes_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  notes_area_->setWidget(notes_);
  notes_area_->viewport()->setAutoFillBackground(false);
  bar_ = new ProgressBar(this);
  // Takes the spare height, through its stretch of 1 below, so the buttons stay at the bottom when
  // the notes or the bar are hidden.
  spacer_ = new QWidget(this);
  spacer_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(6);
  // The page's two buttons, worked by the behaviours registered under their keys.
  const auto update_button = [this](const char* id, std::string key) {
    const theme::Theme t = theme::current_theme();
    auto* b = new components::Button(QString::fromUtf8(id), components::button_look(t, components::ButtonKind::Subtle), this);
    b->setFont(font_px(b, 11, QFont::Medium));
    b->set_metrics(24, 10, 2);
    // The handler keeps its own copy of the key and passes it on at each press, so the button
    // holds no link to the updater.
    b->set_handler([key = std::move(key)](const ui::ButtonPress&) { ui::run_button_behaviour(key); });
    return b;
  };
  page_button_ = update_button("settings-button-update-page", "download-page");
  main_button_ = update_button("settings-button-update-go", "update-go");
  buttons->addWidget(page_button_);
  buttons->addWidget(main_button_);
  buttons->addStretch(1);
  column->addWidget(heading_);
  column->addWidget(versions_);
  column->addWidget(message_);
  column->addWidget(notes_area_);
  column->addWidget(bar_);
  column->addWidget(spacer_, 1);
  column->addLayout(buttons);
  // Comes last, since render() uses the widget pointers set above.
  render();
}

Prompt::~Prompt() = default;

// Fills the page from one snapshot, so the heading, the bar and the main button describe the same
// moment.
void Prompt::render() {
  page_ = page_for(update::status_snapshot(), [] { return update::is_installer_managed(); });
  const theme::Theme t = theme::current_theme();
  QPalette pal = palette();
  pal.setColor(QPalette::Window, t.background.to_qcolor());
  pal.setColor(QPalette::WindowText, t.foreground.to_qcolor());
  setPalette(pal);
  auto show_text = [](QLabel* l, const std::string& text) {
    const QString q = qs(text);
    // Equal text is skipped, so the steady redraw does not lay the labels out again for nothing.
    if (l->text() != q) l->setText(q);
  };
  show_text(heading_, page_.heading);
  set_color(heading_, t.foreground);
  versions_->setVisible(page_.versions.has_value());
  show_text(versions_, page_.versions.value_or(""));
  set_color(versions_, t.muted_foreground);
  show_text(message_, page_.message);
  set_color(message_, page_.message_is_error ? t.error : t.muted_foreground);
  notes_area_->setVisible(!page_.notes.empty());
  show_text(notes_, page_.notes);
  if (!page_.notes.empty()) {
    // As tall as the notes, up to what leaves the rest of the page in view.
    const int width = std::max(1, kWindowWidth - 2 * 20);
    // The width is worked out from the fixed window, 440 - 40 = 400, because the first render runs
    // before any layout; the 20 must match the column's margins. Notes 90 px tall get 90, notes of
    // 600 get 150 and scroll.
    notes_area_->setFixedHeight(std::min(notes_->heightForWidth(width), kNotesMaxHeight));
  }
  set_color(notes_, t.muted_foreground);
  bar_->setVisible(page_.progress.has_value());
  // Without progress the hidden bar goes back to 0 and empty text, so a later download does not
  // start from an old share.
  bar_->set(page_.progress.value_or(0), qs(page_.progress_text), t);
  for (components::Button* b : {page_button_, main_button_}) {
    b->set_look(components::button_look(t, components::ButtonKind::Subtle));
  }
  page_button_->set_label(QStringLiteral("下载页"));
  main_button_->setVisible(page_.kind != MainKind::None);
  main_button_->set_label(qs(page_.main_label));
}

// The bare pointer in the callback relies on the timer's handle being a member of the same prompt.
void refresh_task(Prompt& prompt) {
  Prompt* p = &prompt;
  prompt.refresh_ = ui::timers().start(kRefresh, [p] {
    if (app_gone()) return false;
    p->render();
    return true;
  });
}

// Returns null, with nothing built, when there is no screen to centre on.
QWidget* open_prompt_window() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return nullptr;
  auto* window = new QWidget(nullptr, Qt::Window);
  // Closing deletes the window, and with it the prompt and its refresh timer, so a caller must not
  // use the returned pointer after that.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(qs(kWindowTitle));
  window->setFixedSize(kWindowWidth, kWindowHeight);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* prompt = new Prompt(window);
  layout->addWidget(prompt);
  QRect bounds(0, 0, kWindowWidth, kWindowHeight);
  // On a 1920 x 1080 screen at the origin the window's top left lands at (740, 360).
  bounds.moveCenter(screen->geometry().center());
  window->move(bounds.topLeft());
  window->show();
  window->activateWindow();
  refresh_task(*prompt);
  return window;
}

namespace {

// Shared by startup_task and poll_once; `polls` counts the looks that found the check still
// running.
struct Startup {
  ui::TimerHandle delay;
  ui::TimerHandle poll;
  int polls = 0;
};

// Made on first use and never deleted, so the timer handles are not destroyed during static
// teardown.
Startup& startup() {
  static auto* s = new Startup();
  return *s;
}

bool poll_once() {
  if (app_gone()) return false;
  const update::UpdateStatus s = update::status_snapshot();
  // Gives up on the 200th look, about 60 s at 300 ms each; a check that ends later opens no window
  // from here.
  if (s.state == UpdateState::Checking) return ++startup().polls < kStartupPolls;
  // Other outcomes stay silent at start-up. The signature case is recognised by this word in the
  // error text, so rewording that message would stop the window from opening.
  if (s.state == UpdateState::Found || (s.error && s.error->find("签名") != std::string::npos)) {
    open_prompt_window();
  }
  return false;
}

}  // namespace

void startup_task() {
  Startup& st = startup();
  st.polls = 0;
  // Drops the polling of an earlier call, which would otherwise add to the count just reset.
  st.poll.reset();
  st.delay = ui::timers().start(kStartupDelay, [] {
    if (app_gone()) return false;
    // The check is started before the polling, because a poll that sees any state but Checking is
    // the last one.
    update::start_check();
    startup().poll = ui::timers().start(kRefresh, poll_once);
    return false;
  });
}

void install() {
  // A stand-in put in a slot first (a test's) stays.
  auto& n = workspace_model::neighbours();
  if (!n.open_prompt_window) n.open_prompt_window = [] { open_prompt_window(); };
  if (!n.startup_task) n.startup_task = [] { startup_task(); };
  // The window opens first, and its refresh then shows the check's progress. The check starts even
  // when no window could be opened.
  ui::register_button_behaviour("check-update", [] {
    open_prompt_window();
    update::start_check();
  });
  ui::register_button_behaviour("download-page", [] { update::open_download_page(); });
  ui::register_button_behaviour("update-go", [] { update::run_update_action(); });
  // Queued: the press that started the script finishes first.
  update::set_quit_request([] {
    QMetaObject::invokeMethod(qApp, [] {
      // The search goes by the object name that WorkspaceView's constructor sets. The first match
      // gets the action and ends the loop.
      for (QWidget* top : QApplication::topLevelWidgets()) {
        // The workspace's root widget listens for the program's actions.
        if (auto* view = top->findChild<QWidget*>(QStringLiteral("workspace"))) {
          ui::UpdateScope scope;
          ui::dispatch_action(view, workspace_model::QuitApp{});
          return;
        }
      }
      // Reached only when no window holds a workspace to take the action.
      QCoreApplication::quit();
    }, Qt::QueuedConnection);
  });
}

}  // namespace orvo::update_prompt
