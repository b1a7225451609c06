#pragma once
// Qt's image reader keeps one allocation limit for the whole process; the
// preview's loads and the thumbnails' decoders both read under it.

namespace orvo::jobs {

inline constexpr int kImageAllocationLimitMiB = 512;

// Sets the process-wide image allocation limit; safe to call again.
void set_image_allocation_limit();

}  // namespace orvo::jobs
