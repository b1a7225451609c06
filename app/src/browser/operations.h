#pragma once
// The browser's operations on storage: the inline name editor with its
// checks, the new folder, the delete and the completion every folder
// operation ends in. Each runs on the UI thread inside an update of the
// browser and hands its storage work to a detached job; the answer comes
// back through a weak handle and is dropped when the browser is gone.

#include <vector>

#include "browser/browser.h"
#include "error/error.h"
#include "text_input/text_input.h"

class QWidget;

namespace orvo::browser::operations {

inline constexpr std::string_view kChecking = "检查目标名称…";
inline constexpr std::string_view kNameExists = "目标名称已存在";
inline constexpr std::string_view kCheckFailed = "无法检查目标：";
inline constexpr std::string_view kDone = "操作完成";
inline constexpr std::string_view kFailed = "操作失败：";
inline constexpr std::string_view kDeleteMessage = "删除所选对象？";
inline constexpr std::string_view kDeleteDetail = "文件夹中的所有对象也会删除。此操作无法撤销。";
inline constexpr std::string_view kDeleteAnswer = "删除";
inline constexpr std::string_view kCancelAnswer = "取消";

// Opens the editor on `target`; a new folder is made in the shown folder.
void begin_rename(Browser& browser, NameEdit target, QWidget* window);
// Checks the typed name: the local rules, then whether the target exists.
void check_name_edit(Browser& browser);
// Carries out the edit once the latest check found the name free.
void apply_name_edit(Browser& browser, QWidget* window);
void close_name_edit(Browser& browser);
// The editor's events: a change checks, Enter applies, Escape closes.
void on_name_edit_event(Browser& browser, text_input::TextInputEvent event, QWidget* window);

// Asks first; deletes `entries` for good after the answer "删除".
void confirm_delete(Browser& browser, std::vector<Entry> entries, QWidget* window);

// The end of a folder operation: the status, then the row cache emptied,
// the index marked stale and the folder reloaded, whatever the outcome.
void on_operation_done(Browser& browser, Result<void> outcome);

}  // namespace orvo::browser::operations
