#pragma once
// Files of the source and build trees the tests run from. Their places are
// compiled into one small library of its own, so every other test object is
// the same in the release and the sanitizer tree and in every clone, and is
// compiled once for all of them.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvo::test {

// The top of the build tree.
const std::filesystem::path& binary_dir();
// A file of the build tree, by its path below the top ("agent/orvo-agent").
std::string build_file(std::string_view relative);
// A file of the source tree, by its path below the top ("bench/x.mjs").
std::string source_file(std::string_view relative);

}  // namespace orvo::test
