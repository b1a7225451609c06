#pragma once

// Icon components: a glyph for an `Icon`, a glyph for a symbol name (with a
// fallback), and a square icon button. Sizes and colours arrive computed by
// the caller (zoom and theme applied); the components read neither.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include "icons/icon.h"
#include "theme/color.h"

namespace orvo::components {

// Marks `widget` as the hover group `name`: glyphs inside that name the group
// switch to their hover colour while the pointer is anywhere over it.
void set_hover_group(QWidget* widget, const QString& name);

// Paints the asset at `path` tinted, in a fixed square; an unknown path leaves
// the square empty.
class GlyphWidget : public QWidget {
 public:
  GlyphWidget(QString path, float size, theme::Hsla color, QWidget* parent = nullptr);

  void set_group(std::optional<QString> group, theme::Hsla hover_color);
  const QString& path() const { return path_; }
  // Whether the named group is hovered now (false without a group).
  bool group_hovered() const;
  theme::Hsla shown_color() const { return group_hovered() ? hover_color_ : color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* group_widget() const;

  QString path_;
  float size_;
  theme::Hsla color_;
  theme::Hsla hover_color_;
  std::optional<QString> group_;
  mutable QPointer<QWidget> watched_;
};

struct IconGlyph {
  std::optional<QString> group;
  theme::Hsla hover_color;
  theme::Hsla color;
  float size = 16;
  Icon icon = Icon::Circle;

  GlyphWidget* render(QWidget* parent = nullptr) const;
};

struct SymbolGlyph {
  QString name;
  std::optional<QString> fallback;
  std::optional<QString> group;
  theme::Hsla hover_color;
  theme::Hsla color;
  float size = 16;

  // The glyph of `name`, else of `fallback`; neither gives an empty square.
  GlyphWidget* render(QWidget* parent = nullptr) const;
};

GlyphWidget* icon_element(Icon icon, float size, theme::Hsla color, QWidget* parent = nullptr);
GlyphWidget* symbol_element(const QString& name, const std::optional<QString>& fallback, float size,
                            theme::Hsla color, QWidget* parent = nullptr);

// Text and colours of a hover tooltip, in the Tooltip view's order.
struct TooltipSpec {
  QString text;
  theme::Hsla background;
  theme::Hsla text_color;
  theme::Hsla border_color;
  theme::Hsla backdrop;
};

class IconButtonWidget;

struct IconButton {
  std::optional<TooltipSpec> tooltip;
  // Colour and `selected` flag; shown when selected or focused.
  std::optional<std::pair<theme::Hsla, bool>> active_background;
  float radius = 0;
  // Whether the button can hold keyboard focus (a Qt widget is its own focus handle).
  bool focus_handle = false;
  QString id;
  theme::Hsla color;
  theme::Hsla hover_color;
  std::function<void(QMouseEvent&)> on_click;
  std::function<void()> on_activate;
  float icon_size = 14;
  float size = 24;
  Icon icon = Icon::Circle;

  IconButtonWidget* render(QWidget* parent = nullptr) &&;
};

class IconButtonWidget : public QWidget {
  Q_OBJECT
 public:
  IconButtonWidget(IconButton spec, QWidget* parent);

  // The label its tool tip gives (empty without one): its accessible name
  // unless the view set another.
  QString label() const { return spec_.tooltip ? spec_.tooltip->text : QString(); }
  // Whether it can be pressed, and pressing it as an assistive tool does:
  // what a left click at its centre does, else the activate handler.
  bool pressable() const { return spec_.on_click || spec_.on_activate; }
  void press();

  GlyphWidget* glyph() const { return glyph_; }
  // Whether it shows the active background now.
  bool shows_background() const;
  // The key context the button declares: "Button" with an activate handler.
  std::optional<QString> key_context() const;
  // The activate action reaching the button: runs the handler and reports
  // the action handled; without a handler the action passes on (false).
  bool activate();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  IconButton spec_;
  GlyphWidget* glyph_ = nullptr;
  bool pressed_ = false;
};

}  // namespace orvo::components
