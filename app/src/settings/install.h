#pragma once
// Puts the settings window behind the workspace's open-settings call (the
// menu's 设置…, Ctrl+, and the sidebar's settings button). UI thread, once
// at start-up. Also fills the agent and general pages, the form input
// handler and the handler of the view's requests.

namespace orvo::settings {

void install();

}  // namespace orvo::settings
