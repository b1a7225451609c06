#pragma once
// The preview panel's editing controls: 编辑, 保存 and 放弃 in the header,
// 覆盖, 放弃, 另存为… and 保存副本 in the conflict bar, and the save-as box's
// events. Each runs inside an update of the browser and returns at once;
// saving runs in the save task (save.h).

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/pane_work.h"
#include "text_input/text_input.h"


namespace orvo::preview {

inline constexpr std::string_view kEdit = "编辑";
inline constexpr std::string_view kSave = "保存";
inline constexpr std::string_view kDiscard = "放弃";
inline constexpr std::string_view kOverwrite = "覆盖";
inline constexpr std::string_view kSaveAs = "另存为…";
inline constexpr std::string_view kSaveCopy = "保存副本";

// 编辑: edit mode on, the editor writable and focused.
void on_edit_click(Pane pane);
// 保存: a plain save (conflict check on).
void on_save_click(browser::Browser& browser);
// 放弃 in the header: edit mode off and the editor back to the loaded text.
void on_discard_click(Pane pane);
// 覆盖: the conflict bar goes and the text is written without the check.
void on_conflict_overwrite_click(browser::Browser& browser);
// 放弃 in the conflict bar: the edits go, the stored version is read again,
// then the action waiting for the prompt is carried out.
void on_conflict_discard_click(browser::Browser& browser);
// 另存为…: shows the save-as box and focuses it; its text stays as it was.
void on_save_as_click(Pane pane);
// 保存副本, and Enter in the save-as box.
void on_save_copy_click(const PaneWork& work);
// The save-as box: Submit saves; Changed and Cancel do nothing.
void on_save_as_event(const PaneWork& work, text_input::TextInputEvent event);
// The subscription to the save-as box, which the browser keeps for its life.
ui::Subscription subscribe_save_as(const PaneWork& work);

}  // namespace orvo::preview
