/*
 * Builds changed copies of the connection list, hands them to the settings writer and applies its
 * answer to the workspace. A ListChange keeps profiles and record ids index for index;
 * save_profiles turns it into a SaveRequest and sets w.saving, and apply_save later clears that
 * flag and adopts the request, on success or when profiles.json at least was written. Until then
 * the workspace keeps its old list. A connection test takes a separate path: test_task runs the
 * job on the core runtime and puts the outcome into the open form.
 */
#include "connection/save.h"

#include <algorithm>

#include "connection/form.h"
#include "failure/text.h"
#include "jobs/connection.h"
#include "objects/failure.h"
#include "paths/paths.h"
#include "persistence/writer.h"
#include "platform/files.h"
#include "state/state.h"
#include "runtime/run_on_core.h"
#include "workspace_model/workspace.h"

namespace orvo::connection {

namespace {

inline constexpr const char* kWriterGone = "the settings writer has stopped";

std::optional<std::size_t> position_of(SavedList list, std::uint64_t id) {
  // Stops at the shorter of the two lists, so a returned index is valid in both; the callers erase
  // or copy at it without another check.
  for (std::size_t i = 0; i < list.state.connections.size() && i < list.profiles.size(); ++i) {
    if (list.state.connections[i].id == id) return i;
  }
  return std::nullopt;
}

// The workspace takes the stored list; browsers and a selection of
// connections that left it go with them.
void adopt(workspace_model::Workspace& w, const SaveRequest& request) {
  // An edited connection is still in the new list, so the sweep below would keep its browser. It
  // has to be dropped by id here.
  if (request.edited_id) w.drop_browser(*request.edited_id);
  w.profiles = request.profiles;
  w.state = request.state;
  auto kept = [&](std::uint64_t id) {
    return std::any_of(w.state.connections.begin(), w.state.connections.end(),
                       [id](const state::Connection& c) { return c.id == id; });
  };
  // Ids are gathered first so that w.browsers is not being iterated while drop_browser runs. kept
  // reads w.state, which is why the sweep follows the assignment above.
  std::vector<std::uint64_t> gone;
  for (const auto& b : w.browsers) {
    if (!kept(b.id)) gone.push_back(b.id);
  }
  for (auto id : gone) w.drop_browser(id);
  if (w.selection && !kept(*w.selection)) w.selection.reset();
}

bool has_context(const CoreError& error, std::string_view text) {
  // Walks from the outermost error through its sources; a text must match in full, not as a part.
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->text() == text) return true;
  }
  return false;
}

}  // namespace

std::string save_failure_text(const CoreError& error) {
  std::string what;
  // The order of the tests decides the wording. ProfilesWritten comes first: profiles.json is
  // stored by then, so the state file is the one to name. The errno test precedes the "writing
  // profiles" one, so the key service is named only when that step failed without an OS errno.
  if (error.find_detail<persistence::ProfilesWritten>()) {
    what = "无法写入" + failure::quoted(paths::config_file(state::kFileName).string());
  } else if (has_context(error, "creating the config directory")) {
    what = "无法创建配置文件夹" + failure::quoted(paths::config_dir().string());
  } else if (error.find_detail<platform::OsErrno>()) {
    what = "无法写入" + failure::quoted(paths::config_file("profiles.json").string());
  } else if (has_context(error, "writing profiles")) {
    what = "无法把密钥存入系统的密钥服务";
  } else {
    what = "无法写入设置";
  }
  return std::string(kSaveFailed) + what + "，" + failure::reason(error);
}

ListChange current_list(SavedList list) {
  ListChange change;
  change.profiles = list.profiles;
  for (std::size_t i = 0; i < list.profiles.size(); ++i) {
    // Pads with nullopt where a profile has no record, so ids ends up exactly as long as profiles.
    // The functions below rely on that when they change both at one index.
    change.ids.push_back(i < list.state.connections.size() ? std::optional(list.state.connections[i].id)
                                                           : std::nullopt);
  }
  return change;
}

std::optional<ListChange> without_connection(SavedList list, std::uint64_t id) {
  const auto at = position_of(list, id);
  if (!at) return std::nullopt;
  ListChange change = current_list(list);
  change.profiles.erase(change.profiles.begin() + static_cast<std::ptrdiff_t>(*at));
  change.ids.erase(change.ids.begin() + static_cast<std::ptrdiff_t>(*at));
  return change;
}

std::optional<ListChange> with_copy(SavedList list, std::uint64_t id) {
  const auto at = position_of(list, id);
  if (!at) return std::nullopt;
  ListChange change = current_list(list);
  profiles::Profile copy = list.profiles[*at];
  copy.name = profiles::display_name(copy) + " 副本";
  change.profiles.push_back(std::move(copy));
  // Without an id the copy brings no record into save_profiles, so the original's record is not
  // used twice.
  change.ids.push_back(std::nullopt);
  return change;
}

std::optional<ListChange> moved(SavedList list, std::size_t from, std::size_t to) {
  ListChange change = current_list(list);
  // Both positions refer to existing entries, so `to` can be at most size - 1; an empty list
  // refuses every move.
  if (from >= change.profiles.size() || to >= change.profiles.size()) return std::nullopt;
  auto move = [&](auto& list) {
    auto item = std::move(list[from]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    // `to` is the index in the finished list, since the item is already out. Moving 0 to 2 in A B
    // C D gives B C D, then B C A D. With `to` at the last index the insert lands at end().
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(item));
  };
  move(change.profiles);
  move(change.ids);
  return change;
}

void save_profiles(workspace_model::Workspace& w, ListChange change, bool connect, std::optional<std::size_t> dialog_position,
                   QWidget* window) {
  // One save at a time: the flag stays set until apply_save runs, so a second change cannot start
  // from a list that is about to be replaced.
  if (w.saving || w.loading) return;
  w.saving = true;

  SaveRequest request;
  // Copies the whole state so that settings other than the connections are written back unchanged;
  // only the records are rebuilt, in the order of the new profiles.
  request.state = w.state;
  request.state.connections.clear();
  const ConnectionForm* form = w.dialog.get();
  const bool edit = dialog_position && form && form->editing;
  for (std::size_t i = 0; i < change.profiles.size(); ++i) {
    const auto id = i < change.ids.size() ? change.ids[i] : std::nullopt;
    // A new profile or copy is skipped here, as is an id whose record has gone. sync_connections
    // then gets the full profile list, and must do so before the profiles are moved out below.
    if (!id) continue;
    const auto it = std::find_if(w.state.connections.begin(), w.state.connections.end(),
                                 [&](const state::Connection& c) { return c.id == *id; });
    if (it == w.state.connections.end()) continue;
    state::Connection record = *it;
    // The edited connection keeps its id and last use under its new identity.
    if (edit && i == *dialog_position) record.ns = profiles::storage_identity(change.profiles[i]);
    request.state.connections.push_back(std::move(record));
  }
  request.state.sync_connections(change.profiles);
  if (edit) request.edited_id = form->connection_id;
  request.dialog_position = dialog_position;
  if (connect) request.connect_at = dialog_position;
  request.profiles = std::move(change.profiles);

  // Has to come before the request is moved into the callback, since it reads the state and
  // profiles from it.
  auto reply = persistence::save_state(w.persist, request.state, request.profiles);
  QPointer<QWidget> win(window);
  ui::await_reply(&w, std::move(reply),
                  [request = std::move(request), win](workspace_model::Workspace& ws,
                                                      std::optional<Result<void>> outcome) mutable {
                    ui::update(ws, [&](workspace_model::Workspace& target) {
                      apply_save(target, std::move(request), std::move(outcome), win);
                    });
                  })
      .detach();
  w.notify();
}

void apply_save(workspace_model::Workspace& w, SaveRequest request, std::optional<Result<void>> outcome, QWidget* window) {
  w.saving = false;
  ConnectionForm* form = w.dialog.get();
  if (!outcome || !*outcome) {
    // An absent outcome and a stored error take the same path from here on.
    const CoreError error = outcome ? outcome->error() : CoreError(kWriterGone);
    // profiles.json holds the new list: memory follows it, so a retry
    // writes both files again and cannot bring back what the file lost.
    if (error.find_detail<persistence::ProfilesWritten>()) {
      adopt(w, request);
      // The profile is already in the file, so the form now edits that record. Without this,
      // submitting a new connection again would add it a second time.
      if (form && request.dialog_position && *request.dialog_position < w.state.connections.size()) {
        form->editing = true;
        form->connection_id = w.state.connections[*request.dialog_position].id;
      }
    }
    const std::string text = save_failure_text(error);
    if (form) form->message = text;
    w.set_status(text);
    w.notify();
    return;
  }
  adopt(w, request);
  if (w.dialog) {
    w.dialog.reset();
    w.focus_workspace();
  }
  w.notify();
  w.set_status(std::string(kSaved));
  // connect_at indexes the new list, so selecting has to wait until adopt has installed it.
  if (request.connect_at) w.select_connection(*request.connect_at, window);
  w.notify();
}

std::string test_failure_text(const profiles::Profile& profile, const CoreError& error) {
  if (objects::transport_cause(error) == objects::TransportCause::TimedOut) {
    // The longest a test can take: one limit per try plus the waits between tries. Two retries
    // would mean three limits and two waits. The cast to seconds drops any fraction.
    const auto seconds = (jobs::kTestTryLimit * (jobs::kTestRetries + 1) + jobs::kTestRetryWait * jobs::kTestRetries);
    const std::string where = profile.endpoint.empty() ? std::string("服务器") : failure::quoted(profiles::endpoint_without_userinfo(profile.endpoint));
    return std::string(kNoteTestFailed) + where + "在 " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(seconds).count()) + " 秒内没有应答";
  }
  return std::string(kNoteTestFailed) + failure::reason(error);
}

ui::UiTask test_task(profiles::Profile profile, ui::WeakHandle<workspace_model::Workspace> workspace) {
  auto strong = workspace.upgrade();
  if (!strong) return {};
  // The job moves from its own copy of the profile; the reply callback keeps another, because the
  // failure text needs the endpoint.
  auto reply = runtime::run_on_core([profile]() mutable {
    return jobs::test_connection(std::move(profile));
  });
  return ui::await_reply(strong.get(), reply.take_receiver(),
                         [workspace, profile](workspace_model::Workspace&, std::optional<Result<void>> outcome) {
                           workspace.update([&](workspace_model::Workspace& w) {
                             // The form is looked up when the answer arrives, not when the test
                             // starts, so closing the dialog meanwhile just discards the result.
                             ConnectionForm* form = w.dialog.get();
                             if (form) {
                               form->testing = false;
                               if (outcome && *outcome) {
                                 form->message = std::string(kNoteTestPassed);
                               } else {
                                 const CoreError error =
                                     outcome ? outcome->error() : CoreError(runtime::kJobCancelled);
                                 form->message = test_failure_text(profile, error);
                               }
                             }
                             w.notify();
                           });
                         });
}

}  // namespace orvo::connection
