"""The kit's widgets worked the way a screen reader or a test robot works
them: over the accessibility bus (AT-SPI), against accessibility_demo.

Usage (under xvfb-run, inside a D-Bus session): accessibility_xvfb.py DEMO

It finds the text input by its name and sets and reads Chinese text, finds
a row of the 100,000-row list by its name, selects it and opens its context
menu, and presses the icon button by its name. A missing display, bus or
package is a failure, never a skip.
"""

import os
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

ROWS = 100000
TARGET = 73421


class Failure(Exception):
    pass


def row_name(ix):
    return "对象 %06d.txt" % ix


def wait_for(what, probe, timeout=15.0):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def start_accessibility_bus():
    """Starts the session's accessibility bus (as a screen reader would) and
    returns its address."""
    if not os.environ.get("DISPLAY"):
        raise Failure("no DISPLAY: run under xvfb-run")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise Failure("no session bus: run inside dbus-run-session")
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                  GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 10000, None)
    except GLib.Error as e:
        raise Failure("the accessibility bus did not start (at-spi2-core): " + e.message)
    return reply.unpack()[0]


def find_app(pid):
    def probe():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except GLib.Error:
                # Another test's program on the same bus, gone meanwhile.
                continue
        return None

    return wait_for("the program on the accessibility bus", probe)


def descendants(node):
    """Every descendant, depth first; the list's rows are only those in view."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(root, what, name=None, role=None):
    def probe():
        for node in descendants(root):
            if (name is None or node.get_name() == name) and (role is None or node.get_role_name() == role):
                return node
        return None

    return wait_for(what, probe)


def do_action(node, action):
    with warnings.catch_warnings():
        # Its replacement is missing from the bindings of this release.
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [node.get_action_name(i) for i in range(node.get_n_actions())]
    if action not in names:
        raise Failure("%r offers %s, not %r" % (node.get_name(), names, action))
    if not node.do_action(names.index(action)):
        raise Failure("%r refused %r" % (node.get_name(), action))


def status_is(window, text):
    wait_for("the status %r" % text, lambda: any(n.get_name() == text for n in descendants(window)
                                               if n.get_role_name() == "label"))


def run(demo):
    address = start_accessibility_bus()
    print("accessibility bus:", address)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([demo], env=env)
    try:
        Atspi.init()
        app = find_app(program.pid)
        # Fresh answers on every read: the program changes under us.
        app.set_cache_mask(Atspi.Cache.NONE)
        window = find(app, "the window", name="orvo accessibility")

        # The text input: found by its name, Chinese text set and read back.
        name = find(window, "the text input 名称", name="名称")
        if not {"Text", "EditableText"} <= set(name.get_interfaces()):
            raise Failure("the text input has no editable text: %s" % name.get_interfaces())
        if name.get_description() != "输入名称":
            raise Failure("the placeholder is not the description: %r" % name.get_description())
        if not name.set_text_contents("你好，世界"):
            raise Failure("setting the text was refused")
        wait_for("the text read back", lambda: name.get_text(0, -1) == "你好，世界")
        # Qt's bridge takes the length in UTF-16 units.
        name.insert_text(2, "亲爱的", 3)
        wait_for("the inserted text", lambda: name.get_text(0, -1) == "你好亲爱的，世界")
        if name.get_character_count() != 8:
            raise Failure("character count %d" % name.get_character_count())

        # The list: every row counted, only the rows in view as children.
        rows = find(window, "the list 对象列表", name="对象列表")
        if rows.get_n_rows() != ROWS:
            raise Failure("the list tells %d rows" % rows.get_n_rows())
        in_view = rows.get_child_count()
        if not 0 < in_view < 100:
            raise Failure("the list has %d children, not the rows in view" % in_view)
        # The rows are in name order: a binary search by index finds one by
        # its name in a few calls.
        lo, hi, wanted = 0, ROWS - 1, row_name(TARGET)
        row = None
        while lo <= hi:
            mid = (lo + hi) // 2
            cell = rows.get_accessible_at(mid, 0)
            here = cell.get_name()
            if here == wanted:
                row = cell
                break
            if here < wanted:
                lo = mid + 1
            else:
                hi = mid - 1
        if row is None:
            raise Failure("no row named " + wanted)
        if row.get_state_set().contains(Atspi.StateType.SELECTED):
            raise Failure("the row is selected before it was asked")
        do_action(row, "SetFocus")
        status_is(window, "已选中 " + wanted)
        wait_for("the row selected", lambda: row.get_state_set().contains(Atspi.StateType.SELECTED))
        wait_for("the row in view", lambda: any(rows.get_child_at_index(i).get_name() == wanted
                                               for i in range(rows.get_child_count())))
        if rows.get_selected_rows() != [TARGET]:
            raise Failure("selected rows %s" % rows.get_selected_rows())

        # A popup is no child of the application: a screen reader hears of
        # it when it shows.
        shown = []
        listener = Atspi.EventListener.new(lambda e: shown.append(e.source) if e.detail1 else None)
        listener.register("object:state-changed:showing")
        do_action(row, "ShowMenu")
        status_is(window, "菜单 " + wanted)

        def menu_shown():
            GLib.MainContext.default().iteration(False)
            return next((s for s in shown if s.get_role_name() == "popup menu"), None)

        menu = wait_for("the context menu to show", menu_shown)
        listener.deregister("object:state-changed:showing")
        items = [menu.get_child_at_index(i).get_name() for i in range(menu.get_child_count())]
        if items != ["打开", "删除"]:
            raise Failure("the context menu holds %s" % items)

        # The icon button: named by its tool tip's label, pressed by its action.
        button = find(window, "the button 刷新", name="刷新", role="push button")
        do_action(button, "Press")
        status_is(window, "已刷新")
        print("ok: text input, 100,000-row list, context menu and icon button over the accessibility bus")
    finally:
        program.kill()
        program.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run(sys.argv[1])
    except Failure as e:
        print("FAILED:", e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
