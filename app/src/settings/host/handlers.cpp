/*
 * Carries out what the user does on the workspace pages. Handlers look up the selected form,
 * change it and notify the view; where the form's texts change from outside the inputs, they also
 * call fill_workspace_form. Saving and deleting a stored workspace leave as host requests.
 * Deletion has two steps: confirm_delete_workspace notes which form is meant and opens a prompt,
 * and delete_answer_task searches for that form again when the answer comes, because the list may
 * have changed in between.
 */
#include "settings/host/handlers.h"

#include <algorithm>

#include <fmt/format.h>

#include "framework/task.h"
#include "settings/host/form_check.h"
#include "settings/host/limits.h"
#include "settings/host/mounts.h"
#include "settings/view.h"
#include "text/text.h"

namespace orvo::settings {
namespace host {
namespace {

// Null when nothing is selected. The pointer goes into v.forms, so adding or erasing forms makes
// it invalid.
WorkspaceForm* selected_form(SettingsView& v) { return v.selected < v.forms.size() ? &v.forms[v.selected] : nullptr; }

MountForm* find_mount(WorkspaceForm& form, std::uint64_t id) {
  for (auto& m : form.mounts) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

}  // namespace

std::string new_workspace_name(const std::vector<WorkspaceForm>& forms) {
  // Starts one past the number of forms and counts up until a name is free. With two forms it
  // tries "工作区 3" first, then "工作区 4" if that is taken. The name without a number comes up only
  // when there are no forms.
  for (std::size_t n = forms.size() + 1;; ++n) {
    std::string candidate = n == 1 ? std::string("工作区") : fmt::format("工作区 {}", n);
    if (std::none_of(forms.begin(), forms.end(), [&](const WorkspaceForm& f) { return f.name == candidate; })) {
      return candidate;
    }
  }
}

void on_form_input_event(SettingsView& v, const std::string& id, const text_input::TextInputEvent& event) {
  if (event != text_input::TextInputEvent::Changed) return;
  WorkspaceForm* form = selected_form(v);
  auto input = input_by_id(v, id);
  if (!form || !input) return;
  std::string text = input->text();
  if (id == "workspace-name") {
    form->name = std::move(text);
  } else if (LimitField* field = limit_input(*form, id)) {
    // The id is tried as the name, then as a limit, then as a mount field; an id that fits none
    // changes nothing and leaves the error standing.
    field->text = std::move(text);
  } else if (auto mid = parse_mount_input_id(id)) {
    MountForm* m = find_mount(*form, mid->mount);
    // The mount may be gone by the time its input reports a change.
    if (!m) return;
    if (mid->field == "name") {
      m->name = std::move(text);
    } else if (mid->field == "bucket") {
      m->bucket = std::move(text);
    } else if (mid->field == "prefix") {
      m->prefix = std::move(text);
    } else {
      return;
    }
  } else {
    return;
  }
  // The message described the form before this edit.
  v.form_error.reset();
}

void select_workspace(SettingsView& v, std::size_t index) {
  // The index is not checked here; users of `selected` test it against the size of the list.
  v.selected = index;
  // The picker, the conflict and the error belonged to the form selected before.
  v.open_picker.reset();
  v.restore_conflict.reset();
  v.form_error.reset();
  fill_workspace_form(v);
  v.notify();
}

void on_add_workspace(SettingsView& v) {
  WorkspaceForm form;
  form.name = new_workspace_name(v.forms);
  // Mount ids are raised before use and form serials after: with both counters at 4, the mount
  // gets 5 and the form gets 4.
  form.mounts.push_back(MountForm{"", "", "", "", ++v.next_mount_id, 0});
  form.limits = limits_to_fields(default_limits());
  form.serial = v.next_form_serial++;
  v.forms.push_back(std::move(form));
  v.selected = v.forms.size() - 1;
  // Both calls take only the view, so the new form must be in the list and selected before them.
  sync_mount_inputs(v);
  fill_workspace_form(v);
  v.pages_dirty = true;
  v.notify();
}

void on_add_mount(SettingsView& v) {
  WorkspaceForm* form = selected_form(v);
  if (!form) return;
  MountForm m{"", "", "", "", ++v.next_mount_id, 0};
  // A new mount starts on the first connection and its bucket; without connections both stay
  // empty.
  if (!v.profiles.empty()) {
    m.connection = v.profiles.front().name;
    m.bucket = v.profiles.front().bucket;
  }
  form->mounts.push_back(std::move(m));
  sync_mount_inputs(v);
  fill_workspace_form(v);
  v.notify();
}

void on_save_workspace(SettingsView& v) {
  WorkspaceForm* form = selected_form(v);
  if (!form) return;
  const auto problems = check_workspace_form(*form, v.profiles, other_form_names(v.forms, v.selected));
  if (!problems.empty()) {
    // Only the first problem is shown, so the order in check_workspace_form decides which one the
    // user sees.
    v.form_error = problems.front();
    v.notify();
    return;
  }
  auto ws = workspace_to_save(*form);
  // The check has already parsed the same limits; this branch keeps a failed result from being
  // dereferenced.
  if (!ws) {
    v.form_error = std::move(ws.error());
    v.notify();
    return;
  }
  std::optional<std::string> previous;
  // Set only for a rename: a form stored as "a" and now called "b" sends "a" along. A form never
  // stored, or one with its name unchanged, sends none.
  if (form->saved_name && *form->saved_name != ws->name) previous = form->saved_name;
  v.form_error.reset();
  emit_host_request(v, SaveWorkspace{std::move(*ws), std::move(previous)});
  v.notify();
}

void on_remove_mount(SettingsView& v, std::uint64_t mount) {
  if (WorkspaceForm* form = selected_form(v)) {
    std::erase_if(form->mounts, [&](const MountForm& m) { return m.id == mount; });
  }
  v.open_picker.reset();
  v.notify();
}

void toggle_profile_picker(SettingsView& v, std::uint64_t mount) {
  // An empty open_picker equals no id, so the first click opens. Opening one mount's picker
  // replaces another's, as there is a single slot.
  if (v.open_picker == mount) {
    v.open_picker.reset();
  } else {
    v.open_picker = mount;
  }
  v.notify();
}

void on_mount_connection_choice(SettingsView& v, std::uint64_t mount, const std::string& name,
                                const std::string& bucket) {
  if (WorkspaceForm* form = selected_form(v)) {
    if (MountForm* m = find_mount(*form, mount)) {
      m->connection = name;
      // A bucket already typed survives a change of connection; only a blank one takes the
      // connection's.
      if (text::is_blank(m->bucket)) m->bucket = bucket;
    }
  }
  v.open_picker.reset();
  fill_workspace_form(v);
  v.notify();
}

void on_mode_clicked(SettingsView& v, std::uint64_t mount) {
  WorkspaceForm* form = selected_form(v);
  if (!form) return;
  if (MountForm* m = find_mount(*form, mount)) m->mode = next_mode(m->mode);
  v.notify();
}

void on_reset_limits(SettingsView& v) {
  WorkspaceForm* form = selected_form(v);
  if (!form) return;
  form->limits = limits_to_fields(default_limits());
  fill_workspace_form(v);
  v.notify();
}

void on_unit_clicked(SettingsView& v, std::string_view input_id) {
  if (WorkspaceForm* form = selected_form(v)) {
    if (LimitField* field = limit_input(*form, input_id)) *field = switch_unit(*field);
  }
  // Switching the unit can rewrite the number, so the input has to be filled again.
  fill_workspace_form(v);
  v.notify();
}

}  // namespace host

void confirm_delete_workspace(SettingsView& v) {
  if (v.selected >= v.forms.size() || v.delete_prompt_open) return;
  const WorkspaceForm& form = v.forms[v.selected];
  // Copies the name and serial instead of keeping an index or reference, which could point to
  // another form by the time of the answer.
  DeleteTarget target{form.saved_name, form.serial};
  QPointer<QWidget> window = v.focus_handle ? v.focus_handle->window() : nullptr;
  // "取消" is the default: Return must not delete.
  // Named as the list shows it: which workspace goes must be plain.
  const std::string_view name = text::trim_white_space(form.name);
  const std::string title = fmt::format("删除工作区「{}」？", name.empty() ? std::string_view("未命名") : name);
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, title,
                          "配置会从这台电脑移除。存储桶里的对象不受影响。", {"删除", "取消"}, 1);
  // Set before the wait starts, because the answer's handler clears it; setting it later could
  // undo that.
  v.delete_prompt_open = true;
  delete_answer_task(std::move(reply), std::move(target), ui::WeakHandle<SettingsView>(v.shared_from_this()),
                     window);
}

void delete_answer_task(ui::PromptReply reply, DeleteTarget target, ui::WeakHandle<SettingsView> view,
                        QPointer<QWidget> window) {
  // A null pointer later on could mean "closed" or "never had one"; this flag tells them apart,
  // and only a closed window cancels the deletion.
  const bool had_window = !window.isNull();
  ui::await_reply(std::move(view), std::move(reply),
                  [target = std::move(target), window, had_window](SettingsView& v, std::optional<std::size_t> answer) {
                    // Cleared ahead of the early returns, or a cancelled prompt would block all
                    // later ones.
                    v.delete_prompt_open = false;
                    // Index 0 is "删除"; a prompt that ends without an answer compares unequal and
                    // deletes nothing.
                    if (answer != std::size_t{0} || (had_window && !window)) return;
                    const auto it = std::find_if(v.forms.begin(), v.forms.end(), [&](const WorkspaceForm& f) {
                      // A form never stored must still be so to match: if it was saved while the
                      // prompt was open, it is kept.
                      return target.saved_name ? f.saved_name == target.saved_name
                                               : !f.saved_name && f.serial == target.serial;
                    });
                    if (it == v.forms.end()) return;
                    v.forms.erase(it);
                    // Keeps the index within the list: with three forms and the last selected, 2
                    // becomes min(2, 1) = 1.
                    v.selected = v.forms.empty() ? 0 : std::min(v.selected, v.forms.size() - 1);
                    v.open_picker.reset();
                    if (target.saved_name) {
                      emit_host_request(v, DeleteWorkspace{*target.saved_name});
                    } else {
                      fill_workspace_form(v);
                    }
                    v.notify();
                  })
      .detach();
}

}  // namespace orvo::settings
