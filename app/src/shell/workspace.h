#pragma once
// The workspace's model under the shell's names, for the browser, the
// preview and the thumbnails, which still reach it through the shell.

#include "shell/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using workspace_model::filter_style;
using workspace_model::kConnected;
using workspace_model::Workspace;

}  // namespace orvo::shell
