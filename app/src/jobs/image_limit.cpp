/*
 * Hands the limit to Qt once per process, even when several threads call together.
 */
#include "jobs/image_limit.h"

#include <mutex>

#include <QImageReader>

namespace orvo::jobs {

void set_image_allocation_limit() {
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(kImageAllocationLimitMiB); });
}

}  // namespace orvo::jobs
