#pragma once

// Small element builders that give the pages a common look: a growing
// wrapper, a card, a caption, form fields and field boxes, and the toast.
// Lengths are multiplied by the zoom factor `z` unless they are 1-pixel
// borders. Texts are shown as plain text.

#include <cstdint>
#include <optional>

#include <QString>
#include <QWidget>

#include "theme/theme.h"

namespace orvo::components {

enum class ToastKind : std::uint8_t { Success = 0, Warning = 1, Error = 2 };

// A box that takes the free width of its row, holding `view`.
QWidget* grow(QWidget* view);
// An empty card (column layout) to which the caller adds children.
QWidget* card(const theme::Theme& theme, float z);
QWidget* caption(const theme::Theme& theme, float z, const QString& text, bool error);
QWidget* form_field(const theme::Theme& theme, float z, const QString& label, const std::optional<QString>& hint,
                    QWidget* control, bool stacked);
// A press anywhere inside `box` first clears the window's keyboard focus,
// unless it lands on the focused widget or one that takes the focus itself.
void clear_focus_on_press(QWidget* box);
// A single-line field box; a press anywhere inside first clears the window's
// keyboard focus.
QWidget* field_row(const theme::Theme& theme, float z, const QString& key, QWidget* control,
                   std::optional<float> width);
// A multi-line field box.
QWidget* choice_row(const theme::Theme& theme, float z, const QString& key, QWidget* control,
                    std::optional<float> content_height);
QWidget* toast(ToastKind kind, const QString& message, const std::optional<QString>& detail,
               const theme::Theme& theme, float z);

// A plain-text label in the given colour and pixel size.
class PlainLabel;
PlainLabel* plain_label(const QString& text, float px, theme::Hsla color, QWidget* parent = nullptr);

}  // namespace orvo::components
