#pragma once
// The window's pieces put in their slots: the sidebar, the connection
// dialog, the browser, the dashboard, the migration page and wizard, the
// update prompt and the settings window each install what the workspace
// calls. A stand-in put in a slot first (a test's) stays.

namespace orvo::shell {

void install();

}  // namespace orvo::shell
