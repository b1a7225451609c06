#pragma once
// The pane's embedded web view: media, PDF and HTML objects by their
// presigned address, markdown and office pages as HTML. At most one view a
// browser; a new one replaces it. The view never leaves its page: a link the
// user clicks to another web page comes back as a message, which opens in
// the system browser unless it belongs to an earlier preview. Pages built
// from bucket content load sub-resources only from the connection's own
// storage origin and data: addresses.

#include <optional>
#include <string>
#include <string_view>

#include "preview/host.h"
#include "preview/pane_work.h"

namespace orvo::preview::load {

inline constexpr std::string_view kOpenFailed = "无法打开：";

// Shows `url`, else `html`, in a new view in the browser's window (the old
// view removed first). A view that cannot be made leaves the pane with its
// error and body Unavailable.
void open_webview(const PaneWork& work, std::optional<std::string> url, std::optional<std::string> html);
// Removes the live view, if any, and forgets it.
void remove_webview(PreviewState& preview);
// 允许脚本: flips the switch and loads the stored address again in a new
// view with it.
void toggle_scripts(const PaneWork& work);
// 在浏览器中打开: presigns the previewed object for 7 days and opens the
// address in the system browser; a failure shows "无法打开：…" in the
// status text only.
void open_external(const PaneWork& work);

}  // namespace orvo::preview::load
