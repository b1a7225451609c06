/*
 * Reads the kernel's link to the running executable afresh on each call, turning a failed read
 * into an error.
 */
#include "platform/program_path.h"

#include <system_error>

#include "platform/files.h"

namespace orvo::platform {

Result<std::filesystem::path> program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec.value()));
  return path;
}

}  // namespace orvo::platform
