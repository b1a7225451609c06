/*
 * Builds an icon button in a fixed-size box, scaled and coloured from a Look, which is itself made
 * from the browser's theme and layout. The label is not drawn beside the icon: it becomes the tool
 * tip, the box's object name and part of the button's id.
 */
#include "browser/view/text_label.h"

#include <QHBoxLayout>
#include <cmath>

#include "browser/browser.h"
#include "browser/view/style.h"
#include "components/icon_widgets.h"

namespace orvo::browser {

view::Look::Look(const Browser& browser) : theme(browser.theme), layout(browser.layout) {}

QWidget* text_label(const view::Look& look, std::string_view label, components::Icon icon, QWidget* parent,
                    std::function<void()> on_click) {
  using view::qt;
  const view::Roles roles(look.theme);
  const float s = look.layout.ui_scale;
  const QString text = qt(label);
  components::IconButton config;
  config.id = QStringLiteral("icon-button-") + text;
  config.tooltip =
      components::TooltipSpec{text, theme::blend(roles.selection, roles.background), roles.text, roles.border,
                              roles.background};
  config.color = roles.muted;
  config.hover_color = roles.text;
  config.icon = icon;
  config.icon_size = 14 * s;
  config.size = 24 * s;
  // Read before on_click is moved from below, since its state after the move cannot be relied on.
  const bool pressable = static_cast<bool>(on_click);
  if (on_click) {
    // Keyboard activation gets a copy first; the mouse handler then takes the original by move, so
    // these two lines cannot be swapped.
    config.on_activate = on_click;
    config.on_click = [on_click = std::move(on_click)](QMouseEvent&) { on_click(); };
  }
  auto* box = new QWidget(parent);
  box->setObjectName(text);
  auto* lay = new QHBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* button = std::move(config).render(box);
  const int side = static_cast<int>(std::lround(24 * s));
  button->setFixedSize(side, side);
  // A button that does something is a Tab stop, named by its tool tip and
  // pressed by Return, Enter or Space; a click leaves the focus where it was.
  if (pressable) button->setFocusPolicy(Qt::TabFocus);
  lay->addWidget(button);
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return box;
}

}  // namespace orvo::browser
