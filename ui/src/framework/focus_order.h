#pragma once
// Tab order as the eye reads a view, and the focus kept through a rebuild.
//
// Qt's own focus chain follows the order widgets were made in, which for a
// view that makes its pieces at each render is the order they happened to
// appear. The reading order here comes from where the stops are: in rows,
// top to bottom, each row left to right; a row holds the stops whose middle
// lies within the height of its first stop.
//
// A view that drops and makes its controls again loses the focus with the
// control that had it. FocusKeeper notes it by object name before the
// rebuild and gives it back afterwards to the new control of that name, or,
// when that one is gone, to its nearest neighbour of the old order.

#include <string>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;

namespace orvo::ui {

// Where `stop` is read in the reading order, when that is not its own box:
// a view whose own focus stands for the list below its toolbar.
void set_reading_place(QWidget* stop, QWidget* place);

// The box `stop` is read at, seen from `frame`.
QRect reading_rect(QWidget* stop, const QWidget* frame);

// The Tab stops inside `root` (root itself left out): shown, enabled,
// taking Tab focus and no proxy of another's.
std::vector<QWidget*> tab_stops(QWidget* root);
// `stops` in reading order, by their places seen from `frame`, as one
// flat set of boxes.
void sort_reading_order(std::vector<QWidget*>& stops, const QWidget* frame);
// `stops` (inside `root`) in reading order box by box: the children of
// each widget in rows, each child read whole before the next, so two cards
// side by side are read one after the other. A stop that holds stops is
// read at its own place among its children.
std::vector<QWidget*> reading_order(QWidget* root, const std::vector<QWidget*>& stops);
// The stops of a window's content `root` as the eye reads a window with a
// title row and a side column: the row's stops (their middle above `band`)
// left to right, then those of `side`, then the rest, each box by box;
// `root` itself last when it is a stop.
std::vector<QWidget*> window_reading_order(QWidget* root, int band, QWidget* side);
// Moves the focus one stop on (or back) in `order`, round from the end to
// the start. False, moving nothing, when the focus is on none of them (nor
// inside one): a layer of its own over the window (a prompt) keeps Qt's way.
bool step_focus(const std::vector<QWidget*>& order, bool next);

// Focuses `w` now when it shows, else once the event loop has shown it (a
// layout shows a new child so).
void focus_when_shown(QWidget* w);

class FocusKeeper {
 public:
  // Notes the focused widget when it lies inside `root`.
  explicit FocusKeeper(QWidget* root);
  // After the rebuild: the focus back as described above. Nothing when the
  // focus was elsewhere, or its widget is still shown in `root` (it holds
  // the focus, or the focus was moved on purpose; when it went to nothing
  // the widget takes it again).
  void restore();

 private:
  QPointer<QWidget> root_;
  QPointer<QWidget> had_;
  std::vector<QString> names_;
  std::size_t index_ = 0;
  bool noted_ = false;
};

}  // namespace orvo::ui
