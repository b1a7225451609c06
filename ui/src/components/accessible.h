#pragma once
// How assistive tools see the kit's self-painted components: an icon button
// is a button named by its label (its tool tip's text, unless the view gave
// another accessible name), the tool tip stays its description; fitted text
// is read whole, not shortened; a tooltip reads its text; an alert (the
// toast) is announced with its text when it shows.

class QWidget;

namespace orvo::components {

// Installs the interface factory (once; the components call it).
void install_components_accessibility();

// Makes `widget` an alert: its accessible name (and description) are what
// is announced each time it shows.
void set_alert_role(QWidget* widget);

}  // namespace orvo::components
