#pragma once
// The button of every settings page: "settings-button-" and its key, a
// bordered label 24 px high (times the view's scale). An enabled one runs
// its handler on a left click and on the kit's activate action, inside an
// update of the view, while the view lives; it takes the keyboard focus as
// a tab stop and shows the accent border while it has it. A disabled one
// (no handler) has no handler, key context, focus, pointer or hover look,
// and is drawn at 40 % opacity.

#include <functional>
#include <string_view>

#include <QString>

#include "theme/theme.h"

class QWidget;

namespace orvo::settings {

class SettingsView;

using ButtonHandler = std::function<void(SettingsView&)>;

// `handler` empty: the disabled button. `look` replaces the view's colours
// for this button (the accent save button, a muted label).
QWidget* settings_button(SettingsView& view, std::string_view key, const QString& label, ButtonHandler handler,
                         const theme::Theme* look = nullptr);

// Relabels a button made by settings_button in place: its width and
// accessible name follow the label. Anything else is left alone.
void set_settings_button_label(QWidget* button, const QString& label);

}  // namespace orvo::settings
