#pragma once
// The browser's operations on storage: the inline name editor with its
// checks, the new folder, the delete and the completion every folder
// operation ends in. Each runs on the UI thread inside an update of the
// browser and hands its storage work to a detached job; the answer comes
// back through a weak handle and is dropped when the browser is gone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/work.h"
#include "db/database.h"
#include "error/error.h"
#include "objects/namespace.h"
#include "text_input/text_input.h"
#include "framework/path_picker.h"

class QWidget;

namespace orvo::browser::operations {

inline constexpr std::string_view kChecking = "检查目标名称…";
inline constexpr std::string_view kNameExists = "目标名称已存在";
inline constexpr std::string_view kCheckFailed = "无法检查目标：";
inline constexpr std::string_view kDone = "操作完成";
inline constexpr std::string_view kFailed = "操作失败：";
inline constexpr std::string_view kDeleteFolderSentence = "文件夹中的所有对象也会删除。";
inline constexpr std::string_view kDeleteForGood = "此操作无法撤销。";
// How many names the delete prompt lists before counting the rest.
inline constexpr std::size_t kDeleteNamesShown = 3;
inline constexpr std::string_view kDeleteAnswer = "删除";
inline constexpr std::string_view kCancelAnswer = "取消";

// What the name editor changes and starts: the editor, navigation's parts
// (the folder a new folder goes in, the window and the focus, the reveal
// of the name made) and the work that checks and applies the name.
struct NameEditing {
  explicit NameEditing(Browser& browser);
  NameEditor& editor;
  Navigator nav;
  Work work;
};

// Opens the editor on `target`; a new folder is made in the shown folder.
void begin_rename(NameEditing editing, NameEdit target, QWidget* window);
// Checks the typed name: the local rules, then whether the target exists.
void check_name_edit(NameEditing editing);
// Carries out the edit once the latest check found the name free.
void apply_name_edit(NameEditing editing, QWidget* window);
void close_name_edit(NameEditor& editor, BrowserHost& host);
// The editor's events: a change checks, Enter applies, Escape closes.
void on_name_edit_event(NameEditing editing, text_input::TextInputEvent event, QWidget* window);

// The delete prompt's question and detail: one entry by its name, several
// by their count and first names; the folder sentence only when a folder
// is among them.
struct DeleteQuestion {
  std::string message;
  std::string detail;
};
DeleteQuestion delete_question(const std::vector<Entry>& entries);

// Asks first, with "取消" the default answer; deletes `entries` for good
// after the answer "删除".
void confirm_delete(const Work& work, std::vector<Entry> entries, QWidget* window);

// The end of a folder operation: the status, then the row cache emptied,
// the index marked stale and the folder reloaded, whatever the outcome.
void on_operation_done(data::Reload done, Result<void> outcome);

// Rename and move. Every entry is copied, then its source deleted; a file
// as a background job reporting in the status line, a folder as a row of
// the transfer list. Each ends in finish_move.
inline constexpr std::string_view kRenameTitle = "确认重命名？";
inline constexpr std::string_view kMoveTitle = "移动所选对象？";
inline constexpr std::string_view kMoveDetail = "先复制全部内容，再删除原对象。文件夹操作可在传输面板取消。";
inline constexpr std::string_view kContinueAnswer = "继续";
inline constexpr std::string_view kMoveDone = "移动完成";
inline constexpr std::string_view kFavoritesMoveFailed = "更新收藏失败：";
inline constexpr std::string_view kRefreshMovedFailed = "刷新移动目录失败：";
inline constexpr std::string_view kDownloadNoFolder = "下载失败：no downloads folder";
inline constexpr char kLogTarget[] = "orvo_next::browser::operations";

// What starting moves, uploads and downloads changes: the transfer list
// and its panel's flag, the file moves' count and permits, and the work.
struct TransferParts {
  explicit TransferParts(Browser& browser);
  ViewLayout& layout;
  const ui::Handle<transfers::Transfers>& transfers;
  Moves& moves;
  Work work;
};

// What a move's end changes: the moves waiting for their refresh, the row
// cache, the folder shown and its history when a folder moved under them,
// and the work (the favourites, the refresh, the status, the reload).
struct MoveEnd {
  explicit MoveEnd(Browser& browser);
  Moves& moves;
  Listing& listing;
  std::string& folder;
  History& history;
  Work work;
};

// Drops the entries onto the folder `target` ("" or ending in "/"): asks,
// unless none may move (movable_entries, model.h).
void drop_on_folder(const Work& work, const std::vector<Entry>& dragged, std::string target, QWidget* window);
// Asks, then moves each entry: a rename takes `destination` as the entry's
// new key, a move puts the entry's name, byte for byte, under it.
void confirm_move(const Work& work, std::vector<Entry> entries, std::string destination, bool is_rename,
                  QWidget* window);
// The end of one moved file or folder; `message` is none on success.
// Empties the row cache; on success moves the favourites and, for a folder,
// the current folder and history with it; shows the outcome; then moves the
// index rows and lists both parents again in the background.
void finish_move(MoveEnd end, const std::string& from, const std::string& to, std::optional<std::string> message);

// A folder listed again after a move, in the browser's form ("" is the top).
struct MovedFolder {
  std::string folder;
  SharedRows rows;
};
// Moves that ended, in the order they ended, refreshed in one run.
struct MoveRefresh {
  objects::Namespace ns;                   // the browser's handle, with its database
  std::optional<std::int64_t> ns_id;       // the namespace's id in that database
  std::vector<EndedMove> moves;
};
// Core runtime: the index rows follow each successful move; then the
// parents of every move (each folder once, in byte order) are listed,
// saved and turned into rows. Index failures are logged and lower the
// index time; a listing error ends the run.
boost::asio::awaitable<Result<std::vector<MovedFolder>>> refresh_moved_metadata(MoveRefresh input);

// The handle the browser's moves and transfers work through. The objects
// layer keeps the index of what they write and delete, as for every change
// of the desktop; a move's rows alone wait for its end, when the refresh
// carries them over (refresh_moved_metadata) so they keep their ids. Its
// client writes its multipart uploads down in the browser's database
// (objects/uploads.h).
objects::Namespace transfer_namespace(const Work& work);

// Uploads and downloads, handed to the transfer list; each opens the panel.
// The picker's paths go into `prefix` as it was when asked.
void upload_files(const Work& work, std::string prefix, bool files, bool folders, QWidget* window);
void start_transfer(TransferParts parts, std::vector<std::filesystem::path> paths, std::string prefix);
void download_selection(const Work& work, std::vector<Entry> entries);
// The downloads folder, else the home folder, else none. Blocking.
std::optional<std::filesystem::path> downloads_folder();

}  // namespace orvo::browser::operations
