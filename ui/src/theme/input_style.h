#pragma once
// The text input's look in a palette: the program's inputs, and the
// smaller one of filter and search boxes.

#include "text_input/text_input.h"
#include "theme/theme.h"

namespace orvo::theme {

text_input::TextInputStyle input_style(const Theme& theme);
// The input style at 12 px on 16 px lines.
text_input::TextInputStyle filter_style(const Theme& theme);

}  // namespace orvo::theme
