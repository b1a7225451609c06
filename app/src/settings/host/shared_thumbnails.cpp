/*
 * Flips the shared-thumbnails flag of one saved connection and settles it once the writer has
 * answered. The new value goes at once into the workspace's list, the connection's open browsers
 * and the settings view, and a copy of the whole list goes to the writer. A Flip records the value
 * set and the one replaced, so a failed save can undo just this change. The workspace and the view
 * have separate lists, so each is searched for the connection anew, both on the request and on the
 * answer.
 */
#include "settings/host/shared_thumbnails.h"

#include <string>
#include <utility>

#include "browser/connect.h"
#include "thumbnails/thumbnails.h"
#include "persistence/writer.h"
#include "settings/view.h"
#include "settings/window.h"
#include "workspace_model/workspace.h"

namespace orvo::settings::host {
namespace {

bool matches(const profiles::Profile& p, std::string_view name, std::string_view identity) {
  return p.name == name && profiles::storage_identity(p) == identity;
}

// Searches again on each call instead of keeping a position, because rows can move while the
// writer is working.
std::optional<std::size_t> find(const profiles::ProfileList& list, const Flip& flip) {
  return find_connection(list, flip.row, flip.name, flip.identity);
}

// The view of the recorded settings window; null while none is open.
SettingsView* settings_view(const workspace_model::WindowHandles& windows) {
  auto* win = qobject_cast<window::SettingsWindow*>(windows.settings_window.data());
  return win ? win->view().get() : nullptr;
}

// The open browser of the connection at `at` takes `shared`; one that has
// it already is left alone (set_shared_thumbnails compares).
void set_browser(const state::State& state, const std::vector<workspace_model::OpenBrowser>& browsers, std::size_t at,
                 bool shared) {
  // The position comes from the profile list but indexes the state's connections, so both must be
  // in the same order; a position past the end changes nothing.
  if (at >= state.connections.size()) return;
  const std::uint64_t id = state.connections[at].id;
  // The loop does not stop at the first hit: each open browser with this connection's id takes the
  // flag.
  for (const auto& open : browsers) {
    if (open.id != id) continue;
    auto* pane = dynamic_cast<browser::ModelPane*>(open.browser.get());
    if (!pane) continue;
    ui::update(*pane->browser(), [&](browser::Browser& b) { thumbnails::set_shared_thumbnails(b, shared); });
  }
}

void show(SettingsView& v, std::string text, std::uint8_t kind) {
  show_status(v, std::move(text), kind);
  v.notify();
}

// Runs on the UI thread with the writer's answer. Success changes no list, since the flag was set
// when the request came in; a failure undoes the flag in the workspace, its browsers and the
// view's list.
void apply_outcome(workspace_model::Workspace& w, const Flip& flip, Result<void> outcome) {
  SettingsView* view = settings_view(w.windows);
  if (outcome) {
    // The browser follows the list as it is now: a later flip of the same
    // row may have changed it again, and its own answer is still to come.
    if (auto at = find(w.profiles, flip)) set_browser(w.state, w.browsers, *at, w.profiles[*at].shared_thumbnails);
    if (view) ui::update(*view, [](SettingsView& v) { show(v, std::string(kThumbnailsSaved), 0); });
    return;
  }
  // profiles.json holds the new flag: memory keeps it, or the next save of
  // the list would write the old value back.
  const bool written = outcome.error().find_detail<persistence::ProfilesWritten>() != nullptr;
  if (!written) {
    // The flag goes back only if it still holds what this flip set. Say a row is switched on and
    // then off, and the first save fails: the flag is now false, not the true of that flip, so the
    // later choice stays.
    if (auto at = find(w.profiles, flip); at && w.profiles[*at].shared_thumbnails == flip.enabled) {
      w.profiles[*at].shared_thumbnails = flip.previous;
      set_browser(w.state, w.browsers, *at, flip.previous);
    }
  }
  if (!view) return;
  ui::update(*view, [&](SettingsView& v) {
    if (!written) {
      if (auto at = find(v.profiles, flip); at && v.profiles[*at].shared_thumbnails == flip.enabled) {
        v.profiles[*at].shared_thumbnails = flip.previous;
      }
    }
    show(v, std::string(kSaveFailed) + outcome.error().full(), 2);
  });
}

}  // namespace

std::optional<std::size_t> find_connection(const profiles::ProfileList& list, std::size_t row, std::string_view name,
                                           std::string_view identity) {
  // The requested row wins even when another entry has the same name and identity. With twins at 1
  // and 3, row 3 gives 3, while row 5 of a four-entry list falls through to the search, meets both
  // and gives none.
  if (row < list.size() && matches(list[row], name, identity)) return row;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!matches(list[i], name, identity)) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

void set_shared_thumbnails(workspace_model::Workspace& w, const SetSharedThumbnails& request) {
  SettingsView* view = settings_view(w.windows);
  const auto at = find_connection(w.profiles, request.index, request.name, request.identity);
  if (!at) {
    if (view) {
      ui::update(*view, [](SettingsView& v) { show(v, std::string(kSaveFailed) + std::string(kListChanged), 2); });
    }
    return;
  }
  // The old value has to be read before the next statement overwrites it; the rollback has no
  // other source for it.
  Flip flip{request.index, request.name, request.identity, request.enabled, w.profiles[*at].shared_thumbnails};
  w.profiles[*at].shared_thumbnails = request.enabled;
  set_browser(w.state, w.browsers, *at, request.enabled);
  // Copied after the flag is set, so the writer gets the new value and later edits of the list do
  // not reach this save.
  profiles::ProfileList stored = w.profiles;
  if (view) {
    ui::update(*view, [&](SettingsView& v) {
      if (auto row = find(v.profiles, flip)) v.profiles[*row].shared_thumbnails = request.enabled;
      v.notify();
    });
  }
  auto reply = persistence::save_state(w.persist, w.state, std::move(stored));
  shared_thumbnails_task(std::move(reply), std::move(flip), ui::WeakHandle<workspace_model::Workspace>(w.shared_from_this()));
}

void shared_thumbnails_task(runtime::Receiver<Result<void>> reply, Flip flip,
                            ui::WeakHandle<workspace_model::Workspace> host) {
  ui::await_reply(std::move(host), std::move(reply),
                  [flip = std::move(flip)](workspace_model::Workspace& w, std::optional<Result<void>> outcome) {
                    // No outcome means the reply channel closed without an answer. It becomes an
                    // ordinary error, so it takes the same path as a failed save.
                    Result<void> r = outcome ? std::move(*outcome) : Result<void>(fail(std::string(kChannelClosed)));
                    apply_outcome(w, flip, std::move(r));
                  })
      .detach();
}

}  // namespace orvo::settings::host
