#include "listing/foreground.h"

namespace orvo::listing {

runtime::Watched<std::uint64_t>& foreground_listings() {
  // Leaked on purpose: listing tasks may still end while the process exits.
  static auto* count = new runtime::Watched<std::uint64_t>(0);
  return *count;
}

void begin_foreground_listing() {
  foreground_listings().modify([](std::uint64_t& n) { ++n; });
}

void end_foreground_listing() {
  foreground_listings().modify([](std::uint64_t& n) {
    if (n > 0) --n;
  });
}

}  // namespace orvo::listing
