#pragma once
// How assistive tools (screen readers, automation) see a TextInputView: an
// editable text with its caret and selection, whose edits go through the
// model's own edit path, so undo and the owner's Changed event behave as for
// typed text. A masked input shows nothing of its content. The placeholder
// is the description; a disabled input is read-only.

#include <cstddef>

#include "text_input/text_input.h"

namespace orvo::text_input {

class TextInputView;

// Installs the interface factory (once; every TextInputView calls it).
void install_text_input_accessibility();

// What assistive tools were last told about an input, so that a change
// sends only the events that describe it.
struct AccessibleSnapshot {
  SharedString text;
  ByteRange selection;
  std::size_t head = 0;

  static AccessibleSnapshot of(const TextInput& input) { return {input.content, input.selection, input.head()}; }
};

// Sends the text, caret and selection events for what changed since `last`
// and records the new state there.
void announce_text_input_changes(TextInputView* view, AccessibleSnapshot& last);

}  // namespace orvo::text_input
