#pragma once
// Named threads and the process id. Linux keeps 15 bytes of a thread's name:
// the OS gets the cut form, our diagnostics the full one.

#include <string>
#include <string_view>

namespace orvo::platform {

inline constexpr std::size_t kOsThreadNameMax = 15;

// Names the calling thread.
void set_current_thread_name(std::string_view name);
// The full name given to set_current_thread_name, or "" when none was.
const std::string& current_thread_name();
// The name the OS holds for the calling thread.
std::string os_thread_name();

int process_id();

}  // namespace orvo::platform
