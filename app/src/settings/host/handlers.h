#pragma once
// What the agent pages' controls and the form inputs do to the view. Each
// runs inside an update of the view and redraws it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>

#include "framework/entity.h"
#include "framework/prompt.h"
#include "settings/records.h"
#include "text_input/text_input.h"

class QWidget;

namespace orvo::settings {

class SettingsView;

namespace host {

// The name "添加" gives a new workspace.
std::string new_workspace_name(const std::vector<WorkspaceForm>& forms);

void on_form_input_event(SettingsView& view, const std::string& id, const text_input::TextInputEvent& event);
void select_workspace(SettingsView& view, std::size_t index);
void on_add_workspace(SettingsView& view);
void on_add_mount(SettingsView& view);
void on_save_workspace(SettingsView& view);
void on_remove_mount(SettingsView& view, std::uint64_t mount);
void toggle_profile_picker(SettingsView& view, std::uint64_t mount);
void on_mount_connection_choice(SettingsView& view, std::uint64_t mount, const std::string& name,
                                const std::string& bucket);
void on_mode_clicked(SettingsView& view, std::uint64_t mount);
void on_reset_limits(SettingsView& view);
void on_unit_clicked(SettingsView& view, std::string_view input_id);

}  // namespace host

// Which form a delete prompt was opened for: its stored name, or for one
// never stored its serial.
struct DeleteTarget {
  std::optional<std::string> saved_name;
  std::uint64_t serial = 0;
};

// "删除": asks over the view's window whether to delete the selected form;
// ignored while an earlier prompt of the view is open.
void confirm_delete_workspace(SettingsView& view);
// Waits for the answer; on "删除" removes the form that still is `target`
// (nothing when none is) and asks agent.json to drop a stored one.
void delete_answer_task(ui::PromptReply reply, DeleteTarget target, ui::WeakHandle<SettingsView> view,
                        QPointer<QWidget> window);

}  // namespace orvo::settings
