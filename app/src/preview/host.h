#pragma once
// The browser a preview pane belongs to. The pane sits above it: its calls
// take the browser and read its rows, status and models, and the browser
// reaches the pane only through the hooks preview::install() fills
// (browser/preview_hooks.h).

namespace orvo::browser {
class Browser;
}
