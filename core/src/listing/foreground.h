#pragma once
// The process-wide count of listings a person is waiting for. Background
// index listings wait while it is above zero.

#include <cstdint>

#include "runtime/watched.h"

namespace orvo::listing {

runtime::Watched<std::uint64_t>& foreground_listings();

void begin_foreground_listing();
// Never goes below zero; wakes the watchers even when nothing changed.
void end_foreground_listing();

// Counts one foreground listing for its lifetime, however it ends.
class ForegroundGuard {
 public:
  ForegroundGuard() { begin_foreground_listing(); }
  ~ForegroundGuard() { end_foreground_listing(); }
  ForegroundGuard(const ForegroundGuard&) = delete;
  ForegroundGuard& operator=(const ForegroundGuard&) = delete;
};

}  // namespace orvo::listing
