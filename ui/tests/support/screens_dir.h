#pragma once
// Where the kit's tests save screens for a person to look at: ui-screens/ at
// the top of the build tree. The place is found from the test program's own
// (kit test programs lie one folder below the top), so no test object holds
// the tree's path and one compiled object serves every tree and clone.

#include <filesystem>

namespace orvo::test {

inline std::filesystem::path screens_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui-screens";
}

}  // namespace orvo::test
