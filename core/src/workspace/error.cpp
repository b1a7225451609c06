/*
 * Gives each workspace error its fixed text, its debug form and a general CoreError, and
 * translates errors of the objects layer into workspace ones. error() takes the text from
 * display() and attaches the whole VfsError as the detail, which as_vfs_error finds again later.
 * from_objects probes for the detail types of the objects layer one after another and builds its
 * results through error(), except for a conflict that has a cause, which is built around that
 * cause.
 */
#include "workspace/error.h"

#include <fmt/format.h>

#include "objects/error.h"

namespace orvo::workspace {

std::string_view VfsError::display() const {
  switch (kind) {
    case Kind::OutsideWorkspace: return "outside workspace";
    case Kind::Cancelled: return "job cancelled; partial work remains";
    case Kind::ReadOnly: return "mount permissions refuse this operation";
    case Kind::InvalidPath: return "invalid workspace path";
    case Kind::InvalidArgument: return "invalid argument";
    case Kind::Conflict: return "precondition conflict";
    case Kind::RestoreConflict: return "original path is occupied";
    case Kind::IndexUnavailable: return "index unavailable; open Orvo to index this mount";
    case Kind::LimitReached: return "live enumeration exceeds 100000 entries; use glob or a narrower path";
  }
  // The switch covers every Kind, so this is reached only if `kind` holds a value outside the
  // enum.
  return "invalid workspace path";
}

std::string VfsError::debug() const {
  switch (kind) {
    case Kind::OutsideWorkspace: return "OutsideWorkspace";
    case Kind::Cancelled: return "Cancelled";
    case Kind::ReadOnly: return "ReadOnly";
    case Kind::InvalidPath: return "InvalidPath";
    case Kind::InvalidArgument: return "InvalidArgument";
    case Kind::Conflict:
      // Doubled braces print as single ones, and {:?} quotes and escapes the etag; without an etag
      // the field reads None.
      return fmt::format("Conflict {{ current_etag: {}, changed: {} }}",
                         current_etag ? fmt::format("Some({:?})", *current_etag) : std::string("None"), changed);
    case Kind::RestoreConflict: return fmt::format("RestoreConflict {{ suggested: {:?} }}", suggested);
    case Kind::IndexUnavailable: return "IndexUnavailable";
    case Kind::LimitReached: return "LimitReached";
  }
  return "InvalidPath";
}

CoreError VfsError::error() const {
  // OutsideWorkspace, IndexUnavailable and LimitReached have no case below and stay Other, so
  // callers can tell these three apart only by the detail.
  ErrorKind k = ErrorKind::Other;
  switch (kind) {
    case Kind::Cancelled: k = ErrorKind::Cancelled; break;
    case Kind::ReadOnly: k = ErrorKind::AccessDenied; break;
    case Kind::InvalidPath:
    case Kind::InvalidArgument: k = ErrorKind::InvalidInput; break;
    case Kind::Conflict: k = ErrorKind::PreconditionFailed; break;
    case Kind::RestoreConflict: k = ErrorKind::AlreadyExists; break;
    default: break;
  }
  // The text leaves the fields out, so the etag and the suggested path travel only in the detail.
  return CoreError(std::string(display()), k).with_detail(*this);
}

const VfsError* as_vfs_error(const CoreError& error) { return error.find_detail<VfsError>(); }

CoreError from_objects(CoreError error) {
  if (const auto* c = error.find_detail<objects::Conflict>()) {
    const VfsError v = VfsError::conflict(c->current_etag, c->changed);
    // A copy whose source changed keeps the storage's refusal as its cause.
    if (error.source() != nullptr) return CoreError(std::string(v.display()), *error.source()).with_detail(v);
    return v.error();
  }
  if (error.find_detail<objects::Cancelled>()) return VfsError::of(VfsError::Kind::Cancelled).error();
  if (error.find_detail<objects::TooMany>()) return VfsError::of(VfsError::Kind::LimitReached).error();
  if (error.find_detail<objects::NotInTrash>()) return VfsError::of(VfsError::Kind::InvalidPath).error();
  if (const auto* o = error.find_detail<objects::Occupied>()) return VfsError::restore_conflict(o->suggested).error();
  return error;
}

}  // namespace orvo::workspace
