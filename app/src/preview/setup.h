#pragma once
// The preview pane's part of a new browser: its code editor (read-only,
// language "text") with the browser's subscription to the editor's events,
// the save-as box, and the pane width read from "preview-width".

#include <filesystem>
#include <string_view>

#include "code_editor/code_editor.h"

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/pane_work.h"

namespace orvo::preview {

inline constexpr std::string_view kWidthFileName = "preview-width";
inline constexpr std::string_view kSaveAsPlaceholder = "另存为";

// Called once by Browser::create, before anything else sees the browser;
// gives the subscription to the editor's events, which the browser keeps
// for its life.
ui::Subscription set_up(const PaneWork& work);

// The stored width: the file's text, trimmed, as a 32-bit float; 360 when
// the file is missing, unreadable or not a number. Not clamped.
float read_preview_width(const std::filesystem::path& file);

// The editor's events: Changed and Enter redraw the browser; Focus and Blur
// set and clear the editor-focused flag without a redraw.
void on_editor_event(Pane pane, const code_editor::EditorEvent& event);

}  // namespace orvo::preview
