/*
 * Keeps one process-wide Seams object, built on the first call.
 */
#include "migration/seams.h"

namespace orvo::migration {

Seams& seams() {
  static Seams s;
  return s;
}

}  // namespace orvo::migration
