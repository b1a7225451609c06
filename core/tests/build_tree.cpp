/*
 * Turns names relative to the build or source tree into full path strings, using two directories
 * fixed at compile time.
 */
#include "support/build_tree.h"

namespace orvo::test {

const std::filesystem::path& binary_dir() {
  static const std::filesystem::path dir{ORVO_BINARY_DIR};
  return dir;
}

std::string build_file(std::string_view relative) { return (binary_dir() / relative).string(); }

std::string source_file(std::string_view relative) {
  return (std::filesystem::path(ORVO_SOURCE_DIR) / relative).string();
}

}  // namespace orvo::test
