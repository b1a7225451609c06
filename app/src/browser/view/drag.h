#pragma once
// Dragging the browser's entries: the label under the pointer, the entries
// as they travel, and the runners a test can replace.

#include <QMimeData>
#include <QPixmap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

inline constexpr char kEntriesMimeType[] = "application/x-orvo-browser-entries";

// A drag of this browser's entries. The entries travel as the shared list
// itself; the source keeps a drop from landing in another browser.
class EntriesMime : public QMimeData {
  Q_OBJECT
 public:
  EntriesMime(const Browser* source, std::shared_ptr<const std::vector<Entry>> entries);
  const Browser* source() const { return source_; }
  const std::shared_ptr<const std::vector<Entry>>& entries() const { return entries_; }

 private:
  const Browser* source_;
  std::shared_ptr<const std::vector<Entry>> entries_;
};

// Runs a drag of `mime` from `source` (QDrag::exec unless a test put a
// recorder here); the runner owns `mime`.
using DragRunner = std::function<void(QWidget* source, QMimeData* mime, const QPixmap& label)>;
DragRunner& drag_runner();
// Moves the window as its title bar would (QWindow::startSystemMove unless
// a test put a recorder here).
using WindowMover = std::function<void(QWidget* window)>;
WindowMover& window_mover();

// The local paths of a system drop: file URLs only, in their order.
std::vector<std::string> local_paths(const QMimeData& mime);

}  // namespace orvo::browser::view
