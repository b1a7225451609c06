/*
 * Keeps one set of hooks, made on first use and shared by reference.
 */
#include "browser/view/hooks.h"

namespace orvo::browser::view {

OperationHooks& operation_hooks() {
  static OperationHooks hooks;
  return hooks;
}

}  // namespace orvo::browser::view
