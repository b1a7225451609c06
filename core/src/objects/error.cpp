/*
 * Builds this layer's errors, each a short text with a typed detail for callers to look up, and
 * recognises storage errors that mean a key names nothing.
 */
#include "objects/error.h"

#include "storage/s3_error.h"

namespace orvo::objects {

CoreError conflict_error(std::optional<std::string> current_etag, bool changed) {
  return CoreError("precondition conflict", ErrorKind::PreconditionFailed)
      .with_detail(Conflict{std::move(current_etag), changed});
}

CoreError cancelled_error() { return CoreError("job cancelled", ErrorKind::Cancelled).with_detail(Cancelled{}); }

CoreError too_many_error() { return CoreError("too many entries").with_detail(TooMany{}); }

CoreError not_in_trash_error() {
  return CoreError("not an item of the trash", ErrorKind::InvalidInput).with_detail(NotInTrash{});
}

CoreError occupied_error(std::string suggested) {
  return CoreError("the original path is occupied", ErrorKind::AlreadyExists)
      .with_detail(Occupied{std::move(suggested)});
}

// One sign is enough: a 404 without the NoSuchKey code counts, and so does an error of kind
// NotFound that carries neither.
bool names_nothing(const CoreError& error) {
  return storage::s3_code(error) == "NoSuchKey" || storage::http_status(error) == 404L ||
         error.kind() == ErrorKind::NotFound;
}

}  // namespace orvo::objects
