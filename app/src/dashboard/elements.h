#pragma once
// The dashboard's building blocks: a painted box (fill, border, hover fill,
// click), plain labels, the framed panel, the titled section, the number
// cell and the proportional bar. Lengths are logical pixels times the zoom
// `z`, except 1 px borders. Colours come from the workspace's theme.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QWidget>

#include "theme/theme.h"

class QBoxLayout;
class QPainter;

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::dashboard {

int px(float v);
QString qs(const std::string& s);

// Which sides carry the box's 1 px border.
enum class Edges : std::uint8_t { None, All, Left, Right };

// A box that paints its own fill and border, takes a hover fill while the
// pointer is over it, and runs `on_click` on a left click (press and release
// inside). A box with a click handler keeps the press to itself, so the
// click never reaches the boxes around it.
class Box : public QWidget {
  Q_OBJECT
 public:
  explicit Box(const QString& id, QWidget* parent = nullptr);

  std::optional<theme::Hsla> fill;
  std::optional<theme::Hsla> hover_fill;
  std::optional<theme::Hsla> border;
  std::optional<theme::Hsla> focus_border;  // while it has the keyboard focus
  // A 2 px ring inside the edge while it has the keyboard focus.
  std::optional<theme::Hsla> focus_ring;
  Edges edges = Edges::All;
  float radius = 0;
  std::function<void()> on_click;
  // Called with true when the pointer enters, false when it leaves.
  std::function<void(bool)> on_hover;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void paint_box(QPainter& p, const std::optional<theme::Hsla>& bg, const std::optional<theme::Hsla>& line);
  bool pressed_ = false;
};

// Makes `box` a Tab stop pressed by Return, Enter or Space as by a click
// (its `on_click`), drawing `ring` while focused. A click still leaves the
// focus where it was.
void key_button(Box* box, theme::Hsla ring);

// Plain text in `color` at `size` px (already zoomed) and `weight`.
QLabel* text_label(const std::string& text, float size, theme::Hsla color, int weight = 400,
                   QWidget* parent = nullptr);
// The monospace face of paths and locations; CJK falls back as the text
// input's does.
void set_mono(QWidget* w, float size);

// Layout helpers: a column or a row of `gap` px, no margins.
QBoxLayout* column(QWidget* w, int gap);
QBoxLayout* row(QWidget* w, int gap);

// The framed card of every panel; its layout is a column.
Box* panel(const workspace_model::Workspace& w, const char* id);
// The title (11 px, weight 500, secondary text) over `content`.
QWidget* section(const workspace_model::Workspace& w, const std::string& title, QWidget* content);
// A right-aligned number cell at least 72 px wide.
QLabel* stat_cell(float z, const std::string& text, theme::Hsla color, float size);

struct Segment {
  std::int64_t value = 0;
  theme::Hsla color;
};

// The proportional bar: 8 px high, round ends, 2 px between its positive
// segments, each as wide as its share of the positive values (a total below
// 2 counts as 1).
class StackedBar : public QWidget {
  Q_OBJECT
 public:
  StackedBar(std::vector<Segment> segments, float z, theme::Hsla track, QWidget* parent = nullptr);
  // The segments' rectangles at the bar's current width (the shown ones only).
  std::vector<QRectF> segment_rects() const;
  const std::vector<Segment>& segments() const { return segments_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Segment> segments_;
  float z_;
  theme::Hsla track_;
};
QWidget* stacked_bar(std::vector<Segment> segments, float z, theme::Hsla track = theme::black(0));

}  // namespace orvo::dashboard
