#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvo::platform {

void return_large_blocks_to_system() {
#if defined(__GLIBC__)
  // A fixed threshold also turns off the sliding one, and with it the
  // sliding trim threshold: left at its 128 KiB, every answer of a few
  // hundred KiB would hand its pages back and fault them in again.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

}  // namespace orvo::platform
