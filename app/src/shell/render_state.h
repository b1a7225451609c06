#pragma once
// What one render of the workspace decides from its state alone: the content
// the column shows, the title and status texts, the title bar's reach into
// the content and which dashboard tabs fit. Lengths are logical pixels; `z`
// is the workspace's zoom.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::browser {
class BrowserPane;
}

namespace orvo::shell {

class Workspace;
using BrowserPane = browser::BrowserPane;

inline constexpr float kTitleBoxWidth = 153.0f;  // the title bar's left box, times z
inline constexpr float kCaptionRowWidth = 138.0f;  // three unscaled 46 px caption buttons
inline constexpr float kTabBudget = 120.0f;  // one dashboard tab, times z
inline constexpr float kTopBarHeight = 32.0f;
inline constexpr float kStatusBarHeight = 28.0f;

enum class Content : std::uint8_t { Migration, Dashboard, Browser, Placeholder };

Content content_kind(const Workspace& workspace);
// The browser of the selected connection, if the workspace holds one.
std::shared_ptr<BrowserPane> selected_browser(const Workspace& workspace);
// The top bar's title over the migration page and the placeholder.
std::string title_label(const Workspace& workspace);
// "正在连接…" while the selected connection is the one connecting.
std::string placeholder_text(const Workspace& workspace);
// The clock of every "… 分钟前" the status bar and the dashboard show: `now`
// (Unix seconds) down to its minute, so texts shown together agree and
// change together, when the dashboard redraws for a new minute.
std::int64_t shown_clock(std::int64_t now);

// The status bar's one text under non-browser content; `now` in Unix seconds.
std::string status_text(const Workspace& workspace, std::int64_t now);

// How far the title bar's left box reaches past a sidebar `width` wide.
float title_inset(float sidebar_width, float z);

struct TabFit {
  std::vector<std::size_t> profiles;  // the connection tabs shown, in order
  bool overflow = false;              // some profile tab is hidden
};
// The tabs of `n` profiles that fit the top bar; `picked` is the profile the
// current tab names, if any.
TabFit fit_tabs(std::size_t n, float content_width, float inset, float z, std::optional<std::size_t> picked);
// The profile whose storage identity the current dashboard tab holds.
std::optional<std::size_t> picked_tab(const Workspace& workspace);

}  // namespace orvo::shell
