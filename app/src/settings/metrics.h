#pragma once
// Small conversions the settings pages share: a scaled length rounded to
// whole pixels, and UTF-8 text as a QString.

#include <cmath>
#include <string_view>

#include <QString>

namespace orvo::settings {

inline int px(float v) { return static_cast<int>(std::lround(v)); }

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace orvo::settings
