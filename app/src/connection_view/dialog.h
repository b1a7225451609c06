#pragma once
// The connection dialog: the dimmed layer over the window content with the
// panel in its middle, drawn from the open ConnectionForm. It keeps no state
// of its own: the workspace's render hands it the form at every pass and
// it brings what it shows in line (title, marks, note, buttons, switch,
// reveal button, avatar and tiles). The input views, and with them the
// keyboard focus and the body's scroll position, stay for as long as the
// form does; another form, a theme or a zoom builds the panel afresh.
//
// Every reaction goes to the workspace entity through a weak handle, so a
// click that outlives the workspace does nothing.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "framework/entity.h"
#include "profiles/providers.h"
#include "theme/theme.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace orvo::components {
class Button;
class IconButtonWidget;
class PickerButton;
class Switch;
}  // namespace orvo::components
namespace orvo::connection {
class ConnectionForm;
}
namespace orvo::providers {
class ProviderIcon;
}
namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::connection_view {

class IconTile;

class ConnectionDialog : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionDialog(workspace_model::Workspace& workspace, QWidget* parent = nullptr);

  // Whether this dialog was built for this form, theme and zoom.
  bool built_for(const connection::ConnectionForm* form, const theme::Theme& theme, float zoom) const;
  // Brings everything shown in line with the form; `saving` disables the
  // buttons that would store it.
  void refresh(const connection::ConnectionForm& form, bool saving);

  const connection::ConnectionForm* form() const { return form_; }
  QWidget* panel() const { return panel_; }
  QScrollArea* body() const { return body_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* build_header(const QString& title);
  QWidget* build_body(const connection::ConnectionForm& form);
  QWidget* build_footer();
  QWidget* labelled(const QString& label, QWidget* control, QLabel** mark);
  QWidget* input_field(const connection::ConnectionForm& form, std::size_t index);
  QWidget* section(const QString& title, QVBoxLayout** rows);
  void refresh_avatar(const connection::ConnectionForm& form);
  void refresh_reveal(const connection::ConnectionForm& form);
  void refresh_note(const std::string& message);
  void place_panel();
  void chain_stops();

  ui::WeakHandle<workspace_model::Workspace> workspace_;
  const connection::ConnectionForm* form_ = nullptr;
  theme::Theme theme_;
  float zoom_ = 1;

  QWidget* panel_ = nullptr;
  QLabel* title_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* footer_ = nullptr;
  std::array<QLabel*, 7> marks_{};
  QWidget* avatar_box_ = nullptr;
  QPointer<providers::ProviderIcon> avatar_;
  std::vector<IconTile*> tiles_;
  components::PickerButton* picker_ = nullptr;
  components::Switch* switch_ = nullptr;
  QWidget* secret_row_ = nullptr;
  QPointer<components::IconButtonWidget> reveal_;
  bool reveal_shown_ = false;
  QPointer<QLabel> note_;
  std::string note_text_;
  components::Button* cancel_ = nullptr;
  components::Button* test_ = nullptr;
  components::Button* save_ = nullptr;
  components::Button* save_connect_ = nullptr;
};

// The dialog slot's piece: the dialog for the open form (the one given,
// refreshed, while it fits the form), or nothing with the slot empty.
QWidget* render(workspace_model::Workspace& workspace, QWidget* current);

// Puts render() into the workspace's dialog slot.
void install();

}  // namespace orvo::connection_view
