#pragma once
// The operation hooks as the view's code names them.

#include "browser/operation_hooks.h"

namespace orvo::browser::view {

using MenuKind = browser::MenuTarget;
using browser::operation_hooks;
using browser::OperationHooks;

}  // namespace orvo::browser::view
