#pragma once
// The path of the running program file, as the system reports it.

#include <filesystem>

#include "error/error.h"

namespace orvo::platform {

// Read from /proc/self/exe; an error when the link cannot be read.
Result<std::filesystem::path> program_path();

}  // namespace orvo::platform
