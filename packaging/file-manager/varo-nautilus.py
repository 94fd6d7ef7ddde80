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
    def _item(self, key, args, path):
        item = Nautilus.MenuItem(name="Varo::" + key, label=_text(key), icon="varo")
        # A list of arguments: no shell sees the file's name.
        item.connect("activate", lambda _item: subprocess.Popen(["varo"] + args + ["--", path]))
        return item

    def get_file_items(self, *args):
        # Nautilus 43 passes the files alone; older ones the window first.
        files = args[-1]
        if len(files) != 1 or files[0].is_directory():
            return []
        path = files[0].get_location().get_path()
        if not path:
            return []
        name = os.path.basename(path)
        items = [self._item("split", ["--open"], path)]
        if _matches(name, OWN) or _matches(name, FOREIGN):
            items.append(self._item("join", ["--in-window"], path))
        if _matches(name, OWN):
            items.append(self._item("verify", ["--in-window", "--verify"], path))
        return items
