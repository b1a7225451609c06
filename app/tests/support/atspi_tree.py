"""Prints what a screen reader reads of a running program over the
accessibility bus (AT-SPI): every node under the program's windows, as one
JSON document on standard output.

Usage (inside the program's D-Bus session): atspi_tree.py PID

Each node: name, role, description, states (the ones a user hears:
enabled, focusable, focused, checked), actions, and for a node with the Value
interface its current, minimum and maximum value; then its children (a
node that is not showing keeps its subtree to itself). Any
failure exits non-zero with the reason on standard error.
"""

import json
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

STATES = {"enabled": Atspi.StateType.ENABLED, "focusable": Atspi.StateType.FOCUSABLE,
          "focused": Atspi.StateType.FOCUSED, "checked": Atspi.StateType.CHECKED,
          "showing": Atspi.StateType.SHOWING}


def find_app(pid, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except GLib.Error:
                continue
        time.sleep(0.05)
    raise SystemExit("the program %d is not on the accessibility bus" % pid)


def node(n, depth=0):
    states = n.get_state_set()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        actions = [n.get_action_name(i) for i in range(n.get_n_actions())] if "Action" in n.get_interfaces() else []
    out = {
        "name": n.get_name() or "",
        "role": n.get_role_name(),
        "description": n.get_description() or "",
        "states": [k for k, v in STATES.items() if states.contains(v)],
        "actions": actions,
    }
    if "Value" in n.get_interfaces():
        out["value"] = n.get_current_value()
        out["minimum"] = n.get_minimum_value()
        out["maximum"] = n.get_maximum_value()
    children = []
    # What is not shown is not read out: its subtree is left unwalked.
    if depth < 60 and (depth < 2 or "showing" in out["states"]):
        for i in range(n.get_child_count()):
            c = n.get_child_at_index(i)
            if c is not None:
                children.append(node(c, depth + 1))
    out["children"] = children
    return out


def main():
    Atspi.init()
    app = find_app(int(sys.argv[1]))
    # A widget the window drops while the walk is under way leaves a path
    # that no longer answers: the tree is read again, as a whole.
    for attempt in range(5):
        try:
            tree = node(app)
            break
        except GLib.GError:
            if attempt == 4:
                raise
            time.sleep(0.2)
    json.dump(tree, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
