#pragma once
// The closed set of workspace errors with their fixed English texts. A
// VfsError travels as the detail of a CoreError whose text is its display
// text; callers test for it with as_vfs_error.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace orvo::workspace {

struct VfsError {
  // The order is part of the contract: the tool server maps it to its codes.
  enum class Kind {
    OutsideWorkspace,
    Cancelled,
    ReadOnly,
    InvalidPath,
    InvalidArgument,
    Conflict,
    RestoreConflict,
    IndexUnavailable,
    LimitReached,
  };

  Kind kind = Kind::InvalidPath;
  std::optional<std::string> current_etag;  // Conflict
  bool changed = false;                      // Conflict
  std::string suggested;                     // RestoreConflict

  static VfsError of(Kind kind) { return VfsError{kind}; }
  static VfsError conflict(std::optional<std::string> current_etag, bool changed) {
    return VfsError{Kind::Conflict, std::move(current_etag), changed, {}};
  }
  static VfsError restore_conflict(std::string suggested) {
    return VfsError{Kind::RestoreConflict, std::nullopt, false, std::move(suggested)};
  }

  // The fixed text; never includes the fields.
  std::string_view display() const;
  // The variant name, with the fields of the two variants that have them:
  // `Conflict { current_etag: Some("e"), changed: true }`.
  std::string debug() const;
  // The general error carrying this one.
  CoreError error() const;

  bool operator==(const VfsError&) const = default;
};

// The VfsError carried by `error` or one of its causes, or null.
const VfsError* as_vfs_error(const CoreError& error);

inline std::unexpected<CoreError> fail(VfsError::Kind kind) { return std::unexpected(VfsError::of(kind).error()); }

// An error of the objects layer in the workspace's terms: its conflicts,
// cancellations, caps, trash refusals and occupied restores become the
// matching VfsError; anything else passes unchanged.
CoreError from_objects(CoreError error);

template <class T>
Result<T> from_objects(Result<T> r) {
  if (r) return r;
  return std::unexpected(from_objects(std::move(r.error())));
}

}  // namespace orvo::workspace
