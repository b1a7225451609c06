#pragma once
// The browser whose rows the tiles are for: the loads work on one, so the
// module reads the browser's rows, view mode and status by their names.

namespace orvo::browser {
class Browser;
}

namespace orvo::thumbnail {
using namespace orvo::browser;
}  // namespace orvo::thumbnail
