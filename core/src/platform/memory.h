#pragma once
// How the process's allocator treats large blocks.

namespace orvo::platform {

// Serves every block of 1 MiB or more straight from the system and gives it
// back when freed; keeps up to 2 MiB free at the top of a heap. Transfers
// pass 8 MiB parts between the runtime's threads; left to glibc's sliding
// threshold, such blocks move into per-thread arenas once the first is freed
// and stay there, so one upload held ~140 MiB for ~50 MiB of live buffers.
// Call before other threads start.
void return_large_blocks_to_system();

}  // namespace orvo::platform
