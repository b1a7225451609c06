// Connection selection, keyboard moves through the sidebar's list, the
// sidebar's width animation and saving the shell state.

#include <algorithm>
#include <cmath>

#include "format/format.h"
#include "framework/timers.h"
#include "state/order.h"
#include "workspace_model/workspace.h"

namespace orvo::workspace_model {

// Moves the workspace from one connection to another and keeps the open browsers and the saved
// state in step. Keyboard moves and clicks on a folder row both end in select_connection, which
// shows a browser that is already open or starts a connect task. The order of `browsers` is shared
// state: selecting or adding puts an entry at the back, and trimming looks for an idle one from
// the front. Changes to the shell state go out through save_state, which does not wait for the
// reply.
std::string connection_title(const profiles::Profile& profile) {
  return profiles::display_name(profile) + " — " + std::string(kProductName);
}

void Workspace::focus_workspace() {
  if (focus_handle) focus_handle->setFocus(Qt::OtherFocusReason);
}

void Workspace::select_connection(std::size_t i, QWidget* window) {
  if (saving || loading) return;
  show_migrations = false;
  // `i` indexes both lists: the profile comes from one and the id from the other, so it must be in
  // range for both.
  if (i >= profiles.size() || i >= state.connections.size()) return;
  profiles::Profile profile = profiles[i];
  const std::uint64_t id = state.connections[i].id;
  selection = id;
  if (window) window->setWindowTitle(QString::fromStdString(connection_title(profile)));
  focus_workspace();
  // A clock before 1970 counts as 0; cast directly, a negative time would become a huge unsigned
  // one.
  state.connections[i].last_used = static_cast<std::uint64_t>(std::max<std::int64_t>(format::now_unix(), 0));
  save_state();

  auto open = std::find_if(browsers.begin(), browsers.end(), [&](const OpenBrowser& b) { return b.id == id; });
  if (open != browsers.end()) {
    // Moves the entry to the back and keeps the others in order: A, B, C with B selected becomes
    // A, C, B. `open` then no longer points at B, hence back() below.
    std::rotate(open, open + 1, browsers.end());
    if (browsers.back().browser) browsers.back().browser->focus();
    trim_browsers();
    notify();
    return;
  }

  connecting = id;
  connect_errors.erase(id);
  // Assigning drops the task that was there, which cancels its connect.
  if (auto& connect = neighbours().connect_and_open) {
    connect_task = connect(ConnectRequest{std::move(profile), id, ui::WeakHandle<Workspace>(shared_from_this()), window});
  } else {
    connect_task = ui::UiTask();
  }
  notify();
}

void Workspace::select_adjacent(bool forward, QWidget* window) {
  const auto rows = state::visible_connections(state, profiles, filter_text, usage);
  if (rows.empty()) return;
  std::size_t target = 0;
  if (selection) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (rows[k] < state.connections.size() && state.connections[rows[k]].id == *selection) {
        // Stops at the ends: with three rows, forward from k = 2 gives min(3, 2) = 2. Backward
        // from k = 0 needs its own case, since k - 1 would wrap around.
        target = forward ? std::min(k + 1, rows.size() - 1) : (k == 0 ? 0 : k - 1);
        break;
      }
    }
  }
  select_connection(rows[target], window);
}

float sidebar_width(const Workspace& w, QWidget* window) {
  if (!w.sidebar_animation) return (w.state.collapsed ? kSidebarCollapsed : kSidebarExpanded) * w.zoom;
  const auto& a = *w.sidebar_animation;
  auto elapsed = ui::clock().now() - a.start;
  if (elapsed.count() < 0) elapsed = {};
  // A finished animation stays set, so the elapsed time can grow large; converting whole seconds
  // and the remainder separately keeps the fraction from being lost early.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - secs;
  const float seconds = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1'000'000'000.0f;
  const float t = std::min(seconds / 0.2f, 1.0f);
  if (elapsed < kSidebarAnimation && window) window->update();
  // Eases in and out, with both halves meeting at 0.5. At 50 ms t is 0.25 and e is 0.0625, so a
  // collapse from 270 to 44 is drawn at about 255.9.
  const float e = t < 0.5f ? 4.0f * t * t * t : 1.0f - std::pow(2.0f - 2.0f * t, 3.0f) / 2.0f;
  return a.from + (a.to - a.from) * e;
}

void Workspace::toggle_sidebar(QWidget* window) {
  if (saving || loading) return;
  // Read before the flip, so a toggle in mid-animation starts from the width now drawn and does
  // not jump. It already includes the zoom.
  const float from = sidebar_width(*this, window);
  state.collapsed = !state.collapsed;
  const float to = (state.collapsed ? kSidebarCollapsed : kSidebarExpanded) * zoom;
  sidebar_animation = SidebarAnimation{ui::clock().now(), from, to};
  save_state();
  notify();
}

void Workspace::save_state() {
  auto reply = persistence::save_state(persist, state);
  save_state_task(std::move(reply), ui::WeakHandle<Workspace>(shared_from_this()));
}

void save_state_task(runtime::Receiver<Result<void>> reply, ui::WeakHandle<Workspace> workspace) {
  auto strong = workspace.upgrade();
  if (!strong) return;
  ui::await_reply(strong.get(), std::move(reply),
                  [workspace](Workspace&, std::optional<Result<void>> outcome) {
                    // A closed channel (the writer is gone) says nothing.
                    if (!outcome || *outcome) return;
                    workspace.update([&](Workspace& w) {
                      w.set_status(std::string(kSaveFailed) + outcome->error().full());
                      w.notify();
                    });
                  })
      .detach();
}

void Workspace::open_connection_path(std::size_t i, std::string path, QWidget* window) {
  select_connection(i, window);
  if (i >= state.connections.size()) return;
  const std::uint64_t id = state.connections[i].id;
  // Searched only after the selection, which reorders and may trim `browsers`.
  auto open = std::find_if(browsers.begin(), browsers.end(), [&](const OpenBrowser& b) { return b.id == id; });
  if (open != browsers.end()) {
    if (open->browser) open->browser->reveal(path);
    return;
  }
  // One path is kept per connection: a second click before the browser opens replaces the first.
  pending_paths[id] = std::move(path);
}

void on_location_click(const ui::WeakHandle<Workspace>& workspace, std::size_t i, std::string path, QWidget* window) {
  workspace.update([&](Workspace& w) { w.open_connection_path(i, std::move(path), window); });
}

void Workspace::drop_browser(std::uint64_t id) {
  std::erase_if(browsers, [id](const OpenBrowser& b) { return b.id == id; });
  browser_subscriptions.erase(id);
}

void Workspace::add_browser(std::uint64_t id, std::shared_ptr<BrowserPane> browser, ui::Subscription held) {
  // Must come before the push, because it removes every entry with this id and would take the new
  // one too.
  drop_browser(id);
  browsers.push_back(OpenBrowser{id, std::move(browser)});
  browser_subscriptions[id] = std::move(held);
  trim_browsers();
}

void Workspace::trim_browsers() {
  while (browsers.size() > kMaxOpenBrowsers) {
    // Dropping a busy browser would lose what its work reports at its end.
    auto idle = std::find_if(browsers.begin(), browsers.end() - 1,
                             [](const OpenBrowser& b) { return !b.browser || !b.browser->busy(); });
    // The search leaves out the last entry, so reaching it means all the older ones are busy.
    // Returning here also keeps the loop from spinning.
    if (idle == browsers.end() - 1) return;
    drop_browser(idle->id);
  }
}

void Workspace::close_settings_window() {
  // The member is cleared before close(), so code that runs during the closing already finds no
  // settings window.
  QPointer<QWidget> window = settings_window;
  settings_window.clear();
  if (window) window->close();
}

}  // namespace orvo::workspace_model
