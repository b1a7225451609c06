#pragma once
// The browser a preview pane belongs to: every call of the module works on
// one and reads its rows, status and models, so the browser's names are
// the module's to use.

namespace orvo::browser {
class Browser;
}

namespace orvo::preview {
using namespace orvo::browser;
}  // namespace orvo::preview
