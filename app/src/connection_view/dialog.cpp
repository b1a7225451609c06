/*
 * Draws the connection form as a modal overlay and sends its clicks and keys back to the
 * workspace. render is the entry point: it refreshes the current ConnectionDialog while form,
 * theme and zoom still match, and otherwise builds a new one. The constructor builds header, body
 * and footer once, and refresh then copies the form's changing parts into those widgets and sizes
 * the panel. Handlers hold a weak workspace handle and change the form through the connection
 * functions, so the widgets follow the form rather than hold its state. Object names tie the
 * pieces together, as the Tab order and the focus restore find controls by them.
 */
#include "connection_view/dialog.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include "components/button.h"
#include "components/icon_widgets.h"
#include "components/layout.h"
#include "components/tooltip.h"
#include "connection/form.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "framework/focus_order.h"
#include "framework/focus_ring.h"
#include "framework/keyboard_hold.h"
#include "menus/connection_menu.h"
#include "providers/provider_icon.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"
#include "workspace_model/actions.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::connection_view {

namespace {

using connection::ConnectionField;
using connection::ConnectionForm;
using workspace_model::Workspace;

constexpr float kPanelWidth = 560;
// The largest part of the overlay's height the panel may take; beyond it the body scrolls.
constexpr float kMaxHeightShare = 0.92f;

// Rounds each scaled length to a whole pixel on its own, so a sum of rounded parts can differ by a
// pixel from the rounded sum. place_panel therefore adds up the same px() terms the builders use.
int px(float v) { return static_cast<int>(std::lround(v)); }
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont font_px(const QWidget* w, float size, QFont::Weight weight = QFont::Normal) {
  QFont f = w->font();
  // Qt rejects a pixel size of zero or less, so a very small zoom is held at 1.
  f.setPixelSize(std::max(1, px(size)));
  f.setWeight(weight);
  return f;
}

QLabel* text_label(const QString& text, float size, QFont::Weight weight, theme::Hsla color) {
  auto* l = new QLabel;
  // Plain text keeps Qt from reading markup into names and error messages that happen to contain
  // angle brackets.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(font_px(l, size, weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  l->setPalette(pal);
  return l;
}

QVBoxLayout* column(QWidget* w, float spacing) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(px(spacing));
  return l;
}

// Runs `body` on the workspace with the dialog's window, if both still exist.
template <class F>
auto on_workspace(const ui::WeakHandle<Workspace>& weak, QWidget* from, F body) {
  // The dialog may be gone by the time the handler runs, so it is held weakly; body then gets a
  // null window. The returned callable ignores its arguments, which lets one handler serve both
  // calls without arguments and callbacks that pass a press.
  QPointer<QWidget> anchor(from);
  return [weak, anchor, body](auto&&...) {
    QWidget* window = anchor ? anchor->window() : nullptr;
    weak.update([&](Workspace& w) { body(w, window); });
  };
}

// A rounded box: fill, hover fill, a 1 px border on chosen sides.
class Frame : public QWidget {
 public:
  explicit Frame(const QString& id = {}, QWidget* parent = nullptr) : QWidget(parent) {
    if (!id.isEmpty()) setObjectName(id);
  }
  // An unset colour means that part is not painted. Without hover_fill the box looks the same
  // under the pointer.
  std::optional<theme::Hsla> fill;
  std::optional<theme::Hsla> hover_fill;
  std::optional<theme::Hsla> border;
  qreal border_width = 1;
  Qt::Edges edges = Qt::LeftEdge | Qt::RightEdge | Qt::TopEdge | Qt::BottomEdge;
  qreal radius = 0;

 protected:
  bool hovered() const { return testAttribute(Qt::WA_UnderMouse); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto shown = hover_fill && hovered() ? hover_fill : fill;
    const bool all = edges == (Qt::LeftEdge | Qt::RightEdge | Qt::TopEdge | Qt::BottomEdge);
    if (all || !border) {
      // A pen is centred on its path, so the box is inset by half the border width. With a 1 px
      // border the path runs at 0.5 and the stroke covers 0 to 1, inside the widget.
      const qreal inset = border ? border_width / 2 : 0;
      const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
      // Capped at half the shorter side, so a small box becomes a pill instead of getting corners
      // that overlap.
      const qreal rad = std::min<qreal>(radius, std::min(r.width(), r.height()) / 2);
      p.setPen(border ? QPen(border->to_qcolor(), border_width) : QPen(Qt::NoPen));
      p.setBrush(shown ? QBrush(shown->to_qcolor()) : QBrush(Qt::NoBrush));
      p.drawRoundedRect(r, rad, rad);
      return;
    }
    // The header and footer come this way: a square fill and a one-pixel line at the top or
    // bottom, whatever radius and border_width say. border is set here, since a frame without one
    // returned above.
    if (shown) p.fillRect(rect(), shown->to_qcolor());
    const QColor c = border->to_qcolor();
    if (edges & Qt::TopEdge) p.fillRect(QRect(0, 0, width(), 1), c);
    if (edges & Qt::BottomEdge) p.fillRect(QRect(0, height() - 1, width(), 1), c);
  }
  // paintEvent picks the fill from the pointer state, so entering and leaving must each ask for a
  // repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// Makes `w` a button of the "Button" context whose handler runs while
// `enabled` says so; a disabled one keeps the arrow cursor. Name it after:
// naming asks for its accessible interface, which is then kept.
void bind(QWidget* w, std::function<bool()> enabled, std::function<void(const ui::ButtonPress&)> run) {
  w->setAttribute(Qt::WA_Hover);
  ui::bind_button<button::ActivateButton>(w, [enabled, run](const ui::ButtonPress& press) {
    // Asked at each press, not when binding, so a control can be switched on and off without
    // binding it again.
    if (enabled()) run(press);
  });
}

}  // namespace

// One choice of the icon strip: the avatar of the choice, framed in the
// accent colour while it is the current appearance. The strip is one Tab
// stop, as a radio group is: only the current tile takes the focus, and the
// arrow keys (Home and End too) move the choice along the strip.
class IconTile : public Frame {
 public:
  // The choice `step` tiles on from this one (-1 back), or the first or
  // last with `to_end`; chosen and focused.
  using Step = std::function<void(const IconTile*, int step, bool to_end)>;

  IconTile(std::string choice, const theme::Theme& t, float z, std::function<void(const std::string&)> pick,
           Step step)
      : Frame(qs("avatar-choice-" + choice)), choice_(std::move(choice)), theme_(t), z_(z), step_(std::move(step)) {
    radius = 8 * z;
    hover_fill = t.subtle_fill;
    border_width = 1.5 * z;
    border = t.background;
    setFixedSize(px(36 * z), px(36 * z));
    setCursor(Qt::PointingHandCursor);
    const providers::ProviderPreset* preset = providers::preset(choice_);
    // The letter choice has no preset, so a null result selects its own name instead. The text
    // serves as both tooltip and accessible name.
    const QString tip = preset ? qs(preset->name) : qs(connection::kLetterName);
    components::set_hover_tooltip(this, components::tooltip_view(tip, t));
    bind(this, [] { return true; }, [this, pick](const ui::ButtonPress&) { pick(choice_); });
    // Set because paintEvent below draws the focus ring itself, over the frame.
    ui::set_paints_own_focus(this);
    // Up and Down are the window's (its previous and next connection) but
    // reach the focused tile first, which takes them as a radio group does.
    ui::on_action(this, typeid(workspace_model::Previous), [this](const ui::Action&, ui::ActionContext&) {
      step_(this, -1, false);
    });
    ui::on_action(this, typeid(workspace_model::Next), [this](const ui::Action&, ui::ActionContext&) {
      step_(this, 1, false);
    });
    setAccessibleName(tip);
  }
  const std::string& choice() const { return choice_; }
  bool framed() const { return framed_; }
  void set_current(bool on) {
    framed_ = on;
    // Read by tests and assistive tools: the tile the avatar shows.
    setProperty("current", on);
    // Gives the strip its single Tab stop. The policy does not take the focus away from a tile
    // that already has it; refresh_avatar moves it to the new current tile.
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
    // A tile that is not current keeps a border of the same width in the panel's colour, so it
    // looks unframed and nothing shifts when the choice changes.
    border = on ? theme_.accent : theme_.background;
    update();
  }
  void set_avatar(const providers::Avatar& a) {
    // refresh passes the avatar in every time, mostly unchanged; comparing key, letter and colour
    // avoids rebuilding the icon of each tile.
    if (icon_ && icon_->avatar().key == a.key && icon_->avatar().letter == a.letter &&
        icon_->avatar().color == a.color) {
      return;
    }
    delete icon_;
    // At zoom 1 this asks for a 28 px icon in the 36 px tile, which leaves 4 px on each side for
    // the frame and the focus ring.
    const float size = 32 * z_ - 4;
    icon_ = providers::provider_icon(a, size, 6 * z_, 13 * z_, this);
    icon_->move((width() - icon_->width()) / 2, (height() - icon_->height()) / 2);
    // Presses and hovering go through to the tile, which holds the handler.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A child added to a parent that is already visible stays hidden until it is shown, and the
    // icon can be replaced while the dialog is open.
    icon_->show();
  }
  providers::ProviderIcon* icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    Frame::paintEvent(event);
    if (!hasFocus()) return;
    // The focus ring: two pixels round the tile, in the text colour, so it
    // reads beside the accent frame of the current choice.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme_.foreground.to_qcolor(), 2));
    p.setBrush(Qt::NoBrush);
    // Inset by one pixel, half the ring's width, so the whole stroke stays inside the tile.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.drawRoundedRect(r, radius, radius);
  }
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }
  void keyPressEvent(QKeyEvent* event) override {
    // Chords with Ctrl, Alt or Meta are left to other handlers. Shift is not in the mask, so Shift
    // with an arrow still moves the choice.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
      Frame::keyPressEvent(event);
      return;
    }
    switch (event->key()) {
      case Qt::Key_Left:
      case Qt::Key_Up: step_(this, -1, false); break;
      case Qt::Key_Right:
      case Qt::Key_Down: step_(this, 1, false); break;
      // With to_end set only the sign of the step counts: negative goes to the first tile,
      // positive to the last.
      case Qt::Key_Home: step_(this, -1, true); break;
      case Qt::Key_End: step_(this, 1, true); break;
      default: Frame::keyPressEvent(event); return;
    }
    // Keeps the key from travelling on to the parent widgets; keys that are not handled left
    // through the default case.
    event->accept();
  }

 private:
  std::string choice_;
  // The tile's own copy, so set_current and painting do not depend on the theme object passed in.
  // A theme change with a new background or accent builds a new dialog with new tiles.
  theme::Theme theme_;
  float z_;
  Step step_;
  bool framed_ = false;
  QPointer<providers::ProviderIcon> icon_;
};

namespace {

// Lays its children out in rows, wrapping at its width.
class FlowBox : public QWidget {
 public:
  FlowBox(float gap) : gap_(px(gap)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on how many rows the width allows, so layouts have to ask heightForWidth
    // instead of trusting a fixed hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumWidth(0);
  }
  void add(QWidget* w) {
    // The box owns its children through the Qt parent; items_ only keeps their order. Reparenting
    // hides a widget, so children are added before the box is first shown and appear along with
    // it.
    w->setParent(this);
    items_.push_back(w);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override {
    int w = 0;
    for (auto* i : items_) w += i->width() + gap_;
    // The width that fits everything in one row, without the gap after the last child. Three 36 px
    // tiles with a gap of 4 add up to 120, giving 116. An empty box yields zero both ways.
    return {std::max(0, w - gap_), heightForWidth(std::max(1, w - gap_))};
  }
  // Lets the surrounding layout make the box narrower than one row, which is what makes it wrap.
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent*) override { arrange(width(), true); }

 private:
  // Measures and places with the same loop, so the height promised to the layout matches the rows
  // drawn. It uses the children's current sizes, which must be set beforehand.
  int arrange(int width, bool move) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* i : items_) {
      // For a width of 100, 36 px tiles and a gap of 4, tiles start at 0 and 40; the third would
      // end at 116 and starts a new row at y 40. The x > 0 test lets a child wider than the box
      // have a row to itself instead of leaving an empty one.
      if (x > 0 && x + i->width() > width) {
        x = 0;
        y += line + gap_;
        line = 0;
      }
      if (move) i->move(x, y);
      x += i->width() + gap_;
      line = std::max(line, i->height());
    }
    return y + line;
  }
  int gap_;
  std::vector<QWidget*> items_;
};

// A scroll area whose size hint is its content's whole height, so the panel
// grows with the form up to its limit and only then scrolls.
class Body : public QScrollArea {
 public:
  Body() {
    setObjectName("connection-body");
    // Not a Tab stop itself: the controls it holds are.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Ignoring the height hint lets the layout give the body whatever the fixed panel height
    // leaves after header and footer.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    setMinimumHeight(0);
    viewport()->setAutoFillBackground(false);
  }
  int content_height(int width) const {
    QWidget* c = widget();
    if (!c) return 0;
    QLayout* l = c->layout();
    // The icon strip wraps, so the height must be asked for the width really available; the plain
    // size hint is only the fallback.
    return l && l->hasHeightForWidth() ? l->totalHeightForWidth(width) : c->sizeHint().height();
  }
};

}  // namespace

// Needs an open form, since w.dialog is dereferenced below, and a workspace owned by a shared
// pointer, since a weak handle is taken from it.
ConnectionDialog::ConnectionDialog(Workspace& w, QWidget* parent)
    : QWidget(parent), workspace_(w.shared_from_this()), form_(w.dialog.get()), theme_(w.theme), zoom_(w.zoom) {
  setObjectName("connection-overlay");
  // Modal: its Return and Escape are the workspace's bindings (submit and
  // close), so those two go out to it; nothing else reaches the window.
  ui::hold_keyboard(this, {typeid(workspace_model::Open), typeid(workspace_model::Clear)});
  const float z = zoom_;
  ConnectionForm& form = *w.dialog;

  panel_ = new Frame("connection-dialog", this);
  auto* frame = static_cast<Frame*>(panel_);
  frame->fill = theme_.background;
  frame->border = theme_.border;
  frame->radius = 8 * z;
  panel_->setFixedWidth(px(kPanelWidth * z));
  auto* panel_layout = column(panel_, 0);
  // The 1 px border stays outside the children.
  panel_layout->setContentsMargins(1, 1, 1, 1);
  QPalette pal = panel_->palette();
  pal.setColor(QPalette::WindowText, theme_.foreground.to_qcolor());
  panel_->setPalette(pal);

  // A theme or zoom met since the form opened.
  text_input::TextInputStyle style = workspace_model::input_style(theme_);
  style.font_size *= z;
  style.line_height *= z;
  // The inputs belong to the form and outlive a rebuilt dialog, so each new dialog has to restyle
  // them for its theme and zoom.
  for (auto& input : form.inputs) input->set_colors(style);

  panel_layout->addWidget(build_header(form.editing ? QStringLiteral("编辑连接") : QStringLiteral("添加连接")));
  body_ = new Body;
  body_->setWidget(build_body(form));
  // setWidget turns the content's fill on: the panel shows through instead.
  content_->setAutoFillBackground(false);
  // Where the body must scroll (a small window, a large zoom): the kit's
  // thin bar, a rounded thumb on a clear track, no arrows.
  body_->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: %3px; min-height: %4px; }"
                     "QScrollBar::add-line, QScrollBar::sub-line { height: 0; border: none; }"
                     "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
          .arg(px(10 * z))
          .arg(theme_.border.to_qcolor().name(QColor::HexArgb))
          .arg(px(4 * z))
          .arg(px(24 * z)));
  // The only child with a stretch factor, so it is the body that gives way when the panel reaches
  // its height limit.
  panel_layout->addWidget(body_, 1);
  panel_layout->addWidget(build_footer());
  // Has to come last: it writes to the error marks, picker, switch and footer buttons, which the
  // three build functions create.
  refresh(form, w.saving);
}

QWidget* ConnectionDialog::build_header(const QString& title) {
  const float z = zoom_;
  auto* header = new Frame("connection-header");
  header->border = theme_.border;
  header->edges = Qt::BottomEdge;
  header->setFixedHeight(px(44 * z));
  auto* row = new QHBoxLayout(header);
  // The bottom margin of 1 keeps the row clear of the border line that the frame paints there.
  row->setContentsMargins(px(20 * z), 0, px(12 * z), 1);
  title_ = text_label(title, 15 * z, QFont::DemiBold, theme_.foreground);
  title_->setObjectName("connection-title");
  row->addWidget(title_, 1, Qt::AlignVCenter);
  components::IconButton close;
  close.id = QStringLiteral("connection-close");
  close.icon = components::Icon::X;
  close.icon_size = 12 * z;
  close.size = 24 * z;
  close.color = theme_.muted_foreground;
  close.hover_color = theme_.foreground;
  const auto run = on_workspace(workspace_, this, [](Workspace& w, QWidget*) { connection::close(w); });
  close.on_click = [run](QMouseEvent&) { run(); };
  close.on_activate = run;
  auto* button = std::move(close).render();
  button->setAccessibleName(QStringLiteral("关闭"));
  // A Tab stop; a click still leaves the focus where it was.
  button->setFocusPolicy(Qt::TabFocus);
  row->addWidget(button, 0, Qt::AlignVCenter);
  return header;
}

QWidget* ConnectionDialog::labelled(const QString& label, QWidget* control, QLabel** mark) {
  const float z = zoom_;
  auto* field = new QWidget;
  field->setMinimumWidth(0);
  field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* col = column(field, 6 * z);
  col->addWidget(text_label(label, 12 * z, QFont::Medium, theme_.muted_foreground));
  col->addWidget(control);
  // A null mark means the control has no error line. With one, the label starts hidden and takes
  // no room until refresh shows an error, which makes the panel taller.
  if (mark) {
    *mark = text_label(QString(), 11 * z, QFont::Normal, theme_.error);
    (*mark)->hide();
    col->addWidget(*mark);
  }
  return field;
}

QWidget* ConnectionDialog::input_field(const ConnectionForm& form, std::size_t i) {
  // The position is the input's index in the form, and also its index in marks_ and the number in
  // its object name. Entry 5 is empty because build_body makes the secret field itself, to fit the
  // reveal button into its box.
  static const char* const kLabels[] = {"名称", "Endpoint", "Region", "Bucket", "Access Key", "", "根前缀"};
  const QString id = QStringLiteral("connection-%1").arg(i);
  auto* view = new text_input::TextInputView(form.inputs[i]);
  view->setObjectName(id + QStringLiteral("-input"));
  view->setAccessibleName(QString::fromUtf8(kLabels[i]));
  QWidget* box = components::field_row(theme_, zoom_, id, view, std::nullopt);
  QWidget* field = labelled(QString::fromUtf8(kLabels[i]), box, &marks_[i]);
  field->setObjectName(id);
  return field;
}

QWidget* ConnectionDialog::section(const QString& title, QVBoxLayout** rows) {
  auto* s = new QWidget;
  *rows = column(s, 10 * zoom_);
  (*rows)->addWidget(text_label(title, 11 * zoom_, QFont::DemiBold, theme_.faint_foreground));
  return s;
}

QWidget* ConnectionDialog::build_body(const ConnectionForm& form) {
  const float z = zoom_;
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  auto* col = column(content_, 16 * z);
  col->setContentsMargins(px(20 * z), px(16 * z), px(20 * z), px(16 * z));

  // 外观: the avatar beside the name, then the icon strip.
  QVBoxLayout* rows = nullptr;
  // section points rows at the new section's column, so each later rows->addWidget goes to the
  // section added last.
  col->addWidget(section(QStringLiteral("外观"), &rows));
  auto* top = new QWidget;
  auto* top_row = new QHBoxLayout(top);
  top_row->setContentsMargins(0, 0, 0, 0);
  top_row->setSpacing(px(12 * z));
  avatar_box_ = new QWidget;
  avatar_box_->setObjectName("connection-avatar");
  avatar_box_->setFixedSize(px(44 * z), px(44 * z));
  top_row->addWidget(avatar_box_, 0, Qt::AlignBottom);
  top_row->addWidget(input_field(form, 0), 1, Qt::AlignBottom);
  rows->addWidget(top);

  auto* strip = new FlowBox(4 * z);
  strip->setObjectName("connection-icons");
  const auto pick = [weak = workspace_](const std::string& choice) {
    weak.update([&](Workspace& ws) { connection::on_icon_choice_click(ws.dialog.get(), ws, choice); });
  };
  std::vector<std::string> choices{std::string(providers::kLetter)};
  for (const auto& p : providers::presets()) choices.emplace_back(p.id);
  const auto step = [this, pick](const IconTile* from, int by, bool to_end) {
    const auto at = std::find(tiles_.begin(), tiles_.end(), from);
    // A tile missing from the list gives no position to count from, so nothing moves.
    if (at == tiles_.end() || tiles_.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(tiles_.size());
    // Adding n before the remainder keeps the value from going negative, as % in C++ keeps the
    // sign. With 5 tiles, one back from 0 gives (0 - 1 + 5) % 5 = 4, and one on from 4 gives 0.
    std::ptrdiff_t i = to_end ? (by < 0 ? 0 : n - 1) : ((at - tiles_.begin()) + by + n) % n;
    // pick runs a workspace update, which might destroy the tiles, so the target is held by a
    // QPointer and tested again before it gets the focus.
    QPointer<IconTile> next = tiles_[static_cast<std::size_t>(i)];
    pick(next->choice());
    // The choice is made: the focus goes with it.
    if (next) next->setFocus(Qt::TabFocusReason);
  };
  for (const auto& choice : choices) {
    // Every tile shares one pick and one step; the tile passes itself to step, so it needs no
    // index of its own.
    auto* tile = new IconTile(choice, theme_, z, pick, step);
    tiles_.push_back(tile);
    strip->add(tile);
  }
  rows->addWidget(labelled(QStringLiteral("图标"), strip, nullptr));

  // 连接
  col->addWidget(section(QStringLiteral("连接"), &rows));
  picker_ = new components::PickerButton(QStringLiteral("settings-picker-connection-provider"), theme_, z);
  picker_->set_handler([picker = picker_, weak = workspace_](const ui::ButtonPress& press) {
    // A keyboard press opens the list under the button's bottom-left corner.
    const QPointF at = press.from_keyboard ? QPointF(0, picker->height()) : press.position;
    const QPointF in_window = QPointF(picker->mapTo(picker->window(), at.toPoint()));
    weak.update([&](Workspace& ws) {
      menus::picker_options(ws, workspace_model::PopupRequest{6, 0, 0}, static_cast<float>(in_window.x()),
                            static_cast<float>(in_window.y()));
    });
  });
  rows->addWidget(labelled(QStringLiteral("服务商"), picker_, nullptr));
  rows->addWidget(input_field(form, 1));
  auto* pair = new QWidget;
  auto* pair_row = new QHBoxLayout(pair);
  pair_row->setContentsMargins(0, 0, 0, 0);
  pair_row->setSpacing(px(12 * z));
  pair_row->addWidget(input_field(form, 2), 1, Qt::AlignTop);
  pair_row->addWidget(input_field(form, 3), 1, Qt::AlignTop);
  rows->addWidget(pair);
  // Input 6 is shown here, ahead of inputs 4 and 5. chain_stops lists the fields in the same order
  // and has to change along with this one.
  rows->addWidget(input_field(form, 6));
  auto* vhost = new QWidget;
  auto* vhost_col = column(vhost, 4 * z);
  auto* vhost_top = new QWidget;
  auto* vhost_row = new QHBoxLayout(vhost_top);
  vhost_row->setContentsMargins(0, 0, 0, 0);
  vhost_row->setSpacing(px(8 * z));
  // Its knob a pixel further in than the kit's, as this dialog drew it.
  switch_ = new components::Switch(QStringLiteral("settings-toggle-virtual-host"), theme_, z, 1);
  switch_->set_handler([weak = workspace_](const ui::ButtonPress&) {
    weak.update([](Workspace& ws) { connection::toggle_virtual_host(ws.dialog.get(), ws); });
  });
  switch_->setAccessibleName(QStringLiteral("虚拟主机风格"));
  vhost_row->addWidget(switch_, 0, Qt::AlignVCenter);
  vhost_row->addWidget(text_label(QStringLiteral("虚拟主机风格"), 12 * z, QFont::Medium, theme_.foreground), 1,
                       Qt::AlignVCenter);
  vhost_col->addWidget(vhost_top);
  vhost_col->addWidget(text_label(QStringLiteral("以 bucket.endpoint 访问；阿里云、腾讯云等要求开启。"), 11 * z,
                                  QFont::Normal, theme_.muted_foreground));
  rows->addWidget(vhost);

  // 凭证: both keys on one row, so the whole form fits the default window.
  col->addWidget(section(QStringLiteral("凭证"), &rows));
  auto* keys = new QWidget;
  auto* keys_row = new QHBoxLayout(keys);
  keys_row->setContentsMargins(0, 0, 0, 0);
  keys_row->setSpacing(px(12 * z));
  keys_row->addWidget(input_field(form, 4), 1, Qt::AlignTop);
  // Built by hand with the look of a field box; the room at its right end is for the reveal
  // button, which refresh_reveal adds.
  auto* secret = new Frame("connection-secret");
  secret->fill = theme_.hover_tint;
  secret->border = theme_.border;
  secret->radius = 4 * z;
  secret->setFixedHeight(px(24 * z));
  auto* secret_row = new QHBoxLayout(secret);
  secret_row->setContentsMargins(px(8 * z), 0, px(2 * z), 0);
  secret_row->setSpacing(px(4 * z));
  auto* secret_view = new text_input::TextInputView(form.inputs[5]);
  // Follows the naming of input_field, so that chain_stops and the focus restore in render find
  // this input like the others.
  secret_view->setObjectName("connection-5-input");
  secret_view->setAccessibleName(QStringLiteral("Secret Key"));
  secret_row->addWidget(components::grow(secret_view), 1, Qt::AlignVCenter);
  // refresh_reveal casts this widget's layout to QHBoxLayout, so the row must keep that layout
  // type.
  secret_row_ = secret;
  // As the field boxes: a press on the row's padding leaves no focus.
  components::clear_focus_on_press(secret);
  keys_row->addWidget(labelled(QStringLiteral("Secret Key"), secret, &marks_[5]), 1, Qt::AlignTop);
  rows->addWidget(keys);
  // Takes up spare height at the bottom, so the sections stay together at the top when the body is
  // taller than they are.
  col->addStretch(0);
  return content_;
}

QWidget* ConnectionDialog::build_footer() {
  const float z = zoom_;
  footer_ = new Frame("connection-footer");
  auto* frame = static_cast<Frame*>(footer_);
  frame->border = theme_.border;
  frame->edges = Qt::TopEdge;
  footer_->setMinimumHeight(px(48 * z));
  auto* row = new QHBoxLayout(footer_);
  // The extra pixel at the top makes room for the border line the frame paints there.
  row->setContentsMargins(px(20 * z), 1 + px(8 * z), px(20 * z), px(8 * z));
  row->setSpacing(px(8 * z));
  // Makes one footer button and appends it to the row, so the order of the calls below is the
  // order on screen. The handler gets the dialog's window, which submit passes on.
  const auto button = [&](const char* id, const char* text, bool primary, auto body) {
    auto* b = new components::Button(QString::fromUtf8(id), primary ? components::accent_look(theme_, z)
                                                                    : components::button_look(theme_, components::ButtonKind::Default, z));
    b->setFont(components::button_font(b->font(), 11 * z));
    b->set_metrics(px(24 * z), px(10 * z), 2);
    b->set_label(QString::fromUtf8(text));
    b->set_handler([run = on_workspace(workspace_, this, body)](const ui::ButtonPress&) { run(); });
    row->addWidget(b, 0, Qt::AlignVCenter);
    return b;
  };
  // Must remain the first item: it pushes the buttons to the right until refresh_note takes item 0
  // out and puts the note in its place.
  row->addStretch(1);
  cancel_ = button("settings-button-cancel", "取消", false, [](Workspace& w, QWidget*) { connection::close(w); });
  test_ = button("settings-button-test", "测试连接", false,
                 [](Workspace& w, QWidget*) { connection::on_test_clicked(w); });
  save_ = button("settings-button-save", "保存", false,
                 [](Workspace& w, QWidget* win) { connection::submit(w, false, win); });
  // Differs from the plain save only in the true passed to submit, which asks for the connection
  // to be opened as well.
  save_connect_ = button("settings-button-save-connect", "保存并连接", true,
                         [](Workspace& w, QWidget* win) { connection::submit(w, true, win); });
  return footer_;
}

bool ConnectionDialog::built_for(const ConnectionForm* form, const theme::Theme& theme, float zoom) const {
  // The form is compared by address, so another form always fails this test. For the theme,
  // background and accent stand for the whole: if both match, the colours already built in are
  // kept.
  return form == form_ && zoom == zoom_ && theme.background == theme_.background && theme.accent == theme_.accent;
}

void ConnectionDialog::refresh(const ConnectionForm& form, bool saving) {
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    QLabel* mark = marks_[i];
    if (!mark) continue;
    const auto it = std::find_if(form.errors.begin(), form.errors.end(), [i](const connection::FieldMark& m) {
      // Ties an error to its place by number: a mark whose field has the value 3 appears under
      // input 3, the bucket. If a field has several errors, the first in the list is shown.
      return static_cast<std::size_t>(m.field) == i;
    });
    mark->setVisible(it != form.errors.end());
    mark->setText(it != form.errors.end() ? qs(it->text) : QString());
  }
  refresh_avatar(form);
  const auto names = connection::provider_names(&form);
  picker_->set_name(qs(names.names[names.current]));
  switch_->set_checked(form.virtual_host_style);
  refresh_reveal(form);
  refresh_note(form.message);
  // Cancel is disabled along with both save buttons while the writer is busy, as the form has to
  // be there for the answer. Testing depends only on its own flag.
  cancel_->set_enabled(!saving);
  test_->set_enabled(!form.testing);
  save_->set_enabled(!saving);
  save_connect_->set_enabled(!saving);
  // Comes after everything that can change the height: error marks appearing and the note wrapping
  // to more lines.
  place_panel();
}

void ConnectionDialog::refresh_avatar(const ConnectionForm& form) {
  const std::string current = connection::current_appearance(form);
  const std::string name = connection::avatar_name(form);
  // The name goes into the avatar, so typing in the name field can change both this picture and
  // the strip's tiles.
  const providers::Avatar shown = providers::avatar(current, form.connection_id, name);
  const bool same = avatar_ && avatar_->avatar().key == shown.key && avatar_->avatar().letter == shown.letter &&
                    avatar_->avatar().color == shown.color;
  if (!same) {
    delete avatar_;
    avatar_ = providers::provider_icon(shown, 44 * zoom_, 8 * zoom_, 20 * zoom_, avatar_box_);
    avatar_->show();
  }
  // Noted before the tiles change, because the focus may move only if it was already in the strip.
  // A choice made elsewhere, such as in the provider list, must not pull it here.
  const bool strip_focused = std::any_of(tiles_.begin(), tiles_.end(), [](IconTile* t) { return t->hasFocus(); });
  for (IconTile* tile : tiles_) {
    tile->set_avatar(providers::avatar(tile->choice(), form.connection_id, name));
    tile->set_current(tile->choice() == current);
  }
  if (strip_focused) {
    for (IconTile* tile : tiles_) {
      // The tile that was current is no longer a Tab stop, so a focus left on it would sit outside
      // the Tab order.
      if (tile->framed() && !tile->hasFocus()) tile->setFocus(Qt::OtherFocusReason);
    }
  }
}

void ConnectionDialog::refresh_reveal(const ConnectionForm& form) {
  // Nothing to do while the button matches the form. Colour and tooltip are fixed when the button
  // is made, so a change of state means making a new one.
  if (reveal_ && reveal_shown_ == form.secret_revealed) return;
  const float z = zoom_;
  components::IconButton reveal;
  reveal.id = QStringLiteral("connection-reveal");
  reveal.icon = components::Icon::Eye;
  reveal.icon_size = 12 * z;
  reveal.size = 20 * z;
  reveal.color = form.secret_revealed ? theme_.foreground : theme_.faint_foreground;
  reveal.hover_color = theme_.foreground;
  reveal.tooltip = components::TooltipSpec{form.secret_revealed ? QStringLiteral("隐藏") : QStringLiteral("显示"),
                                           theme::blend(theme_.hover_tint, theme_.background), theme_.foreground,
                                           theme_.border, theme_.background};
  const auto run =
      on_workspace(workspace_, this, [](Workspace& w, QWidget*) { connection::toggle_secret(w.dialog.get(), w); });
  reveal.on_click = [run](QMouseEvent&) { run(); };
  reveal.on_activate = run;
  auto* made = std::move(reveal).render();
  // A Tab stop; a click still leaves the focus in the secret field.
  made->setFocusPolicy(Qt::TabFocus);
  auto* row = static_cast<QHBoxLayout*>(secret_row_->layout());
  // Read before the old button is hidden, since hiding it would lose the focus that the new one
  // should take over.
  const bool focused = reveal_ && reveal_->hasFocus();
  if (reveal_) {
    // replaceWidget returns the old layout item, which the caller then owns; deleting it leaves
    // the old button itself alive.
    delete row->replaceWidget(reveal_, made);
    // It may be the widget whose click brought us here: out of the tree
    // now, deleted once that event is over.
    reveal_->hide();
    reveal_->setParent(nullptr);
    reveal_->deleteLater();
  } else {
    row->addWidget(made, 0, Qt::AlignVCenter);
  }
  reveal_ = made;
  reveal_shown_ = form.secret_revealed;
  if (focused) made->setFocus(Qt::OtherFocusReason);
  // A new widget does not take over its predecessor's place in the Tab order, so the order is laid
  // again. In the constructor this runs by way of refresh, when the other controls already exist.
  chain_stops();
}

void ConnectionDialog::refresh_note(const std::string& message) {
  if (note_ && message == note_text_) return;
  // The first call gets past the check above even with an empty message, so the label exists from
  // then on and holds the space left of the buttons.
  if (!note_) {
    // Wrapped, never shortened: a failure is read whole, the footer grows.
    note_ = text_label(QString(), 11 * zoom_, QFont::Normal, theme_.muted_foreground);
    note_->setObjectName("connection-note");
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->setMinimumWidth(0);
    // The text's own width is ignored, so a long message wraps in the space left over instead of
    // pushing the buttons aside.
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = static_cast<QHBoxLayout*>(footer_->layout());
    // In place of the stretch that held its room.
    delete row->takeAt(0);
    row->insertWidget(0, note_, 1, Qt::AlignVCenter);
  }
  note_->setText(qs(message));
  note_text_ = message;
}
void ConnectionDialog::place_panel() {
  const float z = zoom_;
  // The width between the two one-pixel borders, which is what header, body and footer really get.
  const int inner = panel_->width() - 2;
  QLayout* foot = footer_->layout();
  // Brings the footer's layout up to date first, so the measurement below counts a note that has
  // just changed.
  foot->activate();
  const int footer = std::max(px(48 * z), foot->hasHeightForWidth() ? foot->totalHeightForWidth(inner)
                                                                    : foot->totalSizeHint().height());
  footer_->setFixedHeight(footer);
  // Header, footer, the two border pixels and the full form. At zoom 1 with a 48 px footer and 500
  // px of content that is 44 + 48 + 2 + 500 = 594. An overlay 600 high allows 552, so the body
  // gets 458 and scrolls.
  const int wanted = px(44 * z) + footer + 2 + static_cast<Body*>(body_)->content_height(inner);
  const int h = std::min(wanted, static_cast<int>(std::floor(height() * kMaxHeightShare)));
  panel_->setFixedHeight(std::max(0, h));
  panel_->move((width() - panel_->width()) / 2, (height() - panel_->height()) / 2);
}

void ConnectionDialog::chain_stops() {
  // Qt's own chain in the order the panel reads: × first, the form top to
  // bottom, the footer's buttons last.
  std::vector<QWidget*> order;
  // Qt leaves out what takes no focus (the strip's other tiles).
  auto add = [&](QWidget* w) {
    // Tolerates a null pointer, so a name that findChild does not find simply drops out of the
    // chain.
    if (w && w->focusPolicy() != Qt::NoFocus) order.push_back(w);
  };
  add(findChild<QWidget*>("connection-close"));
  add(findChild<QWidget*>("connection-0-input"));
  for (IconTile* tile : tiles_) add(tile);
  add(picker_);
  // Must match the order in which build_body stacks the fields; a new input has to be added in
  // both places.
  for (const char* id : {"connection-1-input", "connection-2-input", "connection-3-input", "connection-6-input"}) {
    add(findChild<QWidget*>(id));
  }
  add(switch_);
  add(findChild<QWidget*>("connection-4-input"));
  add(findChild<QWidget*>("connection-5-input"));
  add(reveal_);
  for (QWidget* b : {cancel_, test_, save_, save_connect_}) add(b);
  // Each call places the second widget right after the first, so the pairs have to run from front
  // to back for the whole chain to hold.
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// The order is laid again at every show, not only when the reveal button is replaced.
void ConnectionDialog::showEvent(QShowEvent*) { chain_stops(); }

void ConnectionDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Draws the dimming: the text colour at 20 percent over the whole workspace, with the panel on
  // top as a child.
  p.fillRect(rect(), theme_.foreground.with_alpha(0.2f).to_qcolor());
}

void ConnectionDialog::resizeEvent(QResizeEvent*) { place_panel(); }

// The dimmed layer takes presses so nothing behind it sees them; it has no
// handler of its own.
void ConnectionDialog::mousePressEvent(QMouseEvent* event) { event->accept(); }
// An ignored mouse event would go on to the parent widget, so the release is taken just like the
// press.
void ConnectionDialog::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// Returns null without an open form, `current` itself when it could be refreshed, or a new
// unparented dialog. It does not delete the old widget; the caller sees from the changed pointer
// that it has been replaced.
QWidget* render(Workspace& w, QWidget* current) {
  if (!w.dialog) return nullptr;
  auto* dialog = qobject_cast<ConnectionDialog*>(current);
  if (dialog && dialog->built_for(w.dialog.get(), w.theme, w.zoom)) {
    dialog->refresh(*w.dialog, w.saving);
    return dialog;
  }
  auto* made = new ConnectionDialog(w);
  // The same form with another theme or zoom means the user is still in the middle of it; any
  // other case is treated as a newly opened form.
  if (dialog && dialog->form() == w.dialog.get()) {
    // A theme or zoom change keeps the place in the body, and the focus on
    // the control of the same name.
    made->body()->verticalScrollBar()->setValue(dialog->body()->verticalScrollBar()->value());
    QWidget* focused = QApplication::focusWidget();
    if (focused && dialog->isAncestorOf(focused) && !focused->objectName().isEmpty()) {
      // Queued because the new dialog has no parent yet and is not on screen. The name is copied,
      // as the old control may be gone by then, and Qt drops the call if `made` is destroyed
      // first.
      QMetaObject::invokeMethod(
          made,
          [made, name = focused->objectName()] {
            if (auto* again = made->findChild<QWidget*>(name)) again->setFocus(Qt::OtherFocusReason);
          },
          Qt::QueuedConnection);
    }
  } else {
    // A new form gives the name input the focus.
    QMetaObject::invokeMethod(
        made,
        [made] {
          if (auto* name = made->findChild<QWidget*>("connection-0-input")) name->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
  }
  return made;
}

// Registers render as the workspace's dialog piece, so the workspace can call it through
// view_pieces without depending on this view.
void install() { workspace_model::view_pieces().connection_dialog = render; }

}  // namespace orvo::connection_view
