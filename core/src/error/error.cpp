/*
 * Chains errors through a shared const source, so copying an error shares its causes instead of
 * cloning them.
 */
#include "error/error.h"

namespace orvo {

CoreError::CoreError(std::string message, ErrorKind kind) : text_(std::move(message)), kind_(kind) {}

CoreError::CoreError(std::string context, CoreError source)
    : text_(std::move(context)), source_(std::make_shared<const CoreError>(std::move(source))) {}

ErrorKind CoreError::kind() const {
  for (const CoreError* e = this; e != nullptr; e = e->source()) {
    // A context wrapper keeps the kind Other, so the walk passes on to its cause.
    if (e->kind_ != ErrorKind::Other) return e->kind_;
  }
  return ErrorKind::Other;
}

std::string CoreError::full() const {
  std::string out = text_;
  for (const CoreError* e = source(); e != nullptr; e = e->source()) {
    out += ": ";
    out += e->text_;
  }
  return out;
}

}  // namespace orvo
