#!/usr/bin/python3
"""The real window as a screen-reader user meets it: read over AT-SPI, driven by keys only.

In a D-Bus session of its own it starts a virtual screen, a
window manager and the program copied into a temporary folder, and reads what the
accessibility bus says, as a screen reader does.
    screen_reader.py VARO_PROGRAM
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(77)


# A D-Bus session of its own, which ends with the test and takes the accessibility bus
# with it.
if not os.environ.get("VARO_READER_SESSION"):
    if not shutil.which("dbus-run-session"):
        skip("dbus-run-session is not installed (scripts/setup.sh installs it)")
    os.environ["VARO_READER_SESSION"] = "1"
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)
for tool in ("Xvfb", "openbox", "xdotool", "/usr/libexec/at-spi-bus-launcher"):
    if not shutil.which(tool) and not os.path.exists(tool):
        skip(tool + " is not installed (scripts/setup.sh installs it)")
try:
    import pyatspi
    from gi.repository import Gio, GLib
except ImportError:
    skip("pyatspi is not installed for %s (scripts/setup.sh installs python3-pyatspi)" % sys.executable)

DEADLINE = 20  # seconds for any one thing to happen

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def pump(seconds=0.05):
    end = time.time() + seconds
    context = GLib.MainContext.default()
    while time.time() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def wait_for(predicate, what, deadline=DEADLINE):
    end = time.time() + deadline
    while time.time() < end:
        pump()
        try:
            value = predicate()
        except Exception:  # the tree changes under us while windows come and go
            value = None
        if value:
            return value
    raise TimeoutError("waited %ds for %s" % (deadline, what))


def key(*names):
    for name in names:
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)
        pump(0.15)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "5", text], check=True)
    pump(0.2)


def walk(node, depth=0):
    if node is None or depth > 8:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find(root, role=None, name=None):
    for node in walk(root):
        if (role is None or node.getRole() == role) and (name is None or node.name == name):
            return node
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def has_state(node, state):
    return node.getState().contains(state)


def focused(app):
    for node in walk(app):
        if has_state(node, pyatspi.STATE_FOCUSED):
            return node
    return None


def tab_to(app, node, what):
    # Tab, as the user does, until the focus is there (the tab order is short).
    for _ in range(14):
        if has_state(node, pyatspi.STATE_FOCUSED):
            return
        key("Tab")
    raise TimeoutError("Tab never reached " + what)


class Heard:
    """The events a screen reader hears."""

    def __init__(self):
        self.events = []
        self.focused = []
        pyatspi.Registry.registerEventListener(self.focus, "object:state-changed:focused")
        for kind in ("object:text-changed", "object:property-change:accessible-name",
                     "object:property-change:accessible-value", "object:value-changed",
                     "object:selection-changed", "window:activate", "object:state-changed:showing"):
            pyatspi.Registry.registerEventListener(self.heard, kind)

    def heard(self, event):
        try:
            self.events.append((event.type, event.source.getRole(), event.source.name,
                                event.any_data if isinstance(event.any_data, str) else None))
        except Exception:
            pass

    def focus(self, event):
        if event.detail1:
            self.focused.append(event.source)

    def clear(self):
        pump(0.2)
        self.events = []
        self.focused = []

    def inserted(self, role):
        return [data for kind, r, _, data in self.events if kind.startswith("object:text-changed:insert") and r == role]


# The desktop's settings portal as a desktop set to high contrast offers it.
PORTAL = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface></node>"""


def answer_portal(connection, sender, path, interface, method, params, invocation):
    if method == "Read" and tuple(params.unpack()) == ("org.freedesktop.appearance", "contrast"):
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", 1)),)))
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")


def offer_high_contrast():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/org/freedesktop/portal/desktop", Gio.DBusNodeInfo.new_for_xml(PORTAL).interfaces[0],
                        answer_portal, None, None)
    owned = []
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: owned.append(True), None)
    wait_for(lambda: owned, "the stand-in settings portal to own its name")
    return bus


def pixel(x, y):
    """The colour on the screen at x, y, as "r,g,b"."""
    shot = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    return ",".join(str(b) for b in shot[:3])


def main():
    program = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="varo-reader-")
    children = []

    def stop_all(*_):
        for child in reversed(children):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
        shutil.rmtree(tmp, ignore_errors=True)

    signal.signal(signal.SIGTERM, lambda *_: (stop_all(), sys.exit(1)))
    try:
        display_pipe = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_pipe[1]), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(display_pipe[1],), start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(xvfb)
        os.close(display_pipe[1])
        with os.fdopen(display_pipe[0]) as f:
            os.environ["DISPLAY"] = ":" + f.readline().strip()
        children.append(subprocess.Popen(["openbox"], start_new_session=True, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        pump(1)

        # The program in a folder of its own, so that its history and settings stay there;
        # an opener that finds no browser, so that F1 says where the guide is.
        bin_dir = os.path.join(tmp, "bin")
        os.mkdir(bin_dir)
        shutil.copy(program, bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        # A name longer than the status line, so that what is drawn is shortened.
        name = "quarterly-report-of-the-northern-warehouse-with-every-invoice-and-receipt-" + "x" * 40 + ".bin"
        source = os.path.join(data, name)
        with open(source, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 17))

        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], HOME=tmp, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   LANG="C.UTF-8")
        env.pop("QT_QPA_PLATFORM", None)
        portal = offer_high_contrast()
        heard = Heard()
        children.append(subprocess.Popen([os.path.join(bin_dir, os.path.basename(program))], cwd=tmp, env=env,
                                         start_new_session=True))

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == "Varo":
                    return app
            return None

        app = wait_for(application, "the program on the accessibility bus")
        window = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "Varo v 2.1"), "the main window")
        wait_for(lambda: has_state(window, pyatspi.STATE_ACTIVE), "the main window to be active")

        # The desktop asks for high contrast: the window is white on black.
        extents = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pump(0.5)
        check(pixel(extents.x + 3, extents.y + extents.height // 2) == "0,0,0",
              "the desktop's call for high contrast gives the window a black background: %s" %
              pixel(extents.x + 3, extents.y + extents.height // 2))

        # The unit list: its name, its value, its entries and the one selected.
        unit = find(window, pyatspi.ROLE_COMBO_BOX, "Единица размера")
        check(unit is not None, "the unit list is a combo box named 'Единица размера'")
        entries = find(unit, pyatspi.ROLE_LIST)
        names = [entries.getChildAtIndex(i).name for i in range(entries.childCount)] if entries else []
        check("Megabyte" in names and "Byte" in names, "the unit list's entries are read: %s" % names)
        before = text_of(unit)
        check(before in names, "the unit list's value is one of its entries: %r" % before)

        def selected_entry():
            chosen = [entries.getChildAtIndex(i).name for i in range(entries.childCount)
                      if has_state(entries.getChildAtIndex(i), pyatspi.STATE_SELECTED)]
            return chosen

        check(selected_entry() == [before], "the selected entry is marked: %s" % selected_entry())

        # A split, by keys only: the file typed, a size, the unit chosen with the arrows.
        field = find(window, pyatspi.ROLE_TEXT, "Файл")
        tab_to(app, field, "the file field")
        type_text(source)
        size = find(window, pyatspi.ROLE_TEXT, "Размер части")
        wait_for(lambda: has_state(unit, pyatspi.STATE_ENABLED), "the unit list to be enabled once the file is there")
        tab_to(app, unit, "the unit list")
        heard.clear()
        key("Home", "Down", "Down")
        wait_for(lambda: text_of(unit) == "Megabyte", "the unit list to read 'Megabyte' after Home, Down, Down")
        check(selected_entry() == ["Megabyte"], "the entry chosen with the keys is the one marked: %s" % selected_entry())
        check("Megabyte" in heard.inserted(pyatspi.ROLE_COMBO_BOX), "the change of unit is heard as text: %s" %
              heard.inserted(pyatspi.ROLE_COMBO_BOX))
        tab_to(app, size, "the size field")
        key("ctrl+a")
        type_text("1")
        wait_for(lambda: text_of(size) == "1", "the size field to read the 1 typed (it reads %r)" % text_of(size))

        status = find(window, pyatspi.ROLE_STATUS_BAR)
        bar = find(window, pyatspi.ROLE_PROGRESS_BAR)
        check(status is not None and bar is not None, "the status line and the progress bar are there")
        heard.clear()
        key("Return")  # the default button, Разрезать
        wait_for(lambda: text_of(status) == "Operation complete", "the status line to read 'Operation complete'")
        pump(0.5)
        check("Operation complete" in heard.inserted(pyatspi.ROLE_STATUS_BAR),
              "the outcome is heard as a text change of the status line: %s" % heard.inserted(pyatspi.ROLE_STATUS_BAR))
        values = [e for e in heard.events if e[1] == pyatspi.ROLE_PROGRESS_BAR and "value" in e[0]]
        check(len(values) > 0, "the progress bar's value changes are heard (%d events)" % len(values))
        fragments = sorted(n for n in os.listdir(data) if n.startswith(name + ".@") and
                           all(c in "0123456789abcdef" for c in n[len(name) + 2:]))
        sizes = [os.path.getsize(os.path.join(data, n)) for n in fragments]
        check(sizes[:1] == [1024 * 1024] and sum(sizes) == os.path.getsize(source),
              "the split cut parts of the megabyte chosen: %s" % sizes)

        # A join onto the file that is there: the question is read with its text and its
        # buttons, answered No by Escape, and the refusal is read whole.
        tab_to(app, field, "the file field")
        key("ctrl+a")
        type_text(os.path.join(data, fragments[0]))
        start = find(window, pyatspi.ROLE_PUSH_BUTTON, "Build")
        wait_for(lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Build"), "the action button to read 'Build'")
        start = find(window, pyatspi.ROLE_PUSH_BUTTON, "Build")
        tab_to(app, start, "the Build button")
        key("space")
        question = wait_for(lambda: find(app, pyatspi.ROLE_ALERT) or find(app, pyatspi.ROLE_DIALOG, "Varo v 2.1") and
                            [n for n in walk(app) if n.getRole() == pyatspi.ROLE_DIALOG and n != window][0],
                            "the replace question")
        texts = [n.name for n in walk(question) if n.getRole() == pyatspi.ROLE_LABEL]
        buttons = [n.name for n in walk(question) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check(any(name in t and "Replace it?" in t for t in texts), "the question is read whole: %s" % texts)
        check(buttons == ["Да", "Нет"] or sorted(buttons) == ["Да", "Нет"], "its buttons are read: %s" % buttons)
        heard.clear()
        key("Escape")
        refusal = "Build not started: kept the existing " + name
        wait_for(lambda: text_of(status) == refusal, "the status line to read the refusal whole")
        check(status.name == refusal, "the status line's name is the whole text, not the shortened one drawn")
        check(refusal in heard.inserted(pyatspi.ROLE_STATUS_BAR), "the refusal is heard whole")

        # The window menu from the keyboard, over a button: Shift+F10 and the Menu key.
        browse = find(window, pyatspi.ROLE_PUSH_BUTTON, "Choose the file")
        tab_to(app, browse, "the file chooser button")

        # Qt leaves its menus out of the application's tree: a screen reader meets them by
        # the focus that moves onto their items.
        def focused_item():
            for source in reversed(heard.focused):
                if source.getRole() == pyatspi.ROLE_MENU_ITEM and has_state(source, pyatspi.STATE_SHOWING):
                    return source
            return None

        for opener in ("shift+F10", "Menu"):
            heard.clear()
            key(opener, "Up")  # onto the last item
            item = wait_for(focused_item, "the window menu to open with %s and Up to reach an item" % opener)
            menu = item.parent
            items = [menu.getChildAtIndex(i).name for i in range(menu.childCount)]
            check(item.name == "О программе Varo 2.1..." and "Справка\tF1" in items,
                  "%s opens the window menu, with the Help item beside About: %s" % (opener, items))
            key("Escape")
            wait_for(lambda: not has_state(item, pyatspi.STATE_SHOWING), "the window menu to close on Escape")

        # Help from the menu: F1's action, which says where the guide is.
        key("Menu", "Up", "Up", "Return")
        wait_for(lambda: text_of(status).startswith("User guide: "), "the Help item to say where the guide is")
        check(text_of(status).endswith("varo.html"), "the Help item names the guide: %r" % text_of(status))

        # The About box from the menu: its texts and its button, closed by Enter.
        key("Menu", "Up", "Return")
        about = wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "О программе Varo 2.1"), "the About box")
        texts = [n.name for n in walk(about) if n.getRole() == pyatspi.ROLE_LABEL]
        check("Varo версия 2.1" in texts and any("\n" in t for t in texts), "the About box's texts are read: %s" % texts)
        addresses = [text_of(n) for n in walk(about) if n.getRole() == pyatspi.ROLE_TEXT]
        check("varo.example.org" in addresses, "its addresses are read: %s" % addresses)
        check([n.name for n in walk(about) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON] == ["Да"], "its button is read")
        key("Return")
        wait_for(lambda: find(app, pyatspi.ROLE_DIALOG, "О программе Varo 2.1") is None, "the About box to close")

        # A folder that is not there: the start asks whether to make it, read with its text
        # and buttons; Enter takes its default, No, and Tab then Enter the other, Yes.
        tab_to(app, field, "the file field")
        key("ctrl+a")
        type_text(source)
        folder = find(window, pyatspi.ROLE_TEXT, "Папка")
        wait_for(lambda: has_state(folder, pyatspi.STATE_ENABLED), "the folder field to be enabled")
        tab_to(app, folder, "the folder field")
        key("ctrl+a")
        made = os.path.join(tmp, "new", "sub")
        type_text(made)
        wait_for(lambda: text_of(status) == "Folder not found", "the status line to say the folder is not there")
        start = wait_for(lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Spill"), "the action button to read 'Spill'")
        check(has_state(start, pyatspi.STATE_ENABLED), "the button can start with a folder to be made")
        tab_to(app, start, "the Spill button")
        asked = "The folder " + made + " does not exist. Create it?"
        for answer in (["Return"], ["Tab", "Return"]):
            key("space")
            question = wait_for(lambda: [n for n in walk(app) if n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                                         and n != window][0], "the question to make the folder")
            texts = [n.name for n in walk(question) if n.getRole() == pyatspi.ROLE_LABEL]
            buttons = [n.name for n in walk(question) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
            check(asked in texts, "the question to make the folder is read whole: %s" % texts)
            check(sorted(buttons) == ["Да", "Нет"], "its buttons are read: %s" % buttons)
            key(*answer)
            if answer == ["Return"]:
                wait_for(lambda: text_of(status) == "Spill not started: no folder " + made,
                         "Enter to answer No and the status line to say so")
                check(not os.path.exists(os.path.join(tmp, "new")), "No makes no folder")
                wait_for(lambda: has_state(start, pyatspi.STATE_FOCUSED), "the focus back on the button")
        wait_for(lambda: text_of(status) == "Operation complete", "Tab and Enter to answer Yes and the split to end")
        check(os.path.exists(os.path.join(made, name + ".@0")), "Yes makes the folder and the split writes there")
    except Exception as error:  # a wait that ran out, or a control that is not there
        check(False, "%s: %s" % (type(error).__name__, error))
    finally:
        stop_all()
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
