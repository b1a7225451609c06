#pragma once
// The host's side of a shared-thumbnails switch: the main window's
// workspace changes the flag at once in its connection list, in the open
// browser of that connection and in the settings view, hands the whole
// list to the shell-state writer, and a task waits for the writer's answer
// and reports it in the settings view.
//
// A request names its connection by row, name and storage identity; the
// flip goes to the one connection that matches, so a list changed in the
// main window meanwhile never flips another connection's flag.
//
// UI thread only. The task holds the workspace weakly and reaches the view
// only through the workspace's settings-window record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "framework/entity.h"
#include "profiles/profile.h"
#include "runtime/oneshot.h"
#include "settings/records.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::settings::host {

inline constexpr std::string_view kThumbnailsSaved = "共享缩略图设置已保存";
inline constexpr std::string_view kSaveFailed = "保存失败：";
inline constexpr std::string_view kListChanged = "the connection list has changed; reopen the settings window";
inline constexpr std::string_view kChannelClosed = "channel closed";

// Where in `list` the connection of `row` is: `row` itself when name and
// identity match there, else the one position that matches both; none
// when no position or several do.
std::optional<std::size_t> find_connection(const profiles::ProfileList& list, std::size_t row, std::string_view name,
                                           std::string_view identity);

// What one flip keeps for its task.
struct Flip {
  std::size_t row = 0;  // the request's index: the row of the view's list
  std::string name;
  std::string identity;
  bool enabled = false;
  bool previous = false;
};

// The SetSharedThumbnails branch of the host's request handler, inside an
// update of the workspace while its settings window is recorded.
void set_shared_thumbnails(workspace_model::Workspace& host, const SetSharedThumbnails& request);

// Waits for the writer's answer to `flip`. Success: the browser follows (it
// normally has) and the view shows "共享缩略图设置已保存". Failure: where the
// flag still holds the value this flip set, it goes back, unless the writer
// wrote profiles.json (persistence::ProfilesWritten), which memory then
// keeps; the view shows "保存失败：" and the error. With the settings window
// closed nothing is shown; with the workspace gone the answer is dropped.
void shared_thumbnails_task(runtime::Receiver<Result<void>> reply, Flip flip, ui::WeakHandle<workspace_model::Workspace> host);

}  // namespace orvo::settings::host
