/*
 * Draws the preview pane from PreviewState: a header, the edit bars, a body and a footer.
 * PreviewPanel::render runs the build steps in turn; the header, footer, message and card compare
 * a key made from what they show with the last one and rebuild their widgets only when it differs.
 * The body's children are made once, and show_body picks the one to show. Clicks, wheel turns and
 * resizes go the other way, through a weak handle into the browser's state, and a later render
 * shows the result.
 */
#include "preview/panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "browser/browser.h"
#include "browser/operations.h"
#include "preview/edit_bars.h"
#include "preview/geometry.h"
#include "preview/load/markdown.h"
#include "preview/open.h"
#include "preview/unsaved.h"
#include "preview/web.h"
#include "browser/view/style.h"
#include "browser/view/text_label.h"
#include "code_editor/code_editor.h"
#include "code_editor/code_editor_view.h"
#include "code_editor/editor_theme.h"
#include "components/button.h"
#include "components/fitted_label.h"
#include "components/tooltip.h"
#include "file_icon/icon.h"
#include "file_icon/kind.h"
#include "format/format.h"
#include "framework/dispatch.h"
#include "preview/actions.h"
#include "webview/webview.h"

namespace orvo::preview {

using components::Icon;
using browser::view::qc;
using browser::view::qt;

namespace {

// Rounds to the nearest pixel, halves away from zero: 6 at scale 1.25 is 7.5 and gives 8.
int px(float v) { return static_cast<int>(std::lround(v)); }

bool markdown_kind(const PreviewState& p) { return p.kind == PreviewKind::Markdown; }

// Goes by the name, not the kind, so the script control is offered however the file is being
// shown.
bool htm_name(const PreviewState& p) {
  if (!p.entry) return false;
  const std::string ext = load::extension_of(p.entry->name);
  return ext == "htm" || ext == "html";
}

// A small text button: its label as id and accessible name, 24 px high,
// 6 px padding and radius, the label at 11 px, a fill while hovered.
components::Button* small_button(std::string_view label, PaneLook pane, std::function<void()> on_click,
                                 QWidget* parent) {
  const browser::view::Roles roles(pane.theme);
  const float scale = pane.layout.ui_scale;
  components::ButtonLook look;
  look.hover_fill = roles.hover;
  look.pressed_fill = pane.theme.foreground.with_alpha(0.22f);
  look.text = roles.text;
  look.focus = pane.theme.accent;
  look.radius = 6 * scale;
  const QString text = browser::view::qt(label);
  auto* button = new components::Button(text, look, parent);
  button->setFont(browser::view::pixel_font(pane.layout.text_font, 11 * scale));
  button->set_fitted(false);
  button->set_label(text);
  button->setFixedHeight(px(24 * scale));
  // Text width plus 6 px of padding on each side, rounded up so the last letter is not cut: an
  // advance of 30.4 at scale 1 makes 42.4, so 43.
  button->setFixedWidth(static_cast<int>(std::ceil(QFontMetricsF(button->font()).horizontalAdvance(text) + 12 * scale)));
  button->set_handler([on_click = std::move(on_click)](const ui::ButtonPress&) {
    // An empty handler is allowed; the button then does nothing.
    if (on_click) on_click();
  });
  return button;
}

// A plain line of text: storage names and error chains never pass through
// Qt's rich text.
QLabel* plain_line(const std::string& text, theme::Hsla color, QFont font, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(browser::view::qt(text));
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, browser::view::qc(color));
  l->setPalette(pal);
  // The default for message and card; build_footer turns its own lines to the left afterwards.
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Widgets replaced by a redraw go at the next turn of the event loop (one
// of them may be handling the click that caused it); until then they are
// hidden and lose their ids, so nothing finds the old control by its label.
void retire(QWidget* w) {
  w->hide();
  w->setObjectName(QString());
  for (QWidget* c : w->findChildren<QWidget*>()) c->setObjectName(QString());
  w->deleteLater();
}

// The layout goes at once, since a widget accepts a new one only when it has none and callers add
// theirs right after. Deleting it leaves the widgets in place. The loop may walk the live child
// list because retire only schedules deletion; deleting here directly would change the list
// underneath it.
void clear_layout(QWidget* w) {
  delete w->layout();
  for (QObject* child : w->children()) {
    if (auto* c = qobject_cast<QWidget*>(child)) retire(c);
  }
}

// The header band and the footer band: a 1 px line at the bottom or top.
class Band : public QWidget {
 public:
  // `top` puts the line on the upper edge, as the footer needs; otherwise it is the lowest pixel
  // row. Both bands' layouts keep a 1 px margin there so no control covers it.
  Band(const char* id, bool top, QWidget* parent) : QWidget(parent), top_(top) { setObjectName(id); }
  // Set by build_header and build_footer when they rebuild their band.
  theme::Hsla line;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, top_ ? 0 : height() - 1, width(), 1), browser::view::qc(line));
  }

 private:
  bool top_;
};

// The unsaved-edits dot.
class Dot : public QWidget {
 public:
  Dot(theme::Hsla color, QWidget* parent) : QWidget(parent), color_(color) {
    setObjectName("preview-unsaved");
    setFixedSize(6, 6);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(browser::view::qc(color_));
    p.drawEllipse(QRectF(rect()));
  }

 private:
  theme::Hsla color_;
};

// The body: records its size for the image fit, and draws again when it
// changed, since the fit uses the size of the frame before.
class Body : public QWidget {
 public:
  Body(ui::WeakHandle<browser::Browser> browser, QWidget* parent) : QWidget(parent), browser_(std::move(browser)) {
    setObjectName("preview-body");
    // The size hints of the content are ignored, so a large image or a long message cannot push
    // the pane wider or squeeze the footer out.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(0, 0);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // The children have no layout: each gets the full rectangle here, hidden ones too, so they
    // already fit when their turn comes.
    for (QObject* c : children()) {
      if (auto* w = qobject_cast<QWidget*>(c)) w->setGeometry(rect());
    }
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    // A body collapsed to 8 px or less is not recorded; the last larger size stays for the fit.
    if (w <= 8 || h <= 8) return;
    browser_.update([&](browser::Browser& x) {
      const Pane pane(x);
      auto& cell = *pane.preview.body_size;
      // A size already recorded asks for no redraw, which keeps resizing and redrawing from
      // setting each other off without end.
      if (cell.first == w && cell.second == h && !std::isnan(cell.first) && !std::isnan(cell.second)) return;
      cell = {w, h};
      pane.host.redraw();
    });
  }

 private:
  ui::WeakHandle<browser::Browser> browser_;
};

// The image at its drawn size.
class ImageCanvas : public QWidget {
 public:
  explicit ImageCanvas(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }
  // show_body puts in the image and fixes the widget's size, which is how the zoom takes effect:
  // painting just fills the rectangle.
  ShownImage image;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // An SVG is rendered anew at the current size and stays sharp at any zoom; a raster is scaled
    // with smoothing. With neither, nothing is painted.
    if (image.svg) {
      image.svg->render(&p, QRectF(rect()));
    } else if (!image.picture.isNull()) {
      p.drawImage(QRectF(rect()), image.picture);
    }
  }
};

// The frame "preview-image-frame": scrolls both ways; Ctrl + wheel zooms.
class ImageFrame : public QScrollArea {
 public:
  ImageFrame(ui::WeakHandle<browser::Browser> browser, QWidget* parent) : QScrollArea(parent), browser_(std::move(browser)) {
    setObjectName("preview-image-frame");
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // The scroll area must not resize the canvas, whose size is the zoom's result.
    setWidgetResizable(false);
    // The viewport and the frame stay see-through so that ImageView's checkerboard shows around
    // and behind the image.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent"));
    canvas = new ImageCanvas(this);
    setWidget(canvas);
  }
  ImageCanvas* canvas;

 protected:
  void wheelEvent(QWheelEvent* e) override {
    bool zoomed = false;
    const bool control = e->modifiers() & Qt::ControlModifier;
    const QPoint pixels = e->pixelDelta();
    // Qt reports 120 for one notch of a common wheel, so a notch is 1.0 and a finer step of 60 is
    // 0.5. The pixel delta goes along for devices that report one.
    const float lines = static_cast<float>(e->angleDelta().y()) / 120.0f;
    // `zoomed` stays false unless on_wheel says otherwise, and the wheel then scrolls the image as
    // usual.
    browser_.update(
        [&](browser::Browser& x) { zoomed = on_wheel(Pane(x), control, static_cast<float>(pixels.y()), lines); });
    if (zoomed) {
      // Accepting stops the event here; passed on, it would reach PreviewPanel::wheelEvent and
      // could zoom a second time.
      e->accept();
      return;
    }
    QScrollArea::wheelEvent(e);
  }

 private:
  ui::WeakHandle<browser::Browser> browser_;
};

// The image view: the checkerboard under the frame.
class ImageView : public QWidget {
 public:
  ImageView(ui::WeakHandle<browser::Browser> browser, QWidget* parent) : QWidget(parent) {
    setObjectName("preview-image");
    frame = new ImageFrame(std::move(browser), this);
  }
  // Covers the whole view and is resized by hand in resizeEvent, as there is no layout.
  ImageFrame* frame;
  theme::Hsla light, dark;

 protected:
  void resizeEvent(QResizeEvent*) override { frame->setGeometry(rect()); }
  void paintEvent(QPaintEvent*) override {
    if (width() <= 0 || height() <= 0) return;
    QPainter p(this);
    // Must come out at 1 or more, or the loops below would never advance.
    const int step = static_cast<int>(kChecker);
    for (int y = 0, row = 0; y < height(); y += step, ++row) {
      for (int x = 0, col = 0; x < width(); x += step, ++col) {
        // The parity of row plus column picks the colour: (0,0) is light, (0,1) and (1,0) are
        // dark, (1,1) is light again. Squares past the edge are clipped by the painter.
        p.fillRect(QRect(x, y, step, step), browser::view::qc((row + col) % 2 == 0 ? light : dark));
      }
    }
  }
};

// Where the web view lies: hands its window rectangle to the view.
class WebPlace : public QWidget {
 public:
  explicit WebPlace(QWidget* parent) : QWidget(parent) { setObjectName("preview-web"); }
  // Set by show_body, and only while this widget is the body shown; without it no bounds are sent.
  std::optional<std::uint64_t> id;
  // The rectangle is in window coordinates, which also change when a parent moves, and that sends
  // no move event here. Painting and show_body therefore place the view again as well.
  void place() {
    if (!id) return;
    const QPoint at = mapTo(window(), QPoint(0, 0));
    webview::set_webview_bounds(*id, QRectF(at, QSizeF(size())), isVisible());
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(); }
  void moveEvent(QMoveEvent*) override { place(); }
  void showEvent(QShowEvent*) override { place(); }
  void hideEvent(QHideEvent*) override {
    if (id) webview::set_webview_bounds(*id, QRectF(mapTo(window(), QPoint(0, 0)), QSizeF(size())), false);
  }
  void paintEvent(QPaintEvent*) override { place(); }
};

// Gives an empty string for an unknown time instead of dropping the line, so the lines after it
// keep their numbers.
std::string time_line(const PreviewState& p, std::int64_t now) {
  return p.loaded_modified ? format::relative_time(*p.loaded_modified, now) : std::string();
}

file_icon::IconKind icon_kind(const PreviewState& p) {
  return file_icon::kind_for(p.entry ? std::string_view(p.entry->name) : std::string_view(), false);
}

}  // namespace

QWidget* text_button(std::string_view label, PaneLook look, std::function<void()> click, QWidget* parent) {
  return small_button(label, look, std::move(click), parent);
}

// Rendered Markdown is a web page with nothing to type into; it becomes editable only as source.
bool editable(const PreviewState& p) {
  return p.kind == PreviewKind::Code || p.kind == PreviewKind::Text ||
         (p.kind == PreviewKind::Markdown && p.show_source);
}

// The order here is the order in the row. build_header keys the row by the labels, so with
// unchanged labels the buttons of an earlier call stay in use. A click must therefore read the
// browser it is handed and capture nothing from `look`.
std::vector<HeaderControl> header_controls(PaneLook look) {
  const PreviewState& p = look.preview;
  std::vector<HeaderControl> out;
  if (markdown_kind(p)) {
    out.push_back({"预览", true, Icon::Circle, [](browser::Browser& x) {
                     PreviewState& q = x.preview;
                     // While editing, the page is made from the editor's text, so the preview
                     // includes unsaved changes; loaded_text is left as it was.
                     std::string text = q.editing && q.editor ? q.editor->text() : q.loaded_text;
                     std::string html = load::markdown_to_html(text, q.links, x.theme);
                     q.show_source = false;
                     // Permission for scripts does not carry over: each return to the rendered
                     // page starts with them off.
                     q.allow_scripts = false;
                     load::open_webview(PaneWork(x), std::nullopt, std::move(html));
                   }});
    out.push_back({"源码", true, Icon::Circle, [](browser::Browser& x) {
                     PreviewState& q = x.preview;
                     q.show_source = true;
                     load::remove_webview(q);
                     if (q.editing) {
                       // Edits made before 预览 stay, and so does what they are compared with.
                       q.body = body::Editor{};
                       x.notify();
                       return;
                     }
                     std::string text = !q.loaded_text.empty() ? q.loaded_text : q.editor->text();
                     load::code_editor_for(Pane(x), std::move(text));
                   }});
  }
  if (htm_name(p))
    out.push_back({"允许脚本", true, Icon::Circle, [](browser::Browser& x) { load::toggle_scripts(PaneWork(x)); }});
  for (HeaderControl& c : edit_controls(look.preview)) out.push_back(std::move(c));
  if (p.entry) {
    out.push_back({"下载", false, Icon::CircleArrowDown, [](browser::Browser& x) {
                     // Tested again at the click, since the entry may have gone after the row was
                     // built.
                     if (x.preview.entry) browser::operations::download_selection(browser::Work(x), {*x.preview.entry});
                   }});
    out.push_back(share_control());
    out.push_back({"在浏览器中打开", false, Icon::SquareArrowOutUpRight,
                   [](browser::Browser& x) { load::open_external(PaneWork(x)); }});
    out.push_back({"删除", false, Icon::Trash, [](browser::Browser& x) {
                     if (x.preview.entry)
                       browser::operations::confirm_delete(browser::Work(x), {*x.preview.entry},
                                                           x.layout.window.data());
                   }});
  }
  out.push_back({"关闭", false, Icon::X, [](browser::Browser& x) { load::close_preview(PaneWork(x)); }});
  return out;
}

std::vector<std::string> file_card_lines(const PreviewState& p, std::int64_t now) {
  return {format::human_size(p.loaded_size), p.loaded_content_type.value_or(std::string(kFileType)),
          time_line(p, now)};
}

std::vector<std::string> info_lines(const PreviewState& p, std::int64_t now) {
  std::vector<std::string> out{format::human_size(p.loaded_size),
                               p.loaded_content_type.value_or(std::string(kUnknownType)), time_line(p, now),
                               p.entry ? p.entry->path : std::string()};
  // A width of 0 means the size is unknown, as for an SVG that states none, and the line is left
  // out. Otherwise it reads like "800 × 600 · " followed by the label.
  if (const ShownImage* img = body_image(p.body); img && img->width != 0) {
    out.push_back(std::to_string(img->width) + " × " + std::to_string(img->height) + " · " +
                  (img->label ? *img->label : std::string()));
  }
  return out;
}

namespace {
ui::Hsla kit(theme::Hsla c) { return {c.h, c.s, c.l, c.a}; }
}  // namespace

// The editor reads its colours from a theme of its own, so render copies the browser's over first,
// before any body is shown.
void sync_editor_theme(const theme::Theme& t) {
  const float l = t.background.l;
  // Lightness 0.12 selects dark; 0.5 exactly selects light, and so does NaN.
  code_editor::set_editor_mode(!std::isnan(l) && l < 0.5f ? code_editor::EditorMode::Dark
                                                          : code_editor::EditorMode::Light);
  code_editor::EditorTheme& e = code_editor::editor_theme();
  e.background = kit(t.background);
  e.foreground = kit(t.foreground);
  e.cursor = kit(t.foreground);
  e.muted_foreground = kit(t.muted_foreground);
  e.muted_background = kit(t.hover_tint);
  e.border = kit(t.border);
  e.accent = kit(t.accent);
  e.selection = kit(t.accent_tint);
  e.accent_foreground = kit(t.on_accent);
  e.editor_background = kit(t.background);
  e.editor_foreground = kit(t.foreground);
  e.active_line_background = kit(t.subtle_fill);
  e.line_number = kit(t.faint_foreground);
  e.active_line_number = kit(t.muted_foreground);
}

PreviewPanel::PreviewPanel(ui::Handle<browser::Browser> browser, QWidget* parent)
    : QWidget(parent), browser_(browser) {
  setObjectName("preview-panel");
  setFocusPolicy(Qt::StrongFocus);
  // As wide as the pane the browser view sizes.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  ui::set_key_context(this, "Preview");
  auto* column = new QVBoxLayout(this);
  // The pixel on the left is left free for the border that paintEvent draws at x = 0.
  column->setContentsMargins(1, 0, 0, 0);
  column->setSpacing(0);
  header_ = new Band("preview-header", false, this);
  column->addWidget(header_);
  bars_ = new EditBars(browser_, this);
  column->addWidget(bars_);
  body_ = new Body(browser_, this);
  // The only stretch in the column: spare height goes to the body, and the bands and bars keep
  // their own.
  column->addWidget(body_, 1);
  footer_ = new Band("preview-footer", true, this);
  column->addWidget(footer_);

  // The five children of the body lie on top of one another with no layout between them. They
  // start hidden, and show_body leaves one visible.
  message_ = new QWidget(body_);
  message_->setObjectName("preview-message");
  editor_box_ = new QWidget(body_);
  editor_box_->setObjectName("preview-editor");
  auto* eb = new QVBoxLayout(editor_box_);
  eb->setContentsMargins(0, 0, 0, 0);
  // Bound once to the browser's editor and never rebuilt; opening a file changes that editor's
  // text and language through code_editor_for.
  editor_view_ = new code_editor::CodeEditorView(browser->preview.editor, editor_box_);
  editor_view_->setObjectName("preview-code-editor");
  eb->addWidget(editor_view_);
  image_ = new ImageView(browser_, body_);
  web_place_ = new WebPlace(body_);
  card_ = new QWidget(body_);
  card_->setObjectName("preview-card");
  for (QWidget* w : {message_, editor_box_, image_, web_place_, card_}) w->hide();

  // The handlers hold the weak handle, so the panel's actions do not keep the browser alive.
  ui::WeakHandle<browser::Browser> weak = browser_;
  ui::on_action(this, typeid(orvo::preview::ZoomIn), [weak](const ui::Action&, ui::ActionContext&) {
    weak.update([](browser::Browser& x) { on_zoom_in(Pane(x)); });
  });
  ui::on_action(this, typeid(orvo::preview::ZoomOut), [weak](const ui::Action&, ui::ActionContext&) {
    weak.update([](browser::Browser& x) { on_zoom_out(Pane(x)); });
  });
  ui::on_action(this, typeid(orvo::preview::ZoomFit), [weak](const ui::Action&, ui::ActionContext&) {
    weak.update([](browser::Browser& x) { on_zoom_fit(Pane(x)); });
  });
}

PreviewPanel::~PreviewPanel() = default;

// `strong` keeps the browser alive until the end. The build steps upgrade the handle again and use
// it untested, so they may be called only from inside here. The focus comes last, once the right
// body is showing.
void PreviewPanel::render() {
  auto strong = browser_.upgrade();
  if (!strong) return;
  sync_editor_theme(strong->theme);
  build_header();
  bars_->render(PaneLook(*strong));
  show_body();
  build_footer();
  apply_focus();
  update();
}

// The file's icon and the name box "preview-path" of the header.
std::pair<QWidget*, QWidget*> PreviewPanel::name_widgets(PaneLook look) {
  const PreviewState& p = look.preview;
  const browser::view::Roles roles(look.theme);
  const float s = look.layout.ui_scale;
  QWidget* icon = file_icon::icon(icon_kind(p), 16 * s, roles.background);
  icon->setParent(header_);
  auto* path_box = new QWidget(header_);
  path_box->setObjectName("preview-path");
  // The width hint is ignored and the minimum is 0, so a long name gives way to the controls
  // instead of widening the pane.
  path_box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  path_box->setMinimumWidth(0);
  auto* pl = new QHBoxLayout(path_box);
  pl->setContentsMargins(0, 0, 0, 0);
  const std::string name = p.entry ? p.entry->name : std::string(kNoFile);
  auto* name_label = components::with_tooltip("preview-name", name, look.theme, path_box);
  name_label->text()->set_font_size(13 * s);
  name_label->text()->set_color(roles.text);
  name_label->setAccessibleName(browser::view::qt(name));
  pl->addWidget(name_label);
  components::set_hover_tooltip(path_box,
                                components::tooltip_view(qt(p.entry ? p.entry->path : std::string()), look.theme));
  return {icon, path_box};
}

void PreviewPanel::build_header() {
  const PaneLook look(*browser_.upgrade());
  const PreviewState& p = look.preview;
  const browser::view::Roles roles(look.theme);
  const bool dot = load::has_unsaved_edits(p);
  const std::vector<HeaderControl> controls = header_controls(look);
  // Everything the row depends on apart from the file belongs in this key. A control whose look
  // changes while its label stays needs that state added here, or the old row remains.
  std::string key = std::to_string(look.layout.ui_scale) + "|" + std::to_string(roles.background.l) + "|" +
                    std::to_string(roles.text.l) + "|" + (dot ? "1" : "0");
  for (const auto& c : controls) key += "|" + std::string(c.label);
  // The control character keeps "no entry" apart from an entry whose path is empty.
  const std::string name_key = p.entry ? p.entry->path : std::string("\x01");
  if (key == header_key_ && name_key == header_name_key_) return;
  header_name_key_ = name_key;

  // Another file with the same controls: only its icon and name change, so
  // switching files makes and lays out two widgets, not the whole row.
  if (key == header_key_ && header_icon_ && header_path_) {
    auto [icon, path_box] = name_widgets(look);
    for (auto [old, now] : {std::pair{header_icon_.data(), icon}, std::pair{header_path_.data(), path_box}}) {
      header_->layout()->replaceWidget(old, now);
      retire(old);
    }
    header_icon_ = icon;
    header_path_ = path_box;
    return;
  }
  header_key_ = key;

  const float s = look.layout.ui_scale;
  static_cast<Band*>(header_)->line = roles.border;
  clear_layout(header_);
  header_->setFixedHeight(static_cast<int>(kHeaderHeight));
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(px(8 * s), 0, px(8 * s), 1);
  row->setSpacing(px(4 * s));
  if (dot) row->addWidget(new Dot(look.theme.warning, header_), 0, Qt::AlignVCenter);
  auto [icon, path_box] = name_widgets(look);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  // The name takes all spare width, which pushes the controls to the right edge.
  row->addWidget(path_box, 1);
  header_icon_ = icon;
  header_path_ = path_box;

  ui::WeakHandle<browser::Browser> weak = browser_;
  for (const HeaderControl& c : controls) {
    // The function is copied into the closure because `controls` ends with this call while the
    // button lives on.
    auto click = [weak, fn = c.click] { weak.update([&](browser::Browser& x) { fn(x); }); };
    QWidget* w = c.text_button ? static_cast<QWidget*>(small_button(c.label, look, click, header_))
                               : browser::text_label({look.theme, look.layout}, c.label, c.icon, header_, click);
    row->addWidget(w, 0, Qt::AlignVCenter);
  }
}

// Picks one child by precedence: an error first, then the reading message, then the body's own
// kind. The file card is the fallback for an empty or unavailable body, and for a web body whose
// view does not exist yet.
void PreviewPanel::show_body() {
  const PaneLook look(*browser_.upgrade());
  const PreviewState& p = look.preview;
  const browser::view::Roles roles(look.theme);
  const float s = look.layout.ui_scale;
  QWidget* shown = card_;
  browser::SharedText message;
  if (p.error) {
    message = p.error;
  } else if (p.loading && p.show_loading) {
    message = browser::shared_text(kReading);
  } else if (std::holds_alternative<body::Editor>(p.body)) {
    shown = editor_box_;
  } else if (body_image(p.body)) {
    shown = image_;
  } else if (std::holds_alternative<body::WebView>(p.body) && p.webview) {
    shown = web_place_;
  }
  if (message) {
    shown = message_;
    const std::string key = *message + "|" + std::to_string(s) + std::to_string(roles.muted.l);
    // Unchanged text keeps its widgets, so the button is not replaced under the pointer at each
    // redraw.
    if (key != message_key_) {
      message_key_ = key;
      clear_layout(message_);
      auto* col = new QVBoxLayout(message_);
      col->setAlignment(Qt::AlignCenter);
      col->setSpacing(px(8 * s));
      auto* text =
          plain_line(*message, roles.muted, browser::view::pixel_font(look.layout.text_font, 13 * s), message_);
      text->setObjectName("preview-message-text");
      text->setWordWrap(true);
      col->addWidget(text, 0, Qt::AlignHCenter);
      ui::WeakHandle<browser::Browser> weak = browser_;
      col->addWidget(small_button(
                         kRetry, look,
                         [weak] {
                           weak.update([](browser::Browser& x) {
                             // Opens whatever entry the pane has at the click, without the follow
                             // delay. The button also stands under the reading message: pressed
                             // there, it starts a new generation and the first read's answer is
                             // dropped.
                             if (x.preview.entry) load::open_preview(PaneWork(x), *x.preview.entry, false);
                           });
                         },
                         message_),
                     0, Qt::AlignHCenter);
    }
  }
  if (shown == editor_box_) {
    // Read-only unless editing.
    if (p.editor->read_only() == p.editing) p.editor->set_read_only(!p.editing);
  }
  if (shown == image_) {
    auto* view = static_cast<ImageView*>(image_);
    view->light = theme::blend(look.theme.hover_tint, look.theme.background);
    view->dark = theme::blend(look.theme.subtle_fill, look.theme.background);
    const ShownImage& img = *body_image(p.body);
    // Uses the size Body last recorded. After a resize this may be one frame behind, and the
    // redraw Body asks for puts it right.
    const QSizeF size = drawn_size(*p.body_size, p.zoom, img.width, img.height);
    view->frame->canvas->image = img;
    // A strongly reduced image can round to 0 on one side: 300 by 0.4 becomes 300 by 0, and is
    // raised to 300 by 1.
    view->frame->canvas->setFixedSize(size.toSize().expandedTo(QSize(1, 1)));
    view->frame->canvas->update();
    view->update();
  }
  static_cast<WebPlace*>(web_place_)->id = shown == web_place_ ? p.webview : std::nullopt;
  if (shown == card_) {
    const std::vector<std::string> lines = file_card_lines(p, format::now_unix());
    std::string key = std::to_string(static_cast<int>(icon_kind(p))) + "|" + std::to_string(s) + "|" +
                      std::to_string(roles.background.l);
    // The lines are in the key, relative time included, so the card is rebuilt when that wording
    // changes and otherwise left alone.
    for (const auto& l : lines) key += "|" + l;
    if (key != card_key_) {
      card_key_ = key;
      clear_layout(card_);
      auto* col = new QVBoxLayout(card_);
      col->setAlignment(Qt::AlignCenter);
      col->setContentsMargins(px(12 * s), px(12 * s), px(12 * s), px(12 * s));
      col->setSpacing(px(8 * s));
      col->addWidget(file_icon::icon(icon_kind(p), 64 * s, roles.background), 0, Qt::AlignHCenter);
      int n = 0;
      for (const auto& l : lines) {
        auto* line = plain_line(l, roles.muted, browser::view::pixel_font(look.layout.text_font, 12 * s), card_);
        line->setObjectName(QStringLiteral("preview-card-line:%1").arg(n++));
        col->addWidget(line, 0, Qt::AlignHCenter);
      }
    }
  }
  for (QWidget* w : {message_, editor_box_, image_, web_place_, card_}) {
    if (w != shown) w->hide();
  }
  // Body::resizeEvent runs only when the size changes, so the chosen child gets the rectangle here
  // as well.
  shown->setGeometry(body_->rect());
  shown->show();
  // Comes after show(), because place() passes on whether the widget is visible.
  if (shown == web_place_) static_cast<WebPlace*>(web_place_)->place();
}

void PreviewPanel::build_footer() {
  const PaneLook look(*browser_.upgrade());
  const PreviewState& p = look.preview;
  const browser::view::Roles roles(look.theme);
  const float s = look.layout.ui_scale;
  std::vector<std::string> lines;
  // A closed footer gathers no lines, so the passing of time cannot change its key and cause a
  // rebuild.
  if (p.show_info) lines = info_lines(p, format::now_unix());
  std::string key = std::to_string(s) + "|" + std::to_string(roles.background.l) + (p.show_info ? "|i" : "|-");
  for (const auto& l : lines) key += "|" + l;
  if (key == footer_key_) return;
  footer_key_ = key;
  static_cast<Band*>(footer_)->line = roles.border;
  clear_layout(footer_);
  auto* col = new QVBoxLayout(footer_);
  col->setContentsMargins(0, 1, 0, 0);
  col->setSpacing(0);
  ui::WeakHandle<browser::Browser> weak = browser_;
  col->addWidget(small_button(kInfo, look,
                                [weak] {
                                  weak.update([](browser::Browser& x) {
                                    // The flag is part of the footer's key, so the render that
                                    // follows rebuilds the footer and retires the very button that
                                    // was clicked.
                                    x.preview.show_info = !x.preview.show_info;
                                    x.notify();
                                  });
                                },
                                footer_),
                 0, Qt::AlignLeft);
  if (!p.show_info) return;
  auto* pane = new QWidget(footer_);
  pane->setObjectName("preview-info");
  auto* il = new QVBoxLayout(pane);
  il->setContentsMargins(px(8 * s), 0, px(8 * s), px(8 * s));
  il->setSpacing(px(4 * s));
  int n = 0;
  for (const auto& l : lines) {
    auto* line = plain_line(l, roles.muted, browser::view::pixel_font(look.layout.text_font, 11 * s), pane);
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->setObjectName(QStringLiteral("preview-info-line:%1").arg(n++));
    il->addWidget(line);
  }
  col->addWidget(pane);
}

// Each serial is handled once, so ordinary redraws do not pull the focus out of the editor. It is
// noted before the visibility test: a request made while the pane is hidden is dropped, not kept
// for later.
void PreviewPanel::apply_focus() {
  const PaneLook look(*browser_.upgrade());
  if (look.preview.focus_serial == applied_focus_) return;
  applied_focus_ = look.preview.focus_serial;
  if (look.layout.inspector_open && isVisible()) setFocus(Qt::OtherFocusReason);
}

// Receives wheel turns the widgets inside did not accept, so zooming also works beside the image
// frame. One that does not zoom is ignored and goes on to the parent.
void PreviewPanel::wheelEvent(QWheelEvent* e) {
  bool zoomed = false;
  const bool control = e->modifiers() & Qt::ControlModifier;
  browser_.update([&](browser::Browser& x) {
    zoomed = on_wheel(Pane(x), control, static_cast<float>(e->pixelDelta().y()),
                      static_cast<float>(e->angleDelta().y()) / 120.0f);
  });
  if (zoomed) {
    e->accept();
  } else {
    e->ignore();
  }
}

void PreviewPanel::paintEvent(QPaintEvent*) {
  auto strong = browser_.upgrade();
  // A paint can still arrive after the browser is gone, and then there is no theme to take colours
  // from.
  if (!strong) return;
  QPainter p(this);
  p.fillRect(rect(), browser::view::qc(strong->theme.background));
  p.fillRect(QRect(0, 0, 1, height()), qc(strong->theme.border));
}

}  // namespace orvo::preview
