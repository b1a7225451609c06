/*
 * Works out from the workspace, without changing it, what the window shows: the kind of content,
 * its texts and the tabs that fit. The content kind comes first, since the status line depends on
 * it, and a selected connection counts as a browser only once one is open for it.
 */
#include "shell/render_state.h"

#include <algorithm>

#include "format/format.h"
#include "profiles/profile.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws and binds
namespace {

constexpr const char* kConnecting = "正在连接…";
constexpr const char* kMigrationTitle = "迁移任务";
constexpr const char* kNotIndexed = "尚未索引";
constexpr const char* kIndexing = "正在索引 …";

// None both when nothing is selected and when the selected id is no longer in the list.
// title_label uses the same position in the profiles, after a range check.
std::optional<std::size_t> selected_position(const Workspace& w) {
  if (!w.selection) return std::nullopt;
  for (std::size_t i = 0; i < w.state.connections.size(); ++i) {
    if (w.state.connections[i].id == *w.selection) return i;
  }
  return std::nullopt;
}

// A negative count is raised to 0 before the unsigned cast, which would turn -1 into a number of
// twenty digits.
std::string indexed_text(std::int64_t at, std::int64_t objects, std::int64_t now) {
  return "索引于 " + format::relative_time(at, now) + " · " +
         format::group_thousands(static_cast<std::uint64_t>(std::max<std::int64_t>(objects, 0))) + " 个对象";
}

}  // namespace

Content content_kind(const Workspace& w) {
  // The migration page wins over any selection, which stays stored underneath.
  if (w.show_migrations) return Content::Migration;
  if (!w.selection) return Content::Dashboard;
  return selected_browser(w) ? Content::Browser : Content::Placeholder;
}

std::shared_ptr<BrowserPane> selected_browser(const Workspace& w) {
  if (!w.selection) return nullptr;
  for (const auto& b : w.browsers) {
    if (b.id == *w.selection) return b.browser;
  }
  return nullptr;
}

std::string title_label(const Workspace& w) {
  const auto i = selected_position(w);
  if (i && *i < w.profiles.size()) return profiles::display_name(w.profiles[*i]);
  return kMigrationTitle;
}

std::string placeholder_text(const Workspace& w) {
  // The first test is needed because two empty optionals compare equal: with nothing selected and
  // nothing connecting, the text would otherwise say it is connecting.
  if (w.opening.connecting && w.opening.connecting == w.selection) return kConnecting;
  // A connection that failed to open says why on its own page.
  if (w.selection) {
    if (auto e = w.opening.connect_errors.find(*w.selection); e != w.opening.connect_errors.end()) return e->second;
  }
  return "";
}

std::string status_text(const Workspace& w, std::int64_t real_now) {
  const std::int64_t now = shown_clock(real_now);
  const Content content = content_kind(w);
  // Other contents show the stored status; the dashboard ignores it and derives its line from the
  // statistics.
  if (content != Content::Dashboard) return w.status ? *w.status : std::string();
  if (!w.dashboard->stats) return kNotIndexed;
  const auto& summary = w.dashboard->stats->summary;
  if (w.dashboard->key) {
    const auto row = std::find_if(summary.rows.begin(), summary.rows.end(),
                                  [&](const stats::ConnectionRow& r) { return r.key == *w.dashboard->key; });
    if (row == summary.rows.end()) return kNotIndexed;
    // Running is tested before the last index time, so a storage being indexed again shows as
    // indexing, not with its old time.
    if (row->running) return kIndexing;
    if (row->indexed_at) return indexed_text(*row->indexed_at, row->objects, now);
    return kNotIndexed;
  }
  if (std::any_of(summary.rows.begin(), summary.rows.end(), [](const auto& r) { return r.running; })) {
    return kIndexing;
  }
  if (summary.latest_indexed_at) return indexed_text(*summary.latest_indexed_at, summary.objects, now);
  return kNotIndexed;
}

// The part of the title box that reaches past the sidebar: a scaled box of 300 beside a sidebar of
// 220 gives 80, and a wider sidebar gives 0.
float title_inset(float sidebar_width, float z) { return std::max(0.0f, kTitleBoxWidth * z - sidebar_width); }

TabFit fit_tabs(std::size_t n, float content_width, float inset, float z, std::optional<std::size_t> picked) {
  const float available = std::max(0.0f, content_width - inset - 48.0f * z - kCaptionRowWidth);
  const float tab = kTabBudget * z;
  // Counts the tabs that fit, the overview included, from 1 up to n + 1. With five profiles and
  // room for three and a half tabs, v ends at 3 and profiles 0 and 1 are listed.
  std::size_t v = 1;
  while (v + 1 <= n + 1 && static_cast<float>(v + 1) * tab <= available) ++v;
  TabFit fit;
  for (std::size_t i = 0; i < std::min(v - 1, n); ++i) fit.profiles.push_back(i);
  // A picked profile that did not fit replaces the last listed one: with 0 and 1 listed and 4
  // picked, the result is 0 and 4. When only the overview fits, the pick is left out.
  if (picked && *picked < n && v >= 2 &&
      std::find(fit.profiles.begin(), fit.profiles.end(), *picked) == fit.profiles.end()) {
    if (fit.profiles.empty()) {
      fit.profiles.push_back(*picked);
    } else {
      fit.profiles.back() = *picked;
    }
  }
  // All n profiles and the overview need n + 1 places, so five profiles with v at 3 overflow,
  // while two do not.
  fit.overflow = n >= v;
  return fit;
}

std::optional<std::size_t> picked_tab(const Workspace& w) {
  if (!w.dashboard->key) return std::nullopt;
  for (std::size_t i = 0; i < w.profiles.size(); ++i) {
    // Matched by storage identity, so of two profiles with the same identity the first is picked.
    if (profiles::storage_identity(w.profiles[i]) == *w.dashboard->key) return i;
  }
  return std::nullopt;
}

}  // namespace orvo::shell
