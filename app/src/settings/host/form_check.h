#pragma once
// The workspace form's check and the workspace it saves as, without a
// display.

#include <string>
#include <vector>

#include "profiles/profile.h"
#include "settings/host/limits.h"
#include "settings/records.h"

namespace orvo::settings::host {

// Every problem of `form`, in the order the page lists them; empty when it
// can be saved. `other_names` are the other forms' names, trimmed.
std::vector<std::string> check_workspace_form(const WorkspaceForm& form, const profiles::ProfileList& connections,
                                              const std::vector<std::string>& other_names);

// The trimmed names of every form but the one at `selected`.
std::vector<std::string> other_form_names(const std::vector<WorkspaceForm>& forms, std::size_t selected);

// The workspace a checked form saves as; fails only on its limits.
Checked<agent_config::Workspace> workspace_to_save(const WorkspaceForm& form);

// A trimmed mount name in NFC, the form the tool server requires; text that
// is not UTF-8 stays as it is and fails the path check.
std::string mount_name_key(std::string_view name);

}  // namespace orvo::settings::host
