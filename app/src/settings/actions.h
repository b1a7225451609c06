#pragma once
// The settings window's actions. ZoomSettings and BeginWindowMove are
// registered for the window's listeners; nothing dispatches them yet.

#include "framework/action.h"

namespace orvo::settings {
ORVO_UI_ACTION(CloseSettings, "settings::CloseSettings");
}  // namespace orvo::settings

namespace orvo::settings_window {
ORVO_UI_ACTION(ZoomSettings, "settings_window::ZoomSettings");
ORVO_UI_ACTION(BeginWindowMove, "settings_window::BeginWindowMove");
}  // namespace orvo::settings_window
