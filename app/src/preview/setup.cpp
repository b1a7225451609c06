/*
 * Gives a new browser's preview record its editor, save-as box and stored pane width, and routes
 * editor events back to the browser. set_up creates the editor first and subscribes to it last;
 * later events pass through a weak handle to on_editor_event.
 */
#include "preview/setup.h"

#include <charconv>
#include <string>

#include "browser/browser.h"
#include "preview/state.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "text/text.h"
#include "components/input_style.h"

namespace orvo::preview {

float read_preview_width(const std::filesystem::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return kDefaultPaneWidth;
  std::string_view text = orvo::text::trim_white_space(*bytes);
  // from_chars takes "-" but not "+"; a sign must still be followed by a number.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  float value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A stored "inf" or "nan" is read as such; the first draw replaces it.
  if (text.empty() || ec != std::errc() || ptr != end) return kDefaultPaneWidth;
  return value;
}

void on_editor_event(Pane pane, const code_editor::EditorEvent& event) {
  switch (event.kind) {
    case code_editor::EditorEventKind::Changed:
    case code_editor::EditorEventKind::Enter:
      pane.host.redraw();
      break;
    case code_editor::EditorEventKind::Focus:
      pane.preview.editor_focused = true;
      break;
    case code_editor::EditorEventKind::Blur:
      pane.preview.editor_focused = false;
      break;
  }
}

ui::Subscription set_up(const PaneWork& w) {
  PreviewState& p = w.preview;
  p.editor = code_editor::CodeEditor::create(components::filter_style(w.theme));
  p.editor->set_language("text");
  p.editor->set_read_only(true);
  p.save_as_input = text_input::TextInput::create(components::filter_style(w.theme));
  p.save_as_input->placeholder = std::make_shared<const std::string>(kSaveAsPlaceholder);
  p.width_file = paths::config_file(kWidthFileName);
  p.width = read_preview_width(p.width_file);
  // The browser keeps this subscription, so a strong handle in the callback would keep the browser
  // alive through itself.
  return p.editor->subscribe([weak = w.weak](const code_editor::EditorEvent& event) {
    weak.update([&](const PaneWork& x) { on_editor_event(x, event); });
  });
}

}  // namespace orvo::preview
