# Split, Join and Verify in the context menu of Nautilus (GNOME Files), through
# nautilus-python; the same names as the other file managers' menus match.
import fnmatch
import locale
import os
import subprocess

from gi.repository import GObject, Nautilus

# A fragment, checksum list or recovery file of Varo's own sets; the first volume of a
# set cut by another tool.
OWN = ["*.@*"]
FOREIGN = ["*.000", "*.001", "*.00", "*.aa"]
# Another tool's checksum file, beside the set it names.
CHECKSUMS = ["*.sfv", "*.md5", "*.sha1", "*.sha256", "*.sha512"]

TEXTS = {
    "split": ("Split with Varo...", "Разрезать в Varo..."),
    "join": ("Join with Varo", "Собрать в Varo"),
    "verify": ("Verify with Varo", "Проверить в Varo"),
}


def _russian():
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"):
        value = os.environ.get(name)
        if value:
            return value.startswith("ru")
    return (locale.getlocale()[0] or "").startswith("ru")


def _text(key):
    return TEXTS[key][1 if _russian() else 0]


def _matches(name, patterns):
    return any(fnmatch.fnmatchcase(name, p) for p in patterns)


class VaroMenu(GObject.GObject, Nautilus.MenuProvider):
    def _item(self, key, args, paths):
        item = Nautilus.MenuItem(name="Varo::" + key, label=_text(key), icon="varo")
        # A list of arguments: no shell sees the files' names.
        item.connect("activate", lambda _item: subprocess.Popen(["varo"] + args + ["--"] + paths))
        return item

    def get_file_items(self, *args):
        # Nautilus 43 passes the files alone; older ones the window first.
        files = args[-1]
        if not files or any(f.is_directory() for f in files):
            return []
        paths = [f.get_location().get_path() for f in files]
        if not all(paths):
            return []
        names = [os.path.basename(p) for p in paths]
        # Several selected files join or check each set once, in one run.
        items = [self._item("split", ["--open"], paths)] if len(paths) == 1 else []
        if all(_matches(n, OWN + FOREIGN + CHECKSUMS) for n in names):
            items.append(self._item("join", ["--in-window"], paths))
        if all(_matches(n, OWN + CHECKSUMS) for n in names):
            items.append(self._item("verify", ["--in-window", "--verify"], paths))
        return items
