#pragma once
// Opening a file in the preview pane and filling it: the reset for the new
// file, the four-entry cache of recent previews, the background load with
// its 150 ms placeholder and, when the pane follows the selection, its
// 200 ms wait; the result applied by its variant. Every open raises the
// generation, and results, timers and web-view messages of an older one
// change nothing, so the last opened file wins whatever order loads end in.
//
// Also the pane's activation (a folder is entered, a file previewed), the
// render's following of a single selected file, and closing the pane.
// Everything here runs on the UI thread inside an update of the browser.

#include <optional>
#include <string>
#include <string_view>

#include "browser/model.h"
#include "preview/state.h"
#include "error/error.h"
#include "objects/read.h"

namespace orvo::jobs {
struct LoadedPreview;
}

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/pane_work.h"

namespace orvo::preview::load {

inline constexpr std::chrono::milliseconds kLoadingDelay{150};
inline constexpr std::chrono::milliseconds kFollowDelay{200};
inline constexpr std::string_view kUntitled = "file.txt";

// Opens `entry` in the pane; `debounce` when the render follows the
// selection (the read then waits 200 ms and is skipped if overtaken).
void open_preview(const PaneWork& work, Entry entry, bool debounce);

// Applies a load's answer; the caller has checked the generation.
void apply_preview_load(const PaneWork& work, Result<jobs::LoadedPreview> result);

// The editor's highlight language for a file name (by its extension).
std::string_view editor_language(std::string_view name);
// Shows `text` in the editor as the loaded text, highlighted by the
// previewed file's name ("file.txt" without one).
void code_editor_for(Pane pane, std::string text);

// Caches a text under the previewed entry's path when `meta` has an ETag.
void remember_text(PreviewState& preview, std::string text, const objects::Properties& meta);
// Replaces any entry of the same path, appends, keeps the newest four.
void cache_insert(PreviewState& preview, CachedPreview entry);

// Hides the pane (asking first about unsaved edits): the web view goes,
// the share menu closes and the keyboard focus returns to the list; what
// the pane showed is kept for the next time it opens.
void close_preview(const PaneWork& work);

}  // namespace orvo::preview::load

namespace orvo::preview {

// The render's step while the pane is shown: a changed selection of one
// file opens it with debounce; anything else only marks the selection seen.
void follow_selection(const PaneWork& work);

// Fills the browser's preview hooks (browser/preview_hooks.h): the
// browser reaches the pane only through them. Called once at start.
void install();

// A folder is entered; a file opens the pane on it.
void activate_entry(const PaneWork& work, const Entry& entry);

}  // namespace orvo::preview
