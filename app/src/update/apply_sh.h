#pragma once
// The apply script "apply.sh", built into the program: waits for the old
// program to end, swaps the install folder for the staged files, keeps the
// old folder as ".previous" until the new program runs, rolls back and
// starts the old program again when anything fails.

#include <string_view>

namespace orvo::update {

// UTF-8, LF line ends; read by /bin/sh with the TK_UPDATE_* variables.
extern const std::string_view kApplyScript;

}  // namespace orvo::update
