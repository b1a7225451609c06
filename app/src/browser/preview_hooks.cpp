/*
 * Holds the one set of hooks, built empty on first call.
 */
#include "browser/preview_hooks.h"

namespace orvo::browser {

PreviewHooks& preview_hooks() {
  static PreviewHooks hooks;
  return hooks;
}

}  // namespace orvo::browser
