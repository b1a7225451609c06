#pragma once
// The browser a preview pane belongs to: every call of the module still
// works on one and reads its rows, status and models (the module's upward
// use, named as browser:: wherever it is made).

namespace orvo::browser {
class Browser;
}
