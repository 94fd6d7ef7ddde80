#!/usr/bin/python3
"""The file managers' menus as a user meets them: Varo installed by `cmake --install`
into a prefix of its own, a real file manager on a virtual screen, its context menu on a
file opened and chosen from the keyboard, and the Varo window or file that choosing
gives.  The other managers' files are read as their managers read them.

    file_manager_menus.py BUILD_DIR
Exit 77 (skipped) when the file manager or the screen cannot be had."""
import configparser
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

SKIP = 77


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (seconds, what))
        time.sleep(0.1)


class Desktop:
    """Xvfb, a session bus, a window manager; all ended on exit."""

    def __init__(self, root):
        self.procs = []
        self.root = root
        os.makedirs(root, exist_ok=True)
        self.env = dict(os.environ)
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        home = os.path.join(root, "home")
        os.makedirs(home)
        self.env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=run,
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("LANGUAGE", None)
        display = self.start_x(root)
        self.env["DISPLAY"] = display
        bus = "unix:path=" + os.path.join(run, "bus")
        self.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + bus])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus
        wait_for("the session bus", lambda: os.path.exists(os.path.join(run, "bus")), 10)
        if shutil.which("openbox"):
            self.spawn(["openbox"])
        os.environ.update(self.env)

    def start_x(self, root):
        for number in range(90, 140):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
                continue
            proc = self.spawn(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24", "-nolisten", "tcp"])
            try:
                wait_for("Xvfb", lambda: os.path.exists("/tmp/.X11-unix/X%d" % number) or proc.poll() is not None, 10)
            except AssertionError:
                continue
            if proc.poll() is None:
                return ":%d" % number
        raise AssertionError("no display could be started")

    def spawn(self, argv, **kw):
        log = open(os.path.join(self.root, os.path.basename(argv[0]) + ".log"), "ab")
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True, **kw)
        log.close()
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for proc in self.procs:
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout.split()


def varo_processes(argv_tail):
    """Pids of the Varo programs running with these last arguments."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().decode("utf-8", "replace").split("\0")[:-1]
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == "varo" and argv[1:] == argv_tail:
            found.append(int(pid))
    return found


def varo_processes_named(option):
    """Pids of the Varo programs running with this option first."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().decode("utf-8", "replace").split("\0")[:-1]
        except OSError:
            continue
        if len(argv) > 1 and os.path.basename(argv[0]) == "varo" and argv[1] == option:
            found.append(int(pid))
    return found


def screenshot(path):
    if shutil.which("import"):
        subprocess.run(["import", "-window", "root", path], stderr=subprocess.DEVNULL)


class FileManager:
    """PCManFM-Qt driven from the keyboard, as a user without a mouse drives it: the
    view's type-ahead selects a file, the Menu key opens its context menu."""

    def __init__(self, desktop, folder):
        self.proc = desktop.spawn(["pcmanfm-qt", folder])
        title = os.path.basename(folder)
        self.window = wait_for("the file manager's window", lambda: xdotool(
            "search", "--onlyvisible", "--name", "^%s$" % title), 30)[-1]

    def context_menu(self, file_name):
        xdotool("windowactivate", "--sync", self.window)
        xdotool("key", "--clearmodifiers", "Escape")
        time.sleep(0.5)
        xdotool("type", "--delay", "20", file_name)
        time.sleep(0.3)
        xdotool("key", "Menu")
        time.sleep(1)

    def select_all(self, typed):
        xdotool("windowactivate", "--sync", self.window)
        xdotool("key", "--clearmodifiers", "Escape")
        time.sleep(0.5)
        xdotool("type", "--delay", "20", typed)
        time.sleep(0.3)
        xdotool("key", "ctrl+a")
        time.sleep(0.3)
        xdotool("key", "Menu")
        time.sleep(1)

    def choose(self, ups):
        # Up from no item goes to the last; the manager's own Compress and Properties
        # follow ours.
        xdotool("key", *(["Up"] * ups))
        time.sleep(0.3)
        xdotool("key", "Return")


def check_pcmanfm(build, prefix, root):
    # The set is cut before the desktop is up.
    os.makedirs(root)
    batch_env = dict(os.environ)
    batch_env.pop("DISPLAY", None)
    folder = os.path.join(root, "files")
    os.makedirs(folder)
    data = os.urandom(3000000)
    source = os.path.join(folder, "report.bin")
    with open(source, "wb") as f:
        f.write(data)
    subprocess.run([os.path.join(prefix, "bin", "varo"), source, folder, "1m"], env=batch_env, check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    os.rename(source, os.path.join(root, "report.orig"))
    # Volumes of another tool with its checksum file.
    clip = os.urandom(2500000)
    with open(os.path.join(root, "clip.bin"), "wb") as f:
        f.write(clip)
    subprocess.run(["split", "-b", "1000000", "--numeric-suffixes=1", "-a", "3", os.path.join(root, "clip.bin"),
                    os.path.join(folder, "clip.bin.")], check=True)
    with open(os.path.join(folder, "clip.bin.sfv"), "wb") as f:
        subprocess.run(["cksfv", "-q", "clip.bin.001", "clip.bin.002", "clip.bin.003"], cwd=folder, stdout=f, check=True)
    # A file that is neither fragment nor volume.
    notes = os.path.join(folder, "notes.txt")
    with open(notes, "w") as f:
        f.write("notes\n")
    # Each start of the program, as the manager makes it, written down.
    wrap = os.path.join(root, "wrap")
    os.makedirs(wrap)
    starts = os.path.join(root, "starts.log")
    with open(os.path.join(wrap, "varo"), "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' % (starts, os.path.join(prefix, "bin", "varo")))
    os.chmod(os.path.join(wrap, "varo"), 0o755)
    desktop = Desktop(os.path.join(root, "desktop"))
    started = []
    try:
        env = desktop.env
        env["PATH"] = wrap + os.pathsep + os.path.join(prefix, "bin") + os.pathsep + env["PATH"]
        env["XDG_DATA_DIRS"] = os.path.join(prefix, "share") + os.pathsep + "/usr/share"
        os.environ.update(env)
        manager = FileManager(desktop, folder)

        # On a plain file only Split, third from the end.
        manager.context_menu("notes.txt")
        screenshot(os.path.join(build, "file-manager-menu-file.png"))
        manager.choose(3)
        started = wait_for("Varo started with notes.txt as the source",
                           lambda: varo_processes(["--open", "--", notes]), 30)
        wait_for("Varo's window", lambda: xdotool("search", "--onlyvisible", "--name", "^Varo v"), 30)
        screenshot(os.path.join(build, "file-manager-split.png"))
        for pid in started:
            os.kill(pid, signal.SIGTERM)
        wait_for("Varo's window to go", lambda: not xdotool("search", "--onlyvisible", "--name", "^Varo v"), 30)

        # On a fragment: Join, Split, Verify, then the manager's two.
        manager.context_menu("report.bin.@1")
        screenshot(os.path.join(build, "file-manager-menu-fragment.png"))
        manager.choose(5)
        joined = os.path.join(folder, "report.bin")
        wait_for("the joined file", lambda: os.path.exists(joined) and os.path.getsize(joined) == len(data), 60)
        with open(joined, "rb") as f:
            assert f.read() == data, "the joined file differs"
        # A batch run's window closes once it is done.
        wait_for("the join's Varo to end",
                 lambda: not varo_processes(["--in-window", "--", os.path.join(folder, "report.bin.@1")]), 30)
        os.remove(joined)

        # The whole set selected (the view filtered to its names, then all of it): one start
        # with every file, one join. Split is for one file only.
        members = sorted(n for n in os.listdir(folder) if n.startswith("report.bin.@"))
        manager.select_all("report.bin.@")
        screenshot(os.path.join(build, "file-manager-menu-fragments.png"))
        open(starts, "w").close()
        manager.choose(4)
        wait_for("the joined file", lambda: os.path.exists(joined) and os.path.getsize(joined) == len(data), 60)
        wait_for("the join's Varo to end", lambda: not varo_processes_named("--in-window"), 30)
        with open(joined, "rb") as f:
            assert f.read() == data, "the joined file differs"
        with open(starts) as f:
            runs = f.read().splitlines()
        assert len(runs) == 1 and runs[0].startswith("--in-window -- "), runs
        assert sorted(os.path.basename(p) for p in runs[0].split()[2:]) == members, runs

        # Another tool's checksum file: Join, Split, Verify, then the manager's two.
        manager.context_menu("clip.bin.sfv")
        screenshot(os.path.join(build, "file-manager-menu-checksums.png"))
        manager.choose(5)
        rebuilt = os.path.join(folder, "clip.bin")
        wait_for("the volumes joined", lambda: os.path.exists(rebuilt) and os.path.getsize(rebuilt) == len(clip), 60)
        wait_for("the join's Varo to end", lambda: not varo_processes_named("--in-window"), 30)
        with open(rebuilt, "rb") as f:
            assert f.read() == clip, "the volumes joined into another file"

        with open(os.path.join(folder, "report.bin.@2"), "r+b") as f:
            f.seek(10)
            f.write(b"X")
        manager.context_menu("report.bin.@sha256")
        manager.choose(3)
        listed = os.path.join(folder, "report.bin.@sha256")
        started = wait_for("Varo's check of the set", lambda: varo_processes(["--in-window", "--verify", "--", listed]), 30)
        wait_for("the outcome in a window", lambda: xdotool("search", "--onlyvisible", "--name", "^Varo v"), 30)
        screenshot(os.path.join(build, "file-manager-verify.png"))
        print("pcmanfm-qt: Split on a file, Join and Verify on a fragment and a checksum list, one Join of three "
              "selected fragments, Join from another tool's checksum file")
    finally:
        for pid in started:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        desktop.close()


def check_nautilus(extension):
    """The extension under stand-ins of nautilus-python's classes: the items it makes for
    a selection, and the command an item starts."""
    import types
    started = []

    class MenuItem:
        def __init__(self, name, label, icon):
            self.label = label
            self.handlers = []

        def connect(self, signal, handler):
            self.handlers.append(handler)

    class File:
        def __init__(self, path, folder=False):
            self.path, self.folder = path, folder

        def is_directory(self):
            return self.folder

        def get_location(self):
            return types.SimpleNamespace(get_path=lambda: self.path)

    nautilus = types.SimpleNamespace(MenuItem=MenuItem, MenuProvider=type("MenuProvider", (), {}))
    repository = types.ModuleType("gi.repository")
    repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository.Nautilus = nautilus
    saved = {name: sys.modules.get(name) for name in ("gi", "gi.repository")}
    sys.modules["gi"] = types.ModuleType("gi")
    sys.modules["gi.repository"] = repository
    try:
        namespace = {"__name__": "varo_nautilus"}
        with open(extension, encoding="utf-8") as f:
            exec(compile(f.read(), extension, "exec"), namespace)
    finally:
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module
    namespace["subprocess"] = types.SimpleNamespace(Popen=started.append)
    language = os.environ.get("LANGUAGE")
    os.environ["LANGUAGE"] = "en"
    menu = namespace["VaroMenu"]()
    cases = [
        (["/d/notes.txt"], ["Split with Varo..."]),
        (["/d/a.bin.@0"], ["Split with Varo...", "Join with Varo", "Verify with Varo"]),
        (["/d/a.bin.@0", "/d/a.bin.@1", "/d/a.bin.@sha256"], ["Join with Varo", "Verify with Varo"]),
        (["/d/clip.bin.001", "/d/clip.bin.sfv"], ["Join with Varo"]),
        (["/d/clip.bin.sfv"], ["Split with Varo...", "Join with Varo", "Verify with Varo"]),
        (["/d/a.bin.@0", "/d/notes.txt"], []),
    ]
    for paths, labels in cases:
        items = menu.get_file_items([File(p) for p in paths])
        assert [i.label for i in items] == labels, (paths, [i.label for i in items])
    assert menu.get_file_items([File("/d/a.bin.@0"), File("/d/sub", True)]) == []
    join = menu.get_file_items([File("/d/a.bin.@1"), File("/d/a.bin.@0")])[0]
    join.handlers[0](join)
    assert started == [["varo", "--in-window", "--", "/d/a.bin.@1", "/d/a.bin.@0"]], started
    if language is None:
        os.environ.pop("LANGUAGE")
    else:
        os.environ["LANGUAGE"] = language


def read_key_file(path):
    # As GLib and KDE read them: no interpolation, keys case-sensitive.
    parser = configparser.RawConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser


def check_files(prefix, root):
    share = os.path.join(prefix, "share")
    # Caja and PCManFM-Qt: each action's profile says what it runs and on what.
    for name in ("split", "join", "verify"):
        path = os.path.join(share, "file-manager", "actions", "varo-%s.desktop" % name)
        action = read_key_file(path)
        assert action["Desktop Entry"]["Type"] == "Action", path
        assert action["Desktop Entry"]["Icon"] == "varo", path
        assert action["Desktop Entry"].get("Name[ru]"), path
        profile = action["X-Action-Profile " + action["Desktop Entry"]["Profiles"].rstrip(";")]
        assert profile["Exec"].startswith("varo "), path
    # Dolphin: every action the service menus name is there, with an Exec.
    for path in sorted(os.listdir(os.path.join(share, "kio", "servicemenus"))):
        menu = read_key_file(os.path.join(share, "kio", "servicemenus", path))
        assert menu["Desktop Entry"]["Type"] == "Service", path
        for act in filter(None, menu["Desktop Entry"]["Actions"].split(";")):
            assert menu["Desktop Action " + act]["Exec"].startswith("varo "), (path, act)
            # Every selected file to one run, but the window opens one.
            assert menu["Desktop Action " + act]["Exec"].endswith(" %f" if act == "split" else " %F"), (path, act)
            assert menu["Desktop Action " + act].get("Name[ru]"), (path, act)
    # Nemo: the keys nemo requires of an action.
    for path in sorted(os.listdir(os.path.join(share, "nemo", "actions"))):
        action = read_key_file(os.path.join(share, "nemo", "actions", path))["Nemo Action"]
        # Join and Verify take every selected file, Split one.
        selection = "s" if "split" in path else "notnone"
        assert action["Exec"].startswith("varo ") and action["Selection"] == selection, path
        assert action["Exec"].endswith(" %F"), path
        assert "Extensions" in action or "Mimetypes" in action, path
    # The type the fragments have, which Dolphin's and Nemo's Join and Verify go by.
    ET.parse(os.path.join(share, "mime", "packages", "varo.xml"))
    mime = os.path.join(root, "mime")
    shutil.copytree(os.path.join(share, "mime"), mime)
    subprocess.run(["update-mime-database", mime], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(mime, "globs2"), encoding="utf-8") as f:
        globs = f.read()
    assert "80:application/x-varo-fragment:*.@*" in globs
    for ext in ("sfv", "md5", "sha1", "sha256", "sha512"):
        assert "40:application/x-varo-checksums:*.%s" % ext in globs, ext
    # Nautilus's extension at least compiles, and offers what it should on what Nautilus
    # would hand it.
    extension = os.path.join(share, "nautilus-python", "extensions", "varo-nautilus.py")
    subprocess.run([sys.executable, "-m", "py_compile", extension], check=True)
    check_nautilus(extension)
    # Thunar's actions go into the user's file beside what is there, and out again.
    config = os.path.join(root, "config")
    os.makedirs(os.path.join(config, "Thunar"))
    uca = os.path.join(config, "Thunar", "uca.xml")
    mine = ('<?xml version="1.0" encoding="UTF-8"?>\n<actions>\n<action><icon>x</icon><name>Mine</name>'
            '<unique-id>1-1</unique-id><command>true %f</command><description></description>'
            '<patterns>*</patterns><directories/></action>\n</actions>\n')
    with open(uca, "w") as f:
        f.write(mine)
    tool = os.path.join(prefix, "bin", "varo-thunar-actions")
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    for _ in range(2):  # twice: no second copy
        subprocess.run([tool, "add"], env=env, check=True, stdout=subprocess.DEVNULL)
    ids = [a.findtext("unique-id") for a in ET.parse(uca).getroot().findall("action")]
    assert ids == ["1-1", "varo-split", "varo-join", "varo-verify"], ids
    commands = [a.findtext("command") for a in ET.parse(uca).getroot().findall("action")[1:]]
    assert commands == ["varo --open -- %f", "varo --in-window -- %F", "varo --in-window --verify -- %F"], commands
    subprocess.run([tool, "remove"], env=env, check=True, stdout=subprocess.DEVNULL)
    actions = ET.parse(uca).getroot().findall("action")
    assert [a.findtext("name") for a in actions] == ["Mine"]
    # A file it cannot read is left alone.
    with open(uca, "w") as f:
        f.write("<actions><action>")
    assert subprocess.run([tool, "add"], env=env, stderr=subprocess.DEVNULL).returncode == 1
    with open(uca) as f:
        assert f.read() == "<actions><action>"
    print("the Caja, PCManFM-Qt, Dolphin, Nemo, Nautilus and Thunar files read as their managers read them")


def main():
    build = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="varo-menus-")
    try:
        prefix = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        check_files(prefix, root)
        missing = [t for t in ("pcmanfm-qt", "Xvfb", "dbus-daemon", "xdotool") if not shutil.which(t)]
        if missing:
            print("skipped the file manager: missing " + " ".join(missing))
            return SKIP
        # The fragments' type as the .deb's trigger would make it.
        subprocess.run(["update-mime-database", os.path.join(prefix, "share", "mime")], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check_pcmanfm(build, prefix, os.path.join(root, "pcmanfm"))
        return 0
    finally:
        if os.environ.get("VARO_KEEP"):
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
