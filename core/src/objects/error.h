#pragma once
// Why a change on a bucket did not happen, for callers that branch on more
// than the error's kind. Each value travels as the detail of the CoreError
// that the change returns; the error's text is the short English text below.

#include <optional>
#include <string>

#include "error/error.h"

namespace orvo::objects {

// A guarded write's condition failed ("precondition conflict"), or the
// source of a streamed copy changed while it was read (changed, no etag).
struct Conflict {
  std::optional<std::string> current_etag;  // as the storage sent it (quoted)
  bool changed = false;  // true: an if-match (or the copied source) failed; false: the object exists
};

// A job's cancel flag stopped it ("job cancelled"); what was done stays.
struct Cancelled {};

// A plan grew past its cap ("too many entries").
struct TooMany {};

// A key that names no item at the top of the handle's trash
// ("not an item of the trash").
struct NotInTrash {};

// Where a restore would put an item is taken ("the original path is
// occupied"); `suggested` is the name a restored copy would get.
struct Occupied {
  std::string suggested;
};

CoreError conflict_error(std::optional<std::string> current_etag, bool changed);
CoreError cancelled_error();
CoreError too_many_error();
CoreError not_in_trash_error();
CoreError occupied_error(std::string suggested);

inline bool is_cancelled(const CoreError& error) { return error.find_detail<Cancelled>() != nullptr; }

// The storage said the key names nothing: its NoSuchKey code, a 404, or a
// NotFound error.
bool names_nothing(const CoreError& error);

}  // namespace orvo::objects
