#pragma once
// The colour roles and fonts the browser's widgets and painted items share.

#include <QColor>
#include <QFont>
#include <QString>
#include <algorithm>
#include <cmath>
#include <string_view>

#include "browser/view/labels.h"
#include "theme/theme.h"

namespace orvo::browser::view {

inline QString qt(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline QColor qc(theme::Hsla c) { return c.to_qcolor(); }

// The theme's colours by the browser's role names.
struct Roles {
  theme::Hsla background, text, muted, faint, selection, border, hover, accent, on_accent;
  explicit Roles(const theme::Theme& t)
      : background(t.background),
        text(t.foreground),
        muted(t.muted_foreground),
        faint(t.faint_foreground),
        selection(t.hover_tint),
        border(t.border),
        hover(t.subtle_fill),
        accent(t.accent),
        on_accent(t.on_accent) {}
};

// The list font at `px` pixels.
inline QFont pixel_font(const QString& family, float px, int weight = QFont::Normal) {
  QFont f = name_font(family);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

}  // namespace orvo::browser::view
