#pragma once
// Reads elements of this program back over the accessibility bus, as a
// screen reader sees them: a separate AT-SPI client (the system Python's
// Atspi binding) walks this process's tree while the event loop keeps
// answering it. A missing bus or client is a failure with its reason,
// never a skip.

#include <map>
#include <set>
#include <string>

#include <cstdlib>

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace orvo::test {

// Starts the session's accessibility bus, as a screen reader would, and
// waits for Qt's bridge to join it. Set QT_LINUX_ACCESSIBILITY_ALWAYS_ON
// before the application is made. Empty when on; else why not.
inline std::string start_accessibility_bus() {
  if (QGuiApplication::platformName() != "xcb") return "the platform is not xcb (run under xvfb-run)";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no session bus (run inside dbus-run-session)";
  QProcess ask;
  ask.start("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.a11y.Bus.GetAddress"});
  if (!ask.waitForFinished(15000) || ask.exitCode() != 0) {
    return "the accessibility bus did not start (at-spi2-core): " + ask.readAllStandardError().toStdString();
  }
  if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 15000)) {
    return "Qt's accessibility bridge did not become active on the accessibility bus";
  }
  return {};
}

// One element as AT-SPI gives it.
struct AtspiNode {
  std::string role;
  std::string description;
  std::set<std::string> states;
  std::set<std::string> actions;
  bool has(const std::string& state) const { return states.count(state) > 0; }
};

// The nodes named (exactly) by `names`, by name; a name met twice keeps the
// first met in a depth-first walk. `why` gets the client's failure.
inline std::map<std::string, AtspiNode> atspi_nodes(const std::set<std::string>& names, std::string& why) {
  static const char* const kScript = R"PY(
import json, os, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
pid, wanted = int(sys.argv[1]), set(sys.argv[2:])
desktop = Atspi.get_desktop(0)
app = next((a for a in (desktop.get_child_at_index(i) for i in range(desktop.get_child_count()))
            if a is not None and a.get_process_id() == pid), None)
if app is None:
    sys.exit("the program is not on the accessibility bus")
found = {}
stack = [app]
while stack:
    node = stack.pop()
    name = node.get_name()
    if name in wanted and name not in found:
        states = node.get_state_set().get_states()
        actions = []
        try:
            actions = [node.get_action_name(i) for i in range(node.get_n_actions())]
        except Exception:
            pass
        found[name] = {"role": node.get_role_name(), "description": node.get_description() or "",
                       "states": [Atspi.StateType(s).value_nick for s in states], "actions": actions}
    for i in reversed(range(node.get_child_count())):
        child = node.get_child_at_index(i)
        if child is not None:
            stack.append(child)
print(json.dumps(found))
)PY";
  QProcess client;
  QStringList args{"-c", kScript, QString::number(QCoreApplication::applicationPid())};
  for (const auto& n : names) args << QString::fromStdString(n);
  client.start("/usr/bin/python3", args);
  // The bridge answers the client from this thread's event loop.
  if (!QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, 60000)) {
    client.kill();
    client.waitForFinished();
    why = "the AT-SPI client did not finish";
    return {};
  }
  if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
    why = "the AT-SPI client failed: " + client.readAllStandardError().toStdString();
    return {};
  }
  std::map<std::string, AtspiNode> out;
  const QJsonObject found = QJsonDocument::fromJson(client.readAllStandardOutput()).object();
  for (auto it = found.begin(); it != found.end(); ++it) {
    const QJsonObject o = it.value().toObject();
    AtspiNode node{o["role"].toString().toStdString(), o["description"].toString().toStdString(), {}, {}};
    for (const auto& s : o["states"].toArray()) node.states.insert(s.toString().toStdString());
    for (const auto& a : o["actions"].toArray()) node.actions.insert(a.toString().toStdString());
    out.emplace(it.key().toStdString(), std::move(node));
  }
  return out;
}

}  // namespace orvo::test
