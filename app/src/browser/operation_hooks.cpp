/*
 * Holds the process's one set of hooks, built on first use.
 */
#include "browser/operation_hooks.h"

namespace orvo::browser {

OperationHooks& operation_hooks() {
  static OperationHooks hooks;
  return hooks;
}

}  // namespace orvo::browser
