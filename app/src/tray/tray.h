#pragma once
// The notification-area icon: this build has none. The step only leaves a
// diagnostic record.

#include <string_view>

namespace orvo::tray {

inline constexpr std::string_view kTarget = "orvo_next::platform::tray";
inline constexpr std::string_view kText = "tray: this build has no menu-bar icon";

void install();

}  // namespace orvo::tray
