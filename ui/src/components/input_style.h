#pragma once
// The text input's look in a palette: the program's inputs, and the
// smaller one of filter and search boxes. Here, above both the palette and
// the text input, so neither needs the other.

#include "text_input/text_input.h"
#include "theme/theme.h"

namespace orvo::components {

text_input::TextInputStyle input_style(const theme::Theme& theme);
// The input style at 12 px on 16 px lines.
text_input::TextInputStyle filter_style(const theme::Theme& theme);

}  // namespace orvo::components
