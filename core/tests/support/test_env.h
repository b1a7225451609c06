#pragma once
// Every test program runs in its own temporary HOME with the XDG folders
// under it and no AWS_* variables, so the machine's settings never leak in.

#include <filesystem>
#include <string>

#include "support/build_tree.h"

namespace orvo::test {

// The temporary folder of this test process (HOME points here).
const std::filesystem::path& temp_root();
// A fresh, empty folder under temp_root().
std::filesystem::path fresh_dir(const std::string& hint = "dir");
// Sets up the environment; called by the test main before any test.
void init_test_environment();

}  // namespace orvo::test
