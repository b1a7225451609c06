/*
 * Computes a scrollbar thumb's position and length from content size, viewport and scroll offset,
 * keeping no state.
 */
#include "scrollbar/thumb_geometry.h"

#include <algorithm>
#include <cmath>

namespace orvo::scrollbar {

// Example: content 1000, viewport 200, offset 400, track 200 and minimum 24 give length 40, 160
// free pixels and position 400 / 800 * 160 = 80.
std::optional<std::pair<double, double>> thumb_geometry(double content, double viewport, double offset, double track,
                                                        double minimum) {
  if (!std::isfinite(content) || !std::isfinite(viewport) || !std::isfinite(offset)) return std::nullopt;
  // Also guarantees that range below is positive, so the division by it is sound.
  if (content <= viewport || viewport <= 0 || content <= 0) return std::nullopt;
  if (!std::isfinite(track) || track <= 0) return std::nullopt;
  // Limiting the minimum to the track keeps the next clamp's bounds in order. With content 10000,
  // the proportional length of 4 is raised to 24.
  const double min_len = std::isfinite(minimum) ? std::clamp(minimum, 0.0, track) : 0.0;
  const double length = std::clamp(viewport / content * track, min_len, track);
  const double free = std::max(track - length, 0.0);
  const double range = content - viewport;
  const double pos = std::clamp(std::min(std::max(offset, 0.0), range) / range * free, 0.0, free);
  return std::pair{pos, length};
}

}  // namespace orvo::scrollbar
