#pragma once
// Saving the edited text of a preview: in place (with the conflict check,
// or overwriting after a conflict), under a new name in the same folder,
// and the unsaved-changes prompt that asks before the pane closes or shows
// another file and then carries out the action that waited for it.
//
// Everything here runs on the UI thread inside an update of the browser.
// The storage and index work is jobs::save_preview, detached on the core
// runtime; its outcome comes back through a weak handle of the browser, so
// a browser closed meanwhile takes nothing (the job still ends). Several
// saves may be in flight at once; nothing is locked.

#include <optional>
#include <string>
#include <string_view>

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/pane_work.h"
#include "preview/unsaved.h"


namespace orvo::preview {

inline constexpr std::string_view kSaved = "已保存";
inline constexpr std::string_view kUseAFileName = "请使用一个文件名";
inline constexpr std::string_view kChangedSinceOpened = "文件在打开之后被改过";
inline constexpr std::string_view kSaveQuestion = "保存对文件的修改？";
inline constexpr std::string_view kSaveAnswer = "保存";
inline constexpr std::string_view kDontSaveAnswer = "不保存";
inline constexpr std::string_view kCancelAnswer = "取消";

}  // namespace orvo::preview

namespace orvo::preview::load {

// The key a save under `typed` writes: the name trimmed of white space, in
// the folder of `previewed_path` (the bare name at the bucket root). None
// for a name that could not be browsed back: empty, holding "/" or "\",
// "." or "..", or holding a control character.
std::optional<std::string> save_as_key(std::string_view previewed_path, std::string_view typed);

// Writes the editor's text over the previewed object: with `overwrite` off
// only while the object still has the ETag it was loaded with (else the
// conflict bar); with it on, whatever it holds. Nothing without an entry.
void save_edits(const PaneWork& work, bool overwrite);

// Writes the editor's text as a new object named by the save-as box in the
// previewed object's folder; a refused name sets "请使用一个文件名" and
// writes nothing, a name taken gives "已存在同名对象".
void save_as(const PaneWork& work);

// What one save writes and what it was started from.
struct SaveStart {
  std::string key;
  std::string text;
  std::optional<std::string> expected_etag;
  std::optional<std::string> content_type;
  bool overwrite = false;
  bool create_new = false;
  // The previewed entry's path when the save started: a plain save's
  // outcome changes the preview only while it still shows that entry.
  std::string source_path;
};
// Starts the save task: the job on the core runtime, its outcome applied to
// the browser when it comes back.
void spawn_save(const PaneWork& work, SaveStart start);

// Takes the waiting action and carries it out: closes the pane, or opens
// the waiting entry; nothing when none waits.
void run_pending_open(const PaneWork& work);

// Drops the cached previews of `path`: storage holds another version.
void forget_cached(PreviewState& preview, const std::string& path);

// Hides the pane without asking: the web view removed, the focus back on
// the file list. The preview itself stays as it is.
void hide_pane(Pane pane);

}  // namespace orvo::preview::load
