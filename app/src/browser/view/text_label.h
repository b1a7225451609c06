#pragma once
// The browser's icon-button box: a box that neither grows nor shrinks, its
// id the label, holding a 24 px square icon button whose id is
// "icon-button-" + label and whose tooltip is the label. The toolbar, the
// search panel, the cards and the preview pane build their buttons with it.

#include <QWidget>
#include <functional>
#include <string_view>

#include "browser/view/look.h"
#include "icons/icon.h"

namespace orvo::browser {

// Colours and sizes come from the browser's theme and UI scale. `on_click`,
// when set, runs on a left click of the button and on its activate keys; the
// button is then a Tab stop.
QWidget* text_label(const view::Look& look, std::string_view label, components::Icon icon, QWidget* parent,
                    std::function<void()> on_click = {});

}  // namespace orvo::browser
