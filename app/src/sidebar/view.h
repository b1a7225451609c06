#pragma once
// The sidebar: the left column of the main window, drawn from the workspace
// in every render (sidebar/model.h) at the width the workspace animates. It
// keeps no state of its own beyond its widgets: each entry is a widget keyed
// by its element id, updated in place, made when it scrolls into view or
// appears and deleted when it leaves. The list "connections" is virtual, so
// a thousand connections cost what the visible ones cost.
//
// Every handler reaches the workspace through a weak handle (sidebar/handlers.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "framework/entity.h"
#include "framework/list_state.h"
#include "sidebar/model.h"
#include "theme/theme.h"

class QDrag;
class QMimeData;
class QVBoxLayout;

namespace orvo::text_input {
class TextInputView;
}

namespace orvo::workspace_model {
class Workspace;
struct SidebarModel;
}

namespace orvo::sidebar {

// A connection row's drag: the connection id, meaningful in this process only.
inline constexpr char kConnectionMime[] = "application/x-orvo-connection";
inline constexpr char kDragText[] = "移动连接";

QMimeData* connection_drag_data(std::uint64_t id);
std::optional<std::uint64_t> dragged_connection(const QMimeData* data);

// Runs a drag once it started: QDrag::exec. A platform drag loop does not
// see synthetic input, so tests put a recorder in its place.
using DragRunner = std::function<void(QDrag& drag)>;
DragRunner& drag_runner();

// What every entry of one render draws with.
struct Frame {
  ui::WeakHandle<workspace_model::Workspace> workspace;
  theme::Theme theme;
  float zoom = 1;
  bool collapsed = false;
  bool manual = true;  // rows can be dragged
};

class EntryList : public QWidget {
  Q_OBJECT
 public:
  explicit EntryList(QWidget* parent = nullptr);
  void set_items(std::vector<Item> items, std::shared_ptr<const Frame> frame);
  const std::vector<Item>& items() const { return items_; }
  ui::ListState& state() { return state_; }
  // The widgets alive now, by key.
  std::size_t widget_count() const { return widgets_.size(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void lay_out();
  float padding_top() const;

  std::vector<Item> items_;
  std::shared_ptr<const Frame> frame_;
  ui::ListState state_;
  std::map<std::string, QPointer<QWidget>> widgets_;
};

class SidebarView : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarView(ui::WeakHandle<workspace_model::Workspace> workspace, QWidget* parent = nullptr);
  void render(workspace_model::Workspace& workspace, float width);
  EntryList* list() const { return list_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render_top(workspace_model::SidebarModel& sidebar, const Frame& frame);
  void render_bottom(const Frame& frame);

  ui::WeakHandle<workspace_model::Workspace> workspace_;
  theme::Hsla background_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* top_ = nullptr;
  QWidget* filter_box_ = nullptr;
  QPointer<text_input::TextInputView> filter_view_;
  QPointer<QWidget> top_buttons_[2];
  EntryList* list_ = nullptr;
  QWidget* bottom_ = nullptr;
  std::string top_key_;
  std::string bottom_key_;
};

// The view piece the workspace render calls: `current` updated in place, or
// a new sidebar.
QWidget* render(workspace_model::Workspace& workspace, QWidget* current, float width);
// Puts the sidebar into the workspace's view.
void install();

}  // namespace orvo::sidebar
