#pragma once
// Dragging the browser's entries: the label under the pointer and the
// runners a test can replace; the entries as they travel are the
// controller's (browser/entries_mime.h).

#include <QMimeData>
#include <QPixmap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/entries_mime.h"
#include "browser/model.h"
#include "theme/theme.h"

class QWidget;

namespace orvo::browser {
class Browser;
}

namespace orvo::browser::view {

// The label under the pointer while entries are dragged: its text on a
// rounded, padded box (8 px padding, radius 6, not scaled).
struct DragLabel {
  SharedText text;
  QPixmap render(const theme::Theme& theme) const;
};

using browser::EntriesMime;
using browser::kEntriesMimeType;
using browser::local_paths;

// Runs a drag of `mime` from `source` (QDrag::exec unless a test put a
// recorder here); the runner owns `mime`.
using DragRunner = std::function<void(QWidget* source, QMimeData* mime, const QPixmap& label)>;
DragRunner& drag_runner();
// Moves the window as its title bar would (QWindow::startSystemMove unless
// a test put a recorder here).
using WindowMover = std::function<void(QWidget* window)>;
WindowMover& window_mover();

}  // namespace orvo::browser::view
