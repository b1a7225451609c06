#pragma once
// The rows of the preview panel that editing and sharing add under its
// header: the share menu ("1小时", "1天", "7天") while it is open, and the
// conflict bar "文件在打开之后被改过" with 覆盖, 放弃 and 另存为…, followed
// while the save-as box is shown by that box and 保存副本. Like the panel,
// it keeps no state of its own beyond the widgets it reuses: it is built
// again from the browser's record on each draw when what it shows changed.

#include <QHBoxLayout>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/host.h"
#include "preview/panel.h"
#include "framework/entity.h"

namespace orvo::text_input {
class TextInputView;
}

namespace orvo::preview {

// The editing controls of the header, in order: 编辑 while not editing,
// else 保存 and, unless the conflict bar shows its own, 放弃. Only for
// editable text.
std::vector<HeaderControl> edit_controls(const PreviewState& preview);
// 分享, for a previewed entry.
HeaderControl share_control();

class EditBars : public QWidget {
 public:
  EditBars(ui::WeakHandle<browser::Browser> browser, QWidget* parent);
  // Draws from the record; the panel calls it on each of its draws.
  void render(PaneLook look);

 private:
  ui::WeakHandle<browser::Browser> browser_;
  QWidget* share_ = nullptr;
  QWidget* conflict_ = nullptr;
  QWidget* save_as_row_ = nullptr;
  QHBoxLayout* save_as_layout_ = nullptr;
  text_input::TextInputView* save_as_view_ = nullptr;
  QWidget* copy_button_ = nullptr;
  std::string key_;
  float colours_for_ = -1;  // the background lightness the box was styled for
  std::uint64_t applied_focus_ = 0;
};

}  // namespace orvo::preview
