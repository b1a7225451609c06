#pragma once
// The agent pages "工作区" and "限额": widgets over the view that lay
// themselves out again at every change of it, placing the view's kept
// inputs, so typing never loses focus or cursor. "活动" is the activity
// page (settings/activity.h).

#include <string_view>

class QWidget;

namespace orvo::settings {
class SettingsView;
}

namespace orvo::settings::host {

// The page for a section title; null (an empty page) for any other title.
QWidget* render_agent_pages(SettingsView& view, std::string_view title);

// Fills the agent page slot and the form input handler.
void install_agent_pages();

}  // namespace orvo::settings::host
