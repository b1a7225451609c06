#pragma once
// Switches Qt's accessibility on the real way: the X11 platform's bridge
// joins the session's accessibility bus (started here through the session
// bus, as a screen reader would) and reports itself active. Any missing
// piece is a failure with its reason, never a skip.

#include <cstdlib>
#include <string>

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QTest>

namespace orvo::test {

// Empty when accessibility is on; else why it is not.
inline std::string switch_on_accessibility() {
  if (QGuiApplication::platformName() != "xcb") return "the platform is not xcb (run under xvfb-run)";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no session bus (run inside dbus-run-session)";
  if (!std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) return "QT_LINUX_ACCESSIBILITY_ALWAYS_ON is not set";
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return "cannot connect to the session bus: " + bus.lastError().message().toStdString();
  // Qt waits for the bus launcher to appear and never starts it itself.
  auto started = bus.interface()->startService("org.a11y.Bus");
  if (!started.isValid()) {
    return "the accessibility bus launcher did not start (at-spi2-core): " + started.error().message().toStdString();
  }
  if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 15000)) {
    return "Qt's accessibility bridge did not become active on the accessibility bus";
  }
  return {};
}

}  // namespace orvo::test
