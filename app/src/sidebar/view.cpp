/*
 * Draws the sidebar and sends its input back to the workspace. A render pass copies theme, zoom
 * and modes into one shared Frame, then updates the filter row, the settings row and the entry
 * list. The list creates widgets just for the entries in view and keeps them by key between
 * passes; an entry remakes its children when its shape key changes. Mouse and keyboard handlers
 * take the weak workspace handle and call the functions of the handlers unit inside an update. Old
 * widgets are mostly deleted later, since a render can start from their own events.
 */
#include "sidebar/view.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "components/rounded_box.h"
#include "components/fitted_label.h"
#include "components/icon_widgets.h"
#include "components/layout.h"
#include "components/tooltip.h"
#include "framework/button.h"
#include "providers/provider_icon.h"
#include "sidebar/handlers.h"
#include "text_input/actions.h"
#include "text_input/text_input_view.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::sidebar {

namespace {

constexpr const char* kSettingsTooltip = "设置 Ctrl+,";
constexpr const char* kSettingsName = "设置";
constexpr const char* kSettingsShortcut = "Ctrl+,";

// Rounds to the nearest whole pixel, halves away from zero: 24 at zoom 1.25 gives 30, and 10 at
// zoom 1.25 gives 13.
int px(float v) { return static_cast<int>(std::lround(v)); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

void set_text_color(QWidget* w, theme::Hsla color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, color.to_qcolor());
  w->setPalette(pal);
}

void set_font_px(QWidget* w, float size, int weight = QFont::Normal) {
  QFont f = w->font();
  // Qt wants a pixel size above zero, so a very small zoom still gives 1.
  f.setPixelSize(std::max(1, px(size)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  w->setFont(f);
}

// Takes a widget out at once but frees it when control is back in the event loop. Without a parent
// it no longer turns up in findChildren() or in the old parent's layout, while an event handler
// still running on it keeps a live object.
void drop_later(QWidget* w) {
  w->hide();
  w->setParent(nullptr);
  w->deleteLater();
}

// Tells one palette from the other in the keys that decide a rebuild.
std::string theme_key(const theme::Theme& t) {
  return std::to_string(t.background.l) + "/" + std::to_string(t.foreground.l);
}

// Window coordinates of a point of `w`, where popups open.
QPointF in_window(const QWidget* w, QPointF local) { return w->mapTo(w->window(), local.toPoint()); }

QLabel* label(const QString& text, float size, theme::Hsla color, QWidget* parent) {
  auto* l = new QLabel(parent);
  // Names and paths come from the user's data; plain text keeps Qt from reading one that looks
  // like markup as rich text.
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  set_font_px(l, size);
  set_text_color(l, color);
  return l;
}

// An entry's one-line text: shortened in the middle when it does not fit,
// its full text then shown on hover.
components::FittedLabel* entry_label(const char* id, const std::string& text, float size, theme::Hsla color,
                                     const theme::Theme& theme, QWidget* parent) {
  auto* l = components::with_tooltip(id, text, theme, parent);
  l->text()->set_font_size(size);
  l->text()->set_color(color);
  l->setAccessibleName(qs(text));
  return l;
}

// The route by which the entry widgets reach the workspace. The Frame holds a weak handle, so
// widgets and their callbacks don't keep the workspace alive.
template <class F>
void with_workspace(const Frame& frame, F f) {
  frame.workspace.update([&](workspace_model::Workspace& w) { f(w); });
}

components::TooltipSpec tooltip_spec(const QString& text, const theme::Theme& t) {
  return components::TooltipSpec{text, theme::blend(t.hover_tint, t.background), t.foreground, t.border,
                                 t.background};
}

// A menu opened from the keyboard: at the element's lower-left corner.
QPointF lower_left(const QWidget* w) { return in_window(w, QPointF(0, w->height())); }

// The "⋯" of a connection row: shown while the pointer is over the row; a
// press opens the connection menu there and goes no further, so the row is
// not selected.
class MoreButton : public QLabel {
 public:
  MoreButton(std::uint64_t id, std::shared_ptr<const Frame> frame, QWidget* parent)
      : QLabel(QString::fromUtf8("⋯"), parent), id_(id), frame_(std::move(frame)) {
    setObjectName(QString("connection-menu:%1").arg(id));
    setAccessibleName(QString::fromUtf8("⋯"));
    setCursor(Qt::PointingHandCursor);
    // Runs after the initialiser list, as set_shown() reads the theme from frame_.
    set_shown(false);
  }
  void set_shown(bool shown) {
    shown_ = shown;
    theme::Hsla c = frame_->theme.foreground;
    // Hidden means fully transparent, not hide(): the label keeps its room in the row, so the
    // texts beside it don't move when the pointer enters or leaves.
    c.a = shown ? c.a : 0;
    set_text_color(this, c);
  }
  bool shown() const { return shown_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = in_window(this, event->position());
    with_workspace(*frame_, [&](workspace_model::Workspace& w) { open_connection_menu(w, id_, at.x(), at.y()); });
  }
  // An ignored release would travel on to the row beneath, which treats releases as possible
  // clicks.
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

 private:
  std::uint64_t id_;
  std::shared_ptr<const Frame> frame_;
  bool shown_ = false;
};

// One sidebar entry (dashboard, migration, favourite, connection row, add
// connection). Its children are made again when what it shows changes.
class EntryWidget : public QWidget {
 public:
  // Makes an empty shell: frame_ is null and there are no children until show_item() runs. The
  // list therefore calls show_item() straight after construction, before the widget can be
  // painted.
  explicit EntryWidget(const Item& item, QWidget* parent) : QWidget(parent) {
    setObjectName(qs(item.id));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Collapsed, the title shows on hover; expanded, the labels show it.
    components::set_hover_tooltip(this, [this]() -> components::Tooltip* {
      if (!frame_ || !frame_->collapsed) return nullptr;
      return components::tooltip_view(qs(item_.title), frame_->theme)();
    });
  }

  // Brings the widget up to date for a render pass. The item and frame are replaced even when the
  // key is unchanged, because the event handlers read them: a row whose profile moved from
  // position 3 to 1 keeps its children but must select profile 1 on the next click.
  void show_item(const Item& item, std::shared_ptr<const Frame> frame) {
    const std::string key = shape_key(item, *frame);
    item_ = item;
    frame_ = std::move(frame);
    // Other kinds take no drops, since dropEvent() uses the row's connection id as the target.
    setAcceptDrops(item.kind == Item::Kind::Connection);
    if (key == key_) return;
    key_ = key;
    rebuild();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Frame& f = *frame_;
    const float z = f.zoom;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The inset is half of the 1.5 pen used below, which keeps the whole outline inside the
    // widget's rectangle instead of being cut at the edges.
    box.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8 * z, 8 * z);
    const bool hovered = underMouse();
    // Collapsed, the active entry is told by an accent outline and the fill is left to hovering.
    // Expanded, the active entry has a fill of its own, and hovering over it gives the same tint.
    if (f.collapsed) {
      if (hovered) p.fillPath(box, (item_.active ? f.theme.hover_tint : f.theme.subtle_fill).to_qcolor());
      if (item_.active) {
        p.setPen(QPen(f.theme.accent.to_qcolor(), 1.5));
        p.drawPath(box);
      }
    } else if (hovered) {
      p.fillPath(box, (item_.active ? f.theme.hover_tint : f.theme.subtle_fill).to_qcolor());
    } else if (item_.active) {
      p.fillPath(box, f.theme.hover_tint.to_qcolor());
    }
  }
  void enterEvent(QEnterEvent* event) override {
    if (more_) more_->set_shown(true);
    update();
    QWidget::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    if (more_) more_->set_shown(false);
    update();
    QWidget::leaveEvent(event);
  }
  // A left press just notes where it happened; whether it becomes a click or a drag is decided by
  // the move and release handlers. A right press on a connection opens its menu at once.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      press_ = event->position();
      return;
    }
    if (event->button() == Qt::RightButton && item_.kind == Item::Kind::Connection) {
      const QPointF at = in_window(this, event->position());
      // Copied first, as an update may lead to a render that replaces item_.
      const std::uint64_t id = item_.connection;
      with_workspace(*frame_, [&](workspace_model::Workspace& w) { open_connection_menu(w, id, at.x(), at.y()); });
    }
  }
  // Turns a held left press into a drag once the pointer has gone far enough. The distance is the
  // sum of both axes: 6 across and 4 down count as 10. Rows that aren't connections, and orders
  // other than Manual, start no drag, so their press can still end as a click.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!press_ || !(event->buttons() & Qt::LeftButton)) return;
    if (item_.kind != Item::Kind::Connection || !frame_->manual) return;
    if ((event->position() - *press_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag starts, so that the release that ends it isn't taken for a click and
    // further moves don't start a second drag.
    press_.reset();
    start_drag();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A click needs a left press noted on this widget and a release still inside it. Moving off
    // the row before letting go cancels it.
    const bool click = press_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    press_.reset();
    if (click) activate();
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    // A drag without a readable connection id isn't accepted, so Qt offers no drop here.
    if (dragged_connection(event->mimeData())) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const auto source = dragged_connection(event->mimeData());
    if (!source) return;
    event->acceptProposedAction();
    // The target id and window are read before the update for the same reason as in the press
    // handler. The order and saving checks are left to on_connection_row_drop().
    const std::uint64_t target = item_.connection;
    QWidget* window = this->window();
    with_workspace(*frame_, [&](workspace_model::Workspace& w) { on_connection_row_drop(w, *source, target, window); });
  }

 private:
  // Joins what decides the children's look into one string; an equal string means they stay. The
  // profile position is left out because activate() reads it from item_ at the time of the click.
  // The favourite's index is in, because the remove button captures it when it is made.
  static std::string shape_key(const Item& item, const Frame& f) {
    std::string key = item.title + '\n' + item.subtitle + '\n' + std::string(item.mark.text) +
                      (item.mark.error ? "E" : "-") + (item.active ? "A" : "-") + (f.collapsed ? "C" : "-") +
                      theme_key(f.theme) + std::to_string(f.zoom) + '\n' + item.avatar.key +
                      item.avatar.letter + std::to_string(item.avatar.color) + '\n' + std::to_string(item.favorite);
    return key;
  }

  void activate() {
    // A copy, as the chosen action may cause a render that assigns item_ while the switch still
    // uses it.
    const Item item = item_;
    QWidget* window = this->window();
    with_workspace(*frame_, [&](workspace_model::Workspace& w) {
      switch (item.kind) {
        case Item::Kind::Dashboard: on_dashboard_entry_click(w, window); break;
        case Item::Kind::Migration: on_migration_entry_click(w, window); break;
        case Item::Kind::Favorite:
          // The index dates from the last render; the list may have become shorter since then.
          if (item.favorite >= w.favorites.size()) break;
          workspace_model::on_location_click(ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()), item.profile,
                                       w.favorites[item.favorite].path, window);
          break;
        case Item::Kind::Connection: on_connection_row_click(w, item.profile, window); break;
        case Item::Kind::AddConnection: on_add_connection_click(w, window); break;
        // Headers and the theme entry have widgets of their own and don't come here.
        default: break;
      }
    });
  }

  // The drag carries the connection's id, not its position, so the drop looks up both positions in
  // the list as it stands then. The label is never shown; it exists to be grabbed as the picture
  // under the pointer.
  void start_drag() {
    auto* drag = new QDrag(this);
    drag->setMimeData(connection_drag_data(item_.connection));
    QLabel view(QString::fromUtf8(kDragText));
    view.adjustSize();
    drag->setPixmap(view.grab());
    drag_runner()(*drag);
    drag->deleteLater();
  }

  // The square at the left of an entry. Connections use the provider's icon; the other kinds get a
  // plain box with a symbol, whose fill colour is stored as a property and painted by
  // eventFilter().
  QWidget* tile(QWidget* parent) {
    const Frame& f = *frame_;
    const float z = f.zoom;
    if (item_.kind == Item::Kind::Connection) {
      return providers::provider_icon(item_.avatar, 28 * z, 6 * z, 13 * z, parent);
    }
    auto* box = new QWidget(parent);
    box->setFixedSize(px(28 * z), px(28 * z));
    theme::Hsla fill = item_.kind == Item::Kind::Dashboard ? f.theme.accent : f.theme.hover_tint;
    box->setAutoFillBackground(false);
    box->setProperty("tile", fill.to_qcolor());
    box->installEventFilter(this);
    auto* lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    const char* symbol = item_.kind == Item::Kind::Dashboard   ? "house.fill"
                         : item_.kind == Item::Kind::Migration ? "arrow.left.arrow.right"
                         : item_.kind == Item::Kind::AddConnection ? "plus"
                         : item_.kind == Item::Kind::Favorite      ? (item_.is_dir ? "folder" : "doc")
                                                                   : nullptr;
    if (symbol) {
      theme::Hsla glyph = f.theme.muted_foreground;
      if (item_.kind == Item::Kind::Dashboard) {
        const QColor c = fill.to_qcolor();
        // Weighs the channels by how bright they look, to pick a readable symbol colour on the
        // accent. White gives 1.0 and so a black symbol; pure blue gives 0.0722 and so a white
        // one.
        const double lum = 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
        glyph = lum > 0.6 ? theme::Hsla{0, 0, 0, 1} : theme::Hsla{0, 0, 1, 1};
      }
      components::SymbolGlyph g;
      g.name = symbol;
      g.color = glyph;
      // The same colour twice, so the symbol doesn't change under the pointer.
      g.hover_color = glyph;
      g.size = 16 * z;
      lay->addWidget(g.render(box), 0, Qt::AlignCenter);
    }
    return box;
  }

  // Paints the rounded tile for the box that tile() made, which saves a widget class for it.
  // Returning true ends the box's own paint event; the symbol is a child widget and paints itself
  // afterwards.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = static_cast<QWidget*>(watched);
      QPainter p(w);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath path;
      path.addRoundedRect(QRectF(w->rect()), 6 * frame_->zoom, 6 * frame_->zoom);
      p.fillPath(path, w->property("tile").value<QColor>());
      return true;
    }
    return QWidget::eventFilter(watched, event);
  }

  // Remakes the children and layout from item_ and frame_. Collapsed, the entry is just its tile;
  // expanded, it has the tile, the texts and then the controls of its kind.
  void rebuild() {
    // Deleted later: one of them may be the widget whose event caused this render.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) drop_later(child);
    // Qt doesn't install a second layout on a widget that has one, so the old one must go before
    // the new QHBoxLayout is made.
    delete layout();
    // The button was among the dropped children; enter and leave events test this pointer before
    // using it.
    more_ = nullptr;
    const Frame& f = *frame_;
    const float z = f.zoom;
    auto* lay = new QHBoxLayout(this);
    lay->setSpacing(px(8 * z));
    setAccessibleName(qs(item_.title));
    if (f.collapsed) {
      setFixedSize(px(34 * z), px(34 * z));
      lay->setContentsMargins(0, 0, 0, 0);
      lay->addWidget(tile(this), 0, Qt::AlignCenter);
      return;
    }
    // Lifts the fixed size that the collapsed form set as both minimum and maximum. Otherwise an
    // expanded entry would keep the collapsed width.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedHeight(px(36 * z));
    lay->setContentsMargins(px(4 * z), px(4 * z), px(4 * z), px(4 * z));
    lay->addWidget(tile(this));
    auto* texts = new QWidget(this);
    auto* col = new QVBoxLayout(texts);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const theme::Hsla title_color = item_.kind == Item::Kind::AddConnection ? f.theme.muted_foreground
                                                                            : f.theme.foreground;
    auto* title = entry_label("title", item_.title, 13 * z, title_color, f.theme, texts);
    // entry_label() sets the size alone; this call adds the heavier weight.
    set_font_px(title->text(), 13 * z, QFont::Medium);
    col->addWidget(title);
    if (!item_.subtitle.empty()) {
      auto* sub = entry_label("subtitle", item_.subtitle, 11 * z, f.theme.muted_foreground, f.theme, texts);
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      // The system's fixed font comes first and the second family serves as fallback for
      // characters that it lacks, such as Chinese bucket names.
      mono.setFamilies({mono.family(), QStringLiteral("WenQuanYi Micro Hei Mono")});
      mono.setPixelSize(std::max(1, px(11 * z)));
      sub->text()->setFont(mono);
      col->addWidget(sub);
    }
    lay->addWidget(texts, 1);
    if (item_.kind == Item::Kind::Connection) {
      auto* mark = new QLabel(QString::fromUtf8(item_.mark.text.data(), static_cast<int>(item_.mark.text.size())), this);
      mark->setObjectName("status");
      set_text_color(mark, item_.mark.error ? f.theme.error : f.theme.faint_foreground);
      // The open mark: a faint dot at the text's size was hardly seen.
      if (!item_.mark.error && item_.mark.text == "·") {
        set_text_color(mark, f.theme.muted_foreground);
        set_font_px(mark, 28 * z, QFont::Bold);
        mark->setFixedHeight(px(16 * z));
      }
      lay->addWidget(mark);
      more_ = new MoreButton(item_.connection, frame_, this);
      // If the rebuild happens with the pointer already on the row, no new enter event has to
      // follow, so the state is taken from the row now.
      more_->set_shown(underMouse());
      lay->addWidget(more_);
    }
    if (item_.kind == Item::Kind::Favorite) {
      components::IconButton spec;
      spec.id = QString("remove-favorite-%1").arg(item_.favorite);
      spec.icon = components::Icon::X;
      spec.icon_size = 12 * z;
      spec.size = 24 * z;
      spec.color = f.theme.muted_foreground;
      spec.hover_color = f.theme.foreground;
      // The callback holds the frame and the index by value and not this row, so it doesn't depend
      // on the row's later state. The index is checked again against the current list when the
      // click comes.
      std::shared_ptr<const Frame> frame = frame_;
      const std::size_t index = item_.favorite;
      spec.on_click = [frame, index](QMouseEvent& e) {
        e.accept();
        with_workspace(*frame, [&](workspace_model::Workspace& w) {
          if (index < w.favorites.size()) on_remove_favorite(w, w.favorites[index]);
        });
      };
      lay->addWidget(std::move(spec).render(this));
    }
  }

  Item item_;
  std::shared_ptr<const Frame> frame_;
  std::string key_;
  std::optional<QPointF> press_;
  MoreButton* more_ = nullptr;
};

// The palette icon and "外观" (the icon alone while collapsed): the
// appearance menu at the pointer. An icon, as no bundled font is sure to
// hold a half-filled circle.
class ThemeEntry : public QLabel {
 public:
  explicit ThemeEntry(QWidget* parent) : QLabel(parent) {
    setObjectName("theme-menu");
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    // From the keyboard the menu opens at the entry's lower-left corner.
    ui::bind_activation(this, typeid(button::ActivateButton), [this] {
      const QPointF at = lower_left(this);
      with_workspace(*frame_, [&](workspace_model::Workspace& w) { on_theme_button_click(w, at.x(), at.y()); });
    });
  }
  void show_item(const Item& item, std::shared_ptr<const Frame> frame) {
    frame_ = std::move(frame);
    setText(qs(item.title));
    setAccessibleName(QString::fromUtf8("外观"));
    const float z = frame_->zoom;
    setFixedHeight(px(24 * z));
    setContentsMargins(px(8 * z), 0, px(8 * z), 0);
    set_text_color(this, frame_->theme.muted_foreground);
    // The icon depends on zoom and theme and is made again on each pass. On the first pass icon_
    // is null and the delete does nothing.
    delete icon_;
    icon_ = components::icon_element(components::Icon::Palette, 12 * z, frame_->theme.muted_foreground, this);
    icon_->setObjectName("theme-icon");
    // Presses on the icon fall through to the entry, so the whole entry opens the menu.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon_->move(px(8 * z), (height() - icon_->height()) / 2);
    icon_->show();
    // Moves the text to the right of the icon with a gap of 6 at zoom 1. With an empty title there
    // is no text to move.
    setIndent(item.title.empty() ? 0 : icon_->width() + px(6 * z));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The temporary painter ends with this statement. It has to, because QLabel opens its own
    // painter on the same widget next.
    if (underMouse()) QPainter(this).fillRect(rect(), frame_->theme.subtle_fill.to_qcolor());
    QLabel::paintEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = in_window(this, event->position());
    with_workspace(*frame_, [&](workspace_model::Workspace& w) { on_theme_button_click(w, at.x(), at.y()); });
  }

 private:
  std::shared_ptr<const Frame> frame_;
  QPointer<QWidget> icon_;
};

// Key of an item's widget: entries by element id, headers by their text.
std::string widget_key(const Item& item) {
  if (item.kind == Item::Kind::FavoritesHeader || item.kind == Item::Kind::ProviderHeader) {
    // Headers have an empty element id and would otherwise share one key. The "#" keeps their
    // texts apart from the entries' ids.
    return "#" + item.title;
  }
  return item.id;
}

// The height of an entry's slot, which includes the gap below it. lay_out() takes the gap off
// again: an expanded row at zoom 1.5 has a slot of (36 + 6) * 1.5 = 63 and a widget of 63 - 9 =
// 54. The 34, 36 and 24 must agree with the fixed heights that the entry widgets set for
// themselves.
float item_height(const Item& item, const Frame& f) {
  const float gap = 6;
  switch (item.kind) {
    case Item::Kind::FavoritesHeader:
    case Item::Kind::ProviderHeader: return (14 + gap) * f.zoom;
    case Item::Kind::Theme: return (24 + gap) * f.zoom;
    default: return ((f.collapsed ? 34 : 36) + gap) * f.zoom;
  }
}

}  // namespace

QMimeData* connection_drag_data(std::uint64_t id) {
  auto* data = new QMimeData;
  // The id travels as decimal text, the form that dragged_connection() parses.
  data->setData(kConnectionMime, QByteArray::number(static_cast<qulonglong>(id)));
  return data;
}

// Reads back what connection_drag_data() wrote: the bytes "42" give 42. Null data, another format
// or text that isn't a number gives no id, and callers then leave the drag alone.
std::optional<std::uint64_t> dragged_connection(const QMimeData* data) {
  if (!data || !data->hasFormat(kConnectionMime)) return std::nullopt;
  bool ok = false;
  const qulonglong id = data->data(kConnectionMime).toULongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<std::uint64_t>(id);
}

// Returns a reference to the one stored runner, so assigning to it replaces how later drags are
// run. The default blocks in exec() until the drag ends.
DragRunner& drag_runner() {
  static DragRunner runner = [](QDrag& drag) { drag.exec(Qt::MoveAction); };
  return runner;
}

EntryList::EntryList(QWidget* parent) : QWidget(parent) {
  setObjectName("connections");
  setAccessibleName("connections");
}

// Usable before the first render as well: without a frame it is the expanded padding at zoom 1.
float EntryList::padding_top() const { return (frame_ && frame_->collapsed ? 4 : 10) * (frame_ ? frame_->zoom : 1); }

void EntryList::set_items(std::vector<Item> items, std::shared_ptr<const Frame> frame) {
  // Compared before the new items and frame are moved in, as it needs the old values. The list
  // state is reset when the mode, the zoom or the number of entries changes; heights are set on
  // each call, since entries can change places while their number stays the same.
  const bool reshaped = !frame_ || frame_->collapsed != frame->collapsed || frame_->zoom != frame->zoom ||
                        items.size() != items_.size();
  items_ = std::move(items);
  frame_ = std::move(frame);
  if (reshaped) state_.reset(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) state_.set_item_height(i, item_height(items_[i], *frame_));
  lay_out();
}

// Places widgets for the entries that state_ reports in view and lets go of the others. It runs
// after new items, a resize and a scroll step, and reuses a widget whenever its key was there last
// time.
void EntryList::lay_out() {
  if (!frame_) return;
  const float z = frame_->zoom;
  const float side = (frame_->collapsed ? 4 : 6) * z;
  const float top = padding_top();
  // The area left inside the paddings, not below zero for a tiny widget. Expanded at zoom 1, a
  // list of 240 by 600 leaves 240 - 12 = 228 by 600 - 10 - 6 = 584.
  const QSizeF viewport(std::max(0.0f, static_cast<float>(width()) - 2 * side),
                        std::max(0.0f, static_cast<float>(height()) - top - 6 * z));
  const auto [first, last] = state_.layout(viewport);
  std::map<std::string, QPointer<QWidget>> kept;
  for (std::size_t i = first; i < last; ++i) {
    const Item& item = items_[i];
    const std::string key = widget_key(item);
    QPointer<QWidget> w;
    // The QPointer test matters: a widget may have been destroyed elsewhere while its key is still
    // in the map.
    if (auto it = widgets_.find(key); it != widgets_.end() && it->second) w = it->second;
    switch (item.kind) {
      case Item::Kind::FavoritesHeader:
      case Item::Kind::ProviderHeader:
        if (!w) {
          w = label(qs(item.title), 10 * z, frame_->theme.muted_foreground, this);
          w->setContentsMargins(px(4 * z), 0, px(4 * z), 0);
        }
        break;
      case Item::Kind::Theme:
        if (!w) w = new ThemeEntry(this);
        // The cast relies on the key deciding the class: "theme-menu" belongs to the theme entry,
        // "#" keys to header labels and the remaining ids to EntryWidget. A new class needs keys
        // that no other class uses.
        static_cast<ThemeEntry*>(w.data())->show_item(item, frame_);
        break;
      default:
        if (!w) w = new EntryWidget(item, this);
        static_cast<EntryWidget*>(w.data())->show_item(item, frame_);
        break;
    }
    const QRectF b = state_.bounds_for_item(i).value_or(QRectF());
    const float gap = 6 * z;
    const int h = px(b.height() - gap);
    // Collapsed entries are squares centred in the list. At zoom 1 and a width of 48, side is 4
    // and the viewport 40, so x is 4 + (40 - 34) / 2 = 7, with 7 left over on the right.
    if (frame_->collapsed && item.kind != Item::Kind::Theme) {
      const int wdt = px(34 * z);
      w->setGeometry(px(side + (viewport.width() - 34 * z) / 2), px(top + b.top()), wdt, h);
    } else {
      w->setGeometry(px(side + b.left()), px(top + b.top()), px(b.width()), h);
    }
    w->show();
    kept[key] = w;
    // Taking each used key out of the old map leaves exactly the widgets that are no longer in
    // view.
    widgets_.erase(key);
  }
  // What left the view goes; its key is made again if it comes back.
  for (auto& [key, w] : widgets_) {
    if (!w) continue;
    w->hide();
    w->deleteLater();
  }
  widgets_ = std::move(kept);
}

// May run before the first set_items(); lay_out() then returns at once for want of a frame.
void EntryList::resizeEvent(QResizeEvent*) { lay_out(); }

void EntryList::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for a usual wheel notch, which makes a step of 60. Turning the wheel away from
  // the user is positive and so moves the offset back. When scroll_by() returns false the event is
  // ignored and goes on to the parent.
  if (state_.scroll_by(-static_cast<float>(event->angleDelta().y()) / 2)) {
    lay_out();
    event->accept();
  } else {
    event->ignore();
  }
}

// Stacks the fixed parts once: a spacer, the filter row, the list and the settings row. The list
// has the stretch and takes the height left over. The spacer must stay the first item, as render()
// finds it by that position.
SidebarView::SidebarView(ui::WeakHandle<workspace_model::Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("sidebar");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  auto* spacer = new QWidget(this);
  spacer->setObjectName("sidebar-spacer");
  layout_->addWidget(spacer);
  top_ = new QWidget(this);
  layout_->addWidget(top_);
  list_ = new EntryList(this);
  layout_->addWidget(list_, 1);
  bottom_ = new QWidget(this);
  layout_->addWidget(bottom_);
}

void SidebarView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), background_.to_qcolor()); }

// One pass over the whole sidebar. The Frame is filled before any part is drawn and is shared by
// the list's widgets, so that they all show the same theme, zoom and mode; a later pass makes a
// new Frame instead of changing this one.
void SidebarView::render(workspace_model::Workspace& w, float width) {
  auto frame = std::make_shared<Frame>();
  frame->workspace = ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this());
  frame->theme = w.theme;
  frame->zoom = w.zoom;
  frame->collapsed = w.state.collapsed;
  frame->manual = w.state.sort == state::SortMode::Manual;
  const float z = frame->zoom;
  background_ = frame->collapsed ? w.theme.background : theme::blend(w.theme.hover_tint, w.theme.background);
  setFixedWidth(px(width));
  layout_->itemAt(0)->widget()->setFixedHeight(px(32 * z));
  render_top(w.sidebar, *frame);
  render_bottom(*frame);
  list_->set_items(items(w), frame);
  update();
}

void SidebarView::render_top(workspace_model::SidebarModel& sidebar, const Frame& f) {
  top_->setVisible(!f.collapsed);
  // Nothing is updated while collapsed. The key stays as it was, so a zoom or palette change made
  // meanwhile is picked up on expanding.
  if (f.collapsed) return;
  const float z = f.zoom;
  if (!filter_box_) {
    // Made once: the filter's widget keeps the focus and the caret through
    // palette and zoom changes.
    auto* row = new QHBoxLayout(top_);
    filter_box_ = new components::RoundedBox(top_);
    filter_box_->setObjectName("sidebar-filter");
    auto* inner = new QHBoxLayout(filter_box_);
    if (sidebar.filter_input) {
      filter_view_ = new text_input::TextInputView(sidebar.filter_input);
      filter_view_->setObjectName("sidebar-filter-input");
      // Named as its placeholder reads.
      filter_view_->setAccessibleName(QString::fromUtf8(workspace_model::kFilterPlaceholder));
      // Lets code that has just the model reach the widget of the filter input.
      sidebar.filter_widget = filter_view_;
      inner->addWidget(components::grow(filter_view_));
    }
    row->addWidget(filter_box_, 1);
  }
  const std::string key = std::to_string(z) + theme_key(f.theme);
  // The key is empty before the first pass, so that pass goes on and makes the buttons. Later
  // passes stop here unless zoom or palette changed.
  if (key == top_key_) return;
  top_key_ = key;
  auto* row = static_cast<QHBoxLayout*>(top_->layout());
  row->setSpacing(px(4 * z));
  row->setContentsMargins(px(6 * z), px(4 * z), px(6 * z), 0);
  static_cast<components::RoundedBox*>(filter_box_)->set_fill(f.theme.hover_tint, 6 * z);
  filter_box_->setFixedHeight(px(24 * z));
  filter_box_->layout()->setContentsMargins(px(8 * z), 0, px(8 * z), 0);
  struct Button {
    const char* id;
    const char* name;
    components::Icon icon;
    void (*open)(workspace_model::Workspace&, float, float);
  };
  const Button buttons[] = {{"sort", "排序", components::Icon::ArrowUpDown, open_sort_menu},
                            {"group", "分组", components::Icon::Grid2x2, open_group_menu}};
  for (std::size_t i = 0; i < 2; ++i) {
    const Button& b = buttons[i];
    components::IconButton spec;
    spec.id = b.id;
    spec.icon = b.icon;
    spec.icon_size = 12 * z;
    spec.size = 24 * z;
    spec.color = f.theme.muted_foreground;
    spec.hover_color = f.theme.foreground;
    spec.focus_handle = true;
    auto weak = workspace_;
    auto open = b.open;
    // The callbacks need the button for its position, but it exists only after render() below.
    // They share this slot, which is filled afterwards; being a QPointer it doesn't own the button
    // and turns null once the button is deleted.
    auto slot = std::make_shared<QPointer<QWidget>>();
    spec.on_click = [weak, open, slot](QMouseEvent& e) {
      if (!*slot) return;
      const QPointF at = in_window(*slot, e.position());
      weak.update([&](workspace_model::Workspace& w) { open(w, at.x(), at.y()); });
    };
    // The keyboard opens the menu at the button's lower-left corner.
    spec.on_activate = [weak, open, slot] {
      if (!*slot) return;
      const QPointF at = lower_left(*slot);
      weak.update([&](workspace_model::Workspace& w) { open(w, at.x(), at.y()); });
    };
    auto* made = std::move(spec).render(top_);
    made->setAccessibleName(QString::fromUtf8(b.name));
    *slot = made;
    if (top_buttons_[i]) {
      // replaceWidget() hands back the old layout item, which the caller must delete. The old
      // button is a separate object and is dropped later, as its own click may have led here.
      delete row->replaceWidget(top_buttons_[i], made);
      drop_later(top_buttons_[i]);
    } else {
      row->addWidget(made);
    }
    top_buttons_[i] = made;
  }
}

// Unlike the filter row, this one holds no focus or text worth keeping across changes, so it is
// made again as a whole when zoom, palette or mode changes.
void SidebarView::render_bottom(const Frame& f) {
  const float z = f.zoom;
  const std::string key = std::to_string(z) + theme_key(f.theme) + (f.collapsed ? "C" : "-");
  if (key == bottom_key_) return;
  bottom_key_ = key;
  for (QWidget* child : bottom_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) drop_later(child);
  // Removed before the new row is created, because a widget takes just one layout.
  delete bottom_->layout();
  auto* row = new QHBoxLayout(bottom_);
  row->setSpacing(px(4 * z));
  row->setContentsMargins(px(6 * z), 0, px(6 * z), px(6 * z));
  components::IconButton spec;
  spec.id = "open-settings";
  spec.icon = components::Icon::Settings;
  spec.icon_size = 12 * z;
  spec.size = 24 * z;
  spec.color = f.theme.muted_foreground;
  spec.hover_color = f.theme.foreground;
  spec.tooltip = tooltip_spec(QString::fromUtf8(kSettingsTooltip), f.theme);
  spec.focus_handle = true;
  auto weak = workspace_;
  spec.on_click = [weak](QMouseEvent&) { weak.update([](workspace_model::Workspace& w) { open_settings(w); }); };
  spec.on_activate = [weak] { weak.update([](workspace_model::Workspace& w) { open_settings(w); }); };
  // The tool tip shows the shortcut; a screen reader says it after the name.
  auto* settings = std::move(spec).render(bottom_);
  settings->setAccessibleName(QString::fromUtf8(kSettingsName));
  settings->setAccessibleDescription(QString::fromUtf8(kSettingsShortcut));
  row->addWidget(settings);
  if (!f.collapsed) row->addWidget(label(QString::fromUtf8("设置"), 13 * z, f.theme.muted_foreground, bottom_));
  row->addStretch(1);
}

// Updates the given sidebar, or makes one when current is null or of another class. A new view has
// no parent, so the caller must place it and own it. Passing the same widget back on the next pass
// is what keeps the filter's focus and the list's scroll state.
QWidget* render(workspace_model::Workspace& w, QWidget* current, float width) {
  auto* view = qobject_cast<SidebarView*>(current);
  if (!view) view = new SidebarView(ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()));
  view->render(w, width);
  return view;
}

// Puts render() into the workspace's table of views. Callers that go through that table reach this
// sidebar only after install() has run.
void install() { workspace_model::view_pieces().sidebar = render; }

}  // namespace orvo::sidebar
