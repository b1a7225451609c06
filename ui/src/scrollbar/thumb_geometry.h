#pragma once
// Where the thumb of a scrollbar sits on its track.

#include <optional>
#include <utility>

namespace orvo::scrollbar {

// (thumb offset, thumb length) on a track of `track` pixels, or nullopt when
// there is nothing to scroll or no room for a thumb. `minimum` is the least
// thumb length (limited to the track).
std::optional<std::pair<double, double>> thumb_geometry(double content, double viewport, double offset, double track,
                                                        double minimum);

}  // namespace orvo::scrollbar
