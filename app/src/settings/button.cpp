/*
 * Builds a kit button in the settings look and ties it to the view: a press goes through a weak
 * handle into an update, where the handler gets the view.
 */
#include "settings/button.h"

#include <cmath>

#include <QWidget>

#include "components/button.h"
#include "settings/view.h"

namespace orvo::settings {
namespace {

int button_px(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace

QWidget* settings_button(SettingsView& view, std::string_view key, const QString& label, ButtonHandler handler,
                         const theme::Theme* look) {
  const theme::Theme& t = look ? *look : view.palette;
  const float z = view.ui_scale;
  auto* b = new components::Button(QString::fromUtf8("settings-button-") +
                                       QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                                   components::button_look(t, components::ButtonKind::Default, z));
  b->setFont(components::button_font(b->font(), 11 * z));
  b->set_measure_font(b->font());
  b->set_metrics(button_px(24 * z), button_px(10 * z));
  b->set_label(label);
  if (handler) {
    // Weak, so a button that outlives the view does nothing when pressed, and the button does not
    // keep the view alive.
    ui::WeakHandle<SettingsView> weak(view.shared_from_this());
    b->set_handler([weak, handler = std::move(handler)](const ui::ButtonPress&) {
      weak.update([&](SettingsView& v) { handler(v); });
    });
  } else {
    b->set_enabled(false);
  }
  return b;
}

// A null pointer or another widget class fails the cast and is ignored.
void set_settings_button_label(QWidget* button, const QString& label) {
  if (auto* b = qobject_cast<components::Button*>(button)) b->set_label(label);
}

}  // namespace orvo::settings
