#pragma once
// How assistive tools see the kit's self-painted components: the kit's
// Button, Switch and PickerButton are push buttons (the switch a check box)
// named by their labels, with their disabled, checked and focused states and
// Press or Toggle; an icon button is a button named by its label (its tool tip's text, unless the view gave
// another accessible name), the tool tip stays its description; fitted text
// is read whole, not shortened; a tooltip reads its text; an alert (the
// toast) is announced with its text when it shows.

#include <functional>

#include <QString>

class QWidget;

namespace orvo::components {

// Installs the interface factory (once; the components call it).
void install_components_accessibility();

// Makes `widget` an alert: its accessible name (and description) are what
// is announced each time it shows.
void set_alert_role(QWidget* widget);

// Makes `widget` a progress bar from 0 to 100, named by its accessible name:
// `percent` is asked at each question, and `value_text` (when given) is what
// is read as its value. The view announces value changes.
void set_progress_role(QWidget* widget, std::function<double()> percent, std::function<QString()> value_text = {});

// Makes `widget` a push button while `pressable` says so (a plain client
// otherwise), pressed by `press` while it is also enabled; both are asked at
// each question, as a widget may be named before it becomes a button.
void set_button_role(QWidget* widget, std::function<bool()> pressable, std::function<void()> press);

}  // namespace orvo::components
