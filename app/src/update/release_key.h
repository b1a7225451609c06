#pragma once
// The public half of the release key, compiled in from the build setting.
// A separate unit so that tests can link a key of their own.

#include <string_view>

namespace orvo::update {

std::string_view release_public_key();

}  // namespace orvo::update
