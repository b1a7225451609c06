#pragma once
// The workspace's widget "workspace": the main window's content below the
// kit's root. It observes the workspace model; each change and each resize
// runs one render pass, which refreshes the derived state (theme, input
// colours, frame colour, widths) and updates the children in place: the
// sidebar, the content column (top bar, content, status bar, or a browser
// alone), the divider, the title bar's left box, the caption buttons and
// the overlays (dialog, wizard, popup). A child is created when its element
// appears and deleted when it goes; children are deleted later, never
// inside the event that made them go.
//
// It declares the "Workspace" key context, carries the workspace's action
// listeners, is the workspace's focus handle and keeps the workspace alive.

#include <map>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "framework/entity.h"
#include "theme/theme.h"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace orvo::components {
class IconButtonWidget;
}
namespace orvo::titlebar {
class CaptionButtons;
class ResizeFrame;
}

namespace orvo::workspace_model {
class Workspace;
class BrowserPane;
}  // namespace orvo::workspace_model

namespace orvo::shell {

using workspace_model::BrowserPane;
using workspace_model::Workspace;

class WorkspaceView : public QWidget {
  Q_OBJECT
 public:
  explicit WorkspaceView(ui::Handle<Workspace> workspace, QWidget* parent = nullptr);
  ~WorkspaceView() override;

  const ui::Handle<Workspace>& workspace() const { return workspace_; }

  // One render pass.
  void render();
  // The renders so far (a change and a resize each make one).
  int renders() const { return renders_; }
  // Whether each render parses the palette afresh (the default) or reuses
  // the theme while the light flag is unchanged.
  static void set_parse_theme_every_render(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Tab goes round the stops as the eye reads them: the title bar's row,
  // the sidebar, then the page; inside an open dialog or wizard, round its
  // own stops.
  bool focusNextPrevChild(bool next) override;

 private:
  struct ButtonKey {
    bool enabled = false;
    theme::Hsla background;
    float zoom = 0;
    bool operator==(const ButtonKey&) const = default;
  };

  void build();
  theme::Theme next_theme();
  void recolor_inputs(const theme::Theme& theme);
  void render_sidebar(float width);
  void render_content(const theme::Theme& theme, float inset);
  void render_tabs(const theme::Theme& theme, float inset);
  void render_title_box(const theme::Theme& theme, float width);
  void render_overlays(const theme::Theme& theme);
  void render_popup(const theme::Theme& theme);
  void place(float sidebar_width);
  void set_body(QWidget* next, bool owned);
  components::IconButtonWidget* history_button(bool forward, const theme::Theme& theme);

  ui::Handle<Workspace> workspace_;
  ui::Subscription observer_;
  int renders_ = 0;
  float sidebar_width_ = 0;
  bool frame_pending_ = false;
  QPointer<QWidget> watched_window_;

  QPointer<QWidget> sidebar_;
  QWidget* column_ = nullptr;
  QWidget* top_bar_ = nullptr;
  QHBoxLayout* top_layout_ = nullptr;
  QWidget* tabs_ = nullptr;
  QHBoxLayout* tabs_layout_ = nullptr;
  std::map<long long, QPointer<QWidget>> tab_widgets_;  // -1: the overview
  QWidget* overflow_box_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* content_drag_ = nullptr;
  QWidget* body_host_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
  QPointer<QWidget> body_;
  bool body_owned_ = false;
  QWidget* status_bar_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* placeholder_label_ = nullptr;

  QWidget* divider_ = nullptr;
  QWidget* title_box_ = nullptr;
  QHBoxLayout* title_layout_ = nullptr;
  QPointer<components::IconButtonWidget> history_[2];
  std::optional<ButtonKey> history_keys_[2];
  QPointer<components::IconButtonWidget> toggle_;
  std::optional<ButtonKey> toggle_key_;
  QPointer<components::IconButtonWidget> overflow_;
  std::optional<ButtonKey> overflow_key_;
  titlebar::CaptionButtons* captions_ = nullptr;
  std::unique_ptr<titlebar::ResizeFrame> frame_;

  QPointer<QWidget> dialog_;
  QPointer<QWidget> wizard_;
  QPointer<QWidget> popup_layer_;
  std::string popup_key_;
  std::uint64_t popup_id_ = 0;  // the open popup at the window's overlay host
};

// The backdrop behind an open popup: a left press closes the popup; the
// workspace redraws in every case.
void on_popup_backdrop_press(const ui::WeakHandle<Workspace>& workspace);
// The dashboard strip's overflow button: the scope popup at (x, y).
void open_scope_menu(const ui::WeakHandle<Workspace>& workspace, float x, float y);
// The title bar's sidebar toggle: as the ToggleSidebar action.
void on_sidebar_toggle(const ui::WeakHandle<Workspace>& workspace, QWidget* window);
// A history button: one step of `browser`, then the focus to it; nothing
// for a disabled button.
void navigate_history(const std::shared_ptr<BrowserPane>& browser, bool forward, bool enabled);

}  // namespace orvo::shell
