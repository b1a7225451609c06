#pragma once
// Storing a new connection list and the connection test. Every change of
// the list ends in save_profiles: the dialog's submit, a reorder, a copy and
// a deletion. The workspace's list changes only once the writer reports
// that profiles.json holds the new one.

#include <cstdint>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "error/error.h"
#include "framework/entity.h"
#include "connection/form.h"
#include "framework/task.h"
#include "profiles/profile.h"
#include "runtime/oneshot.h"
#include "state/state.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::connection {

// A new list, with for each profile the id of the connection record that
// travels with it (none for a new profile or a copy). Records move with
// their profiles, so two profiles of one storage identity keep their own.
struct ListChange {
  profiles::ProfileList profiles;
  std::vector<std::optional<std::uint64_t>> ids;
};

struct SaveRequest {
  profiles::ProfileList profiles;
  state::State state;
  // The connection the dialog's submit edited; its browser goes on success.
  std::optional<std::uint64_t> edited_id;
  // Where the dialog's submit put its profile; none for other callers.
  std::optional<std::size_t> dialog_position;
  std::optional<std::size_t> connect_at;
};

// The current list with each profile carrying its own record.
ListChange current_list(SavedList list);
// The list without connection `id`, with a copy of it at the end named
// "{} 副本", or with the entry at `from` moved to `to`. None when the id or
// position does not exist.
std::optional<ListChange> without_connection(SavedList list, std::uint64_t id);
std::optional<ListChange> with_copy(SavedList list, std::uint64_t id);
std::optional<ListChange> moved(SavedList list, std::size_t from, std::size_t to);

// Stores `change`. `dialog_position` is set only by the dialog's submit:
// the saved profile's position, whose record takes the edited profile's
// new identity. Dropped without a word while saving or loading.
void save_profiles(workspace_model::Workspace& workspace, ListChange change, bool connect,
                   std::optional<std::size_t> dialog_position, QWidget* window);

// "保存失败：" with what could not be done on which file (or the credential
// store) and why, in Chinese, whole.
std::string save_failure_text(const CoreError& error);

// "连接失败：" and why a connection test failed; an endpoint that never
// answered is named with the time it was given.
std::string test_failure_text(const profiles::Profile& profile, const CoreError& error);

// Applies the writer's answer (nullopt: the writer is gone).
void apply_save(workspace_model::Workspace& workspace, SaveRequest request, std::optional<Result<void>> outcome,
                QWidget* window);

// Tests `profile` on the core runtime; the outcome goes into the open form's note.
ui::UiTask test_task(profiles::Profile profile, ui::WeakHandle<workspace_model::Workspace> workspace);

}  // namespace orvo::connection
