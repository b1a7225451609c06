#pragma once
// The preview panel "preview-panel": the pane at the right of a browser,
// drawn from the browser's PreviewState while the pane is open. A header
// (the unsaved-edits dot, the file's icon and name, the buttons of the
// kind and state), a body chosen by the load state ("preview-body": the
// message with 重试, the editor, the image on its checkerboard, the web
// view's place, or the file card), and a footer with 信息 and the
// information pane. The panel keeps no state of its own: every control
// changes the record and the panel draws again when the browser notifies.
// It declares the key context "Preview" and takes the keyboard focus when a
// preview opens; the zoom actions and Ctrl + wheel are heard on it.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/entity.h"
#include "icons/icon.h"

namespace orvo::code_editor {
class CodeEditorView;
}

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/state.h"

namespace orvo::preview {
class EditBars;

inline constexpr std::string_view kNoFile = "未选择文件";
inline constexpr std::string_view kReading = "读取中…";
inline constexpr std::string_view kRetry = "重试";
inline constexpr std::string_view kInfo = "信息";
inline constexpr std::string_view kUnknownType = "未知类型";
inline constexpr std::string_view kFileType = "文件";
inline constexpr float kHeaderHeight = 32;  // fixed, whatever the UI scale

// One control of the header: a small text button, or an icon-button box.
struct HeaderControl {
  std::string_view label;
  bool text_button = false;
  components::Icon icon = components::Icon::Circle;
  std::function<void(browser::Browser&)> click;
};

// A small text button of the panel: its label as id and accessible name.
QWidget* text_button(std::string_view label, PaneLook look, std::function<void()> click, QWidget* parent);

// The text can be edited: Code or Text, or Markdown shown as source.
bool editable(const PreviewState& preview);
// The header's controls after the icon and the name, in order, for the
// kind and state shown. The editing controls join here.
std::vector<HeaderControl> header_controls(PaneLook look);
// The lines of the file card (after its icon) and of the information pane.
std::vector<std::string> file_card_lines(const PreviewState& preview, std::int64_t now);
std::vector<std::string> info_lines(const PreviewState& preview, std::int64_t now);
// Writes the panel's colours into the code editor's theme (step one of
// every draw): its mode by the background's lightness, then the colours.
void sync_editor_theme(const theme::Theme& theme);

class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPanel(ui::Handle<browser::Browser> browser, QWidget* parent = nullptr);
  ~PreviewPanel() override;
  // Draws from the record; the browser view calls it on each of its draws.
  void render();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void build_header();
  void show_body();
  void build_footer();
  void apply_focus();

  ui::WeakHandle<browser::Browser> browser_;
  QWidget* header_ = nullptr;
  EditBars* bars_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* message_ = nullptr;
  QWidget* editor_box_ = nullptr;
  code_editor::CodeEditorView* editor_view_ = nullptr;
  QWidget* image_ = nullptr;
  QWidget* web_place_ = nullptr;
  QWidget* card_ = nullptr;
  std::pair<QWidget*, QWidget*> name_widgets(PaneLook look);

  std::string header_key_;
  std::string header_name_key_;
  QPointer<QWidget> header_icon_;
  QPointer<QWidget> header_path_;
  std::string footer_key_;
  std::string card_key_;
  std::string message_key_;
  std::uint64_t applied_focus_ = 0;
};

}  // namespace orvo::preview
