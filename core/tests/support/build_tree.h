#pragma once
// Files of the build tree the tests run from. The tree's place is compiled
// into one small library of its own, so every other test object is the same
// in the release and the sanitizer tree and is compiled once for both.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::test {

// The top of the build tree.
const std::filesystem::path& binary_dir();
// A file of the build tree, by its path below the top ("agent/orvo-agent").
std::string build_file(std::string_view relative);

}  // namespace orvo::test
