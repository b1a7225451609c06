#pragma once
// The workspace's connect task: a connection's first open builds its
// storage client off the UI thread and opens a browser on it.

#include "framework/task.h"
#include "workspace_model/neighbours.h"

namespace orvo::shell {

// Builds the connection's storage client and lists its root on the core
// runtime, then, on the UI thread while the workspace lives: clears
// `connecting`; on success creates the browser (attach task and first
// load started, a pending path revealed), adds it to the workspace and sets
// "已连接"; on failure stores "连接“<name>”失败：<reason>" for the
// connection, which its page shows.
// Dropping the task drops the result; the job itself runs to its end.
ui::UiTask connect_and_open(workspace_model::ConnectRequest request);

// Makes the workspace open connections through connect_and_open.
void install_connect();

}  // namespace orvo::shell
