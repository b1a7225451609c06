#pragma once
// The workspace's calls into other modules under the shell's names, for the
// browser, which still reaches them through the shell.

#include "workspace_model/neighbours.h"

namespace orvo::shell {

using workspace_model::BrowserPane;
using workspace_model::ConnectRequest;
using workspace_model::neighbours;
using workspace_model::view_pieces;

}  // namespace orvo::shell
