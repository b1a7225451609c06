#pragma once
// The preview panel's zoom actions.

#include "framework/action.h"

namespace orvo::preview {
ORVO_UI_ACTION(ZoomIn, "preview::ZoomIn");
ORVO_UI_ACTION(ZoomOut, "preview::ZoomOut");
ORVO_UI_ACTION(ZoomFit, "preview::ZoomFit");
}  // namespace orvo::preview
