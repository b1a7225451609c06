#pragma once
// What the browser and the settings use of the thumbnails: the tiles'
// record and the shared cache switch. Asking for the tiles of rows and a
// row's tile are the browser's (browser/thumbnails.h); the decoder, the
// jobs and the cache files are the module's own.

#include "thumbnails/state.h"

namespace orvo::thumbnails {

// Whether the shared cache serves the tiles; true when that changed, which
// lets a new warning be shown.
inline bool set_shared(ThumbnailState& state, bool shared) {
  if (state.shared == shared) return false;
  state.shared = shared;
  state.shared_warning_shown = false;
  return true;
}

// The connection's sharing setting changed for `holder`, an entity that
// keeps its tiles' record as `thumbnails` (the browser): it redraws when
// that changed.
template <class Holder>
void set_shared_thumbnails(Holder& holder, bool shared) {
  if (set_shared(holder.thumbnails, shared)) holder.notify();
}

}  // namespace orvo::thumbnails
