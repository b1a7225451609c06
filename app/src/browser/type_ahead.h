#pragma once
// Type-ahead find: keys typed on the file list grow a lower-cased prefix
// while each follows the one before within the pause, and the first visible
// row whose name starts with it is selected. The prefix and its growth and
// the search are pure, so they are tested without a window; `type_ahead`
// applies them to a browser.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "browser/model.h"

namespace orvo::browser {

struct Navigator;

// The prefix keeps growing while keys follow within this, inclusive.
inline constexpr std::chrono::milliseconds kTypeAheadPause{600};
using TypeAheadTime = std::chrono::steady_clock::time_point;

// Whether a key press types ahead: it has text, is not the space alone,
// holds no control character, and Ctrl, Alt and the platform key are up.
bool types_ahead(std::string_view text, bool ctrl, bool alt, bool meta);

// Adds the key's text, lower-cased, to `prefix`, which is emptied first when
// the previous key (`last`) came more than the pause before `now`, or never;
// `last` becomes `now`.
void grow_prefix(std::string& prefix, std::optional<TypeAheadTime>& last, std::string_view text, TypeAheadTime now);

// The first visible position whose row's lower-cased name starts with
// `prefix`, searched from the top whatever is selected. Positions naming
// rows not in `rows` (a longer, earlier order) are passed over.
std::optional<std::size_t> first_match(const RowList& rows, const VisibleList& visible, std::string_view prefix);

// Grows the browser's prefix and selects the match plainly, asking the
// view to bring it into view; without a match nothing else changes.
void type_ahead(Navigator nav, std::string_view text, TypeAheadTime now);

}  // namespace orvo::browser
