"""Menus and tray icons as a page on the platform host builds them: popups driven with the
keyboard through xdotool, a window menu bar with a working accelerator, and tray icons on a
session bus without a tray host and with a stand-in one (a StatusNotifierWatcher spoken to over
the bus's own wire protocol: no D-Bus binding for Python is installed)."""
import os
import socket
import struct
import subprocess
import threading
import unittest
import urllib.parse

import e2elib


def geometry(wid):
    """Where the X server puts WID on the root window: (x, y, width, height)."""
    g = e2elib.client_geometry(wid)
    return g["x"], g["y"], g["width"], g["height"]


def origin(wid):
    return geometry(wid)[:2]


def main_window():
    """The shell's window: the largest of its visible windows (popups are small)."""
    wins = e2elib.wait_for(e2elib.visible_windows, timeout=20, what="the main window")
    return max(wins, key=lambda w: geometry(w)[2] * geometry(w)[3])


# --- a minimal D-Bus peer -------------------------------------------------------------------------

_ALIGN = {"y": 1, "b": 4, "n": 2, "q": 2, "i": 4, "u": 4, "x": 8, "t": 8, "d": 8, "s": 4, "o": 4, "g": 1,
          "a": 4, "(": 8, "{": 8, "v": 1, "h": 4}
_FIXED = {"y": "B", "b": "I", "n": "h", "q": "H", "i": "i", "u": "I", "x": "q", "t": "Q", "d": "d", "h": "I"}


def _one_type(sig, i=0):
    """The end of the single complete type that starts at sig[i]."""
    c = sig[i]
    if c == "a":
        return _one_type(sig, i + 1)
    if c in "({":
        close, depth, j = {"(": ")", "{": "}"}[c], 0, i
        while True:
            if sig[j] == c:
                depth += 1
            elif sig[j] == close:
                depth -= 1
                if depth == 0:
                    return j + 1
            j += 1
    return i + 1


def _types(sig):
    out, i = [], 0
    while i < len(sig):
        j = _one_type(sig, i)
        out.append(sig[i:j])
        i = j
    return out


class _Writer:
    def __init__(self):
        self.buf = bytearray()

    def pad(self, n):
        self.buf += b"\0" * (-len(self.buf) % n)

    def put(self, t, v):
        c = t[0]
        self.pad(_ALIGN[c])
        if c in _FIXED:
            self.buf += struct.pack("<" + _FIXED[c], int(v) if c == "b" else v)
        elif c in "so":
            b = v.encode()
            self.buf += struct.pack("<I", len(b)) + b + b"\0"
        elif c == "g":
            b = v.encode()
            self.buf += bytes([len(b)]) + b + b"\0"
        elif c == "v":
            vt, vv = v
            self.put("g", vt)
            self.put(vt, vv)
        elif c == "a":
            at = len(self.buf)
            self.buf += b"\0\0\0\0"
            self.pad(_ALIGN[t[1]])
            start = len(self.buf)
            items = v.items() if t[1] == "{" else v
            for e in items:
                self.put(t[1:], e)
            struct.pack_into("<I", self.buf, at, len(self.buf) - start)
        elif c in "({":
            for ft, fv in zip(_types(t[1:-1]), v):
                self.put(ft, fv)


class _Reader:
    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def get(self, t):
        c = t[0]
        self.pos += -self.pos % _ALIGN[c]
        if c in _FIXED:
            f = "<" + _FIXED[c]
            (v,) = struct.unpack_from(f, self.data, self.pos)
            self.pos += struct.calcsize(f)
            return bool(v) if c == "b" else v
        if c in "so":
            (n,) = struct.unpack_from("<I", self.data, self.pos)
            v = self.data[self.pos + 4:self.pos + 4 + n].decode()
            self.pos += 5 + n
            return v
        if c == "g":
            n = self.data[self.pos]
            v = self.data[self.pos + 1:self.pos + 1 + n].decode()
            self.pos += 2 + n
            return v
        if c == "v":
            vt = self.get("g")
            return self.get(vt)
        if c == "a":
            (n,) = struct.unpack_from("<I", self.data, self.pos)
            self.pos += 4
            self.pos += -self.pos % _ALIGN[t[1]]
            end, out = self.pos + n, []
            while self.pos < end:
                out.append(self.get(t[1:]))
            return dict(out) if t[1] == "{" else out
        if c in "({":
            return tuple(self.get(ft) for ft in _types(t[1:-1]))
        raise ValueError("type %r" % t)


class Bus:
    """One connection to the session bus: method calls with replies, and a loop that answers
    calls made to us."""
    CALL, RETURN, ERROR, SIGNAL = 1, 2, 3, 4

    def __init__(self):
        addr = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        kind, _, rest = addr.partition(":")
        opts = dict(kv.split("=", 1) for kv in rest.split(","))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(opts["path"] if "path" in opts else "\0" + opts["abstract"])
        self.sock.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        if not self._line().startswith(b"OK "):
            raise RuntimeError("the bus refused us")
        self.sock.sendall(b"BEGIN\r\n")
        self.serial = 0
        self.lock = threading.Lock()
        self.unique = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")[0]

    def _line(self):
        out = b""
        while not out.endswith(b"\r\n"):
            out += self.sock.recv(1)
        return out

    def _recv_exact(self, n):
        out = bytearray()
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("the bus closed the connection")
            out += chunk
        return bytes(out)

    def send(self, kind, fields, sig="", args=(), flags=0):
        with self.lock:
            self.serial += 1
            body = _Writer()
            for t, v in zip(_types(sig), args):
                body.put(t, v)
            hdr = _Writer()
            if sig:
                fields = {**fields, 8: ("g", sig)}
            hdr.put("(yyyyuua(yv))", (ord("l"), kind, flags, 1, len(body.buf), self.serial, sorted(fields.items())))
            hdr.pad(8)
            self.sock.sendall(bytes(hdr.buf) + bytes(body.buf))
            return self.serial

    def read(self):
        """The next message: (type, serial, header fields, body values)."""
        fixed = self._recv_exact(16)
        body_len, serial, fields_len = struct.unpack_from("<III", fixed, 4)
        data = fixed + self._recv_exact(fields_len + (-(16 + fields_len) % 8) + body_len)
        r = _Reader(data, 12)
        fields = dict(r.get("a(yv)"))
        r.pos += -r.pos % 8
        values = [r.get(t) for t in _types(fields.get(8, ""))]
        return data[1], serial, fields, values

    def call(self, dest, path, iface, member, sig="", args=()):
        """A blocking call on a connection that serves nothing else; an error reply raises."""
        serial = self.send(self.CALL, {1: ("o", path), 2: ("s", iface), 3: ("s", member), 6: ("s", dest)}, sig, args)
        while True:
            kind, _, fields, values = self.read()
            if kind in (self.RETURN, self.ERROR) and fields.get(5) == serial:
                if kind == self.ERROR:
                    raise RuntimeError("%s: %s" % (fields.get(4), values))
                return values

    def close(self):
        # shutdown first: a plain close leaves the connection up while a thread waits in recv
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class FakeWatcher(threading.Thread):
    """Plays the desktop's tray host: owns org.kde.StatusNotifierWatcher and records the items
    that register with it."""
    NAME = "org.kde.StatusNotifierWatcher"
    IFACE = "org.kde.StatusNotifierWatcher"

    def __init__(self):
        super().__init__(daemon=True)
        self.bus = Bus()
        self.items = []  # (bus name, object path)
        self.cond = threading.Condition()
        (code,) = self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", "su", (self.NAME, 4))
        if code != 1:
            raise RuntimeError("could not own %s (answer %d)" % (self.NAME, code))

    def props(self):
        with self.cond:
            names = ["%s%s" % i for i in self.items]
        return {"IsStatusNotifierHostRegistered": ("b", True), "ProtocolVersion": ("i", 0),
                "RegisteredStatusNotifierItems": ("as", names)}

    def run(self):
        try:
            while True:
                kind, serial, f, args = self.bus.read()
                if kind == Bus.CALL and 7 in f:
                    self.handle(serial, f, args)
        except (EOFError, OSError):
            pass

    def _reply(self, serial, f, sig="", args=()):
        self.bus.send(Bus.RETURN, {5: ("u", serial), 6: ("s", f[7])}, sig, args)

    def handle(self, serial, f, args):
        iface, member = f.get(2), f.get(3)
        if (iface, member) == (self.IFACE, "RegisterStatusNotifierItem"):
            path = args[0]
            item = (f[7], path) if path.startswith("/") else (path, "/StatusNotifierItem")
            with self.cond:
                self.items.append(item)
                self.cond.notify_all()
            self._reply(serial, f)
        elif (iface, member) == (self.IFACE, "RegisterStatusNotifierHost"):
            self._reply(serial, f)
        elif (iface, member) == ("org.freedesktop.DBus.Properties", "GetAll"):
            self._reply(serial, f, "a{sv}", (self.props(),))
        elif (iface, member) == ("org.freedesktop.DBus.Properties", "Get") and args[1] in self.props():
            self._reply(serial, f, "v", (self.props()[args[1]],))
        elif member == "Ping":
            self._reply(serial, f)
        else:
            self.bus.send(Bus.ERROR, {4: ("s", "org.freedesktop.DBus.Error.UnknownMethod"), 5: ("u", serial),
                                      6: ("s", f[7])}, "s", ("no %s.%s here" % (iface, member),))

    def wait_item(self, timeout=20):
        with self.cond:
            if not self.cond.wait_for(lambda: self.items, timeout):
                raise AssertionError("no tray item registered with the watcher")
            return self.items[-1]


def item_props(bus, item):
    """The StatusNotifierItem properties an item publishes."""
    return bus.call(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll", "s",
                    ("org.kde.StatusNotifierItem",))[0]


def menu_labels(bus, item, menu_path):
    """The labels of the top entries of an item's exported menu (com.canonical.dbusmenu)."""
    _, layout = bus.call(item[0], menu_path, "com.canonical.dbusmenu", "GetLayout", "iias", (0, -1, []))
    return [child[1].get("label") for child in layout[2] if child[1].get("visible", True)]


def pixel(path):
    """The first pixel of an image file, as RGBA."""
    out = subprocess.run(["convert", path + "[0]", "-depth", "8", "rgba:-"], capture_output=True, check=True,
                         timeout=30).stdout
    return tuple(out[:4])


class MenuTest(e2elib.ShellTest):
    def assertNear(self, got, want, slack=8):
        self.assertTrue(all(abs(g - w) <= slack for g, w in zip(got, want)), "%s is not near %s" % (got, want))

    def popup_window(self, main):
        return e2elib.wait_for(lambda: [w for w in e2elib.visible_windows() if w != main], timeout=20,
                               what="the popup menu")[0]

    def test_menu_built_edited_popped_up_and_activated(self):
        e2elib.xdotool("mousemove", 1900, 1070)  # out of the popup's way
        self.start_shell(e2elib.url("menu/menu.html"))
        r = e2elib.wait_result("menu-built", timeout=60)["body"]

        check, menu = r["check"], r["menu"]
        self.assertEqual((check["id"], check["kind"]), ("check-1", "Check"))
        self.assertEqual(menu["kind"], "Menu")
        items = r["items"]["resolved"]
        self.assertEqual([(i["id"], i["kind"]) for i in items][:2], [("check-1", "Check"), ("item-2", "MenuItem")])
        self.assertEqual(items[2]["kind"], "Predefined")
        self.assertEqual(items[0]["rid"], check["rid"])  # the same node keeps its resource id
        self.assertEqual(r["get"]["resolved"], items[1])
        self.assertEqual(r["getMissing"], {"resolved": None})

        self.assertEqual(r["text"], {"resolved": "Refresh"})
        self.assertEqual(r["setText"], {"resolved": None})
        self.assertEqual(r["textAfter"], {"resolved": "Reload"})
        self.assertEqual([r["checked0"], r["checked1"], r["checked2"]],
                         [{"resolved": False}, {"resolved": True}, {"resolved": False}])
        self.assertEqual(r["checkedOnPlain"], {"rejected": "a MenuItem has no check mark"})
        self.assertEqual([r["enabled0"], r["enabled1"]], [{"resolved": False}, {"resolved": True}])
        self.assertEqual(r["textOfMenu"], {"rejected": "a Menu has no text"})

        self.assertEqual(r["accel"], {"resolved": None})
        self.assertEqual(r["badAccel"], {"rejected": "invalid accelerator `Ctrl+Nope`: unknown key `Nope`"})
        self.assertEqual(r["setIcon"], {"resolved": None})
        self.assertEqual(r["clearIcon"], {"resolved": None})
        self.assertEqual(r["iconOnPlain"], {"rejected": "a MenuItem has no icon"})
        self.assertEqual(r["badIcon"], {"rejected": "resource id %d is not an image" % check["rid"]})

        self.assertEqual(r["insert"], {"resolved": None})
        self.assertEqual(r["afterInsert"][:3], ["check-1", "extra", "item-2"])
        self.assertIn("past the end", r["insertPastEnd"]["rejected"])
        self.assertEqual(r["remove"], {"resolved": None})
        self.assertEqual(r["removeAgain"], {"rejected": "the item is not in this menu"})
        self.assertEqual(r["removeAt"]["resolved"]["id"], "icon-3")
        self.assertEqual(r["removeAtPastEnd"], {"resolved": None})
        self.assertEqual(r["afterEdits"][:2], ["check-1", "item-2"])
        self.assertEqual(len(r["afterEdits"]), 3)
        self.assertIn("a Menu cannot be an item", r["menuInItself"]["rejected"])
        self.assertEqual(r["unknownKind"], {"rejected": "unknown menu item kind `Radio`"})
        self.assertEqual(r["nsWindows"], {"rejected": "set_as_windows_menu_for_nsapp is not supported on this platform"})
        self.assertEqual(r["nsHelp"], {"rejected": "set_as_help_menu_for_nsapp is not supported on this platform"})
        self.assertEqual(r["defaultItems"], ["Submenu"] * 5)

        main = main_window()
        wx, wy = origin(main)

        # A popup at a position in the window; Down selects the check item, Return activates it.
        p = e2elib.wait_result("menu-popped-1", timeout=30)["body"]
        self.assertEqual(p["popup1"], {"resolved": None})
        self.assertNear(origin(self.popup_window(main)), (wx + 40, wy + 40))
        e2elib.xdotool("mousemove", wx + 600, wy + 500)  # where the next popup opens
        e2elib.xdotool("key", "Down", "Return")
        p = e2elib.wait_result("menu-popped-2", timeout=30)["body"]
        self.assertEqual(p["events1"], ["check-1"])
        self.assertEqual(p["checkedAfter1"], {"resolved": True})  # the user's click toggled it

        # A popup at the cursor; the second entry this time.
        self.assertEqual(p["popup2"], {"resolved": None})
        self.assertNear(origin(self.popup_window(main)), (wx + 600, wy + 500))
        e2elib.xdotool("key", "Down", "Down", "Return")
        p = e2elib.wait_result("menu-bar", timeout=30)["body"]
        self.assertEqual(p["events2"], ["check-1", "item-2"])
        self.assertEqual(p["checkedAfter2"], {"resolved": True})

        # The window menu bar takes room above the page, and the page still answers.
        self.assertEqual(p["windowMenu"], {"resolved": None})
        self.assertLess(p["heights"][1], p["heights"][0])
        self.assertEqual(p["stillAnswers"], {"resolved": "1.2.0"})
        self.assertEqual(p["notAMenu"], {"rejected": "only a Menu can be a window menu"})
        e2elib.wait_for(lambda: [w for w in e2elib.visible_windows() if w != main] == [], timeout=20,
                        what="the popups to close")
        e2elib.xdotool("windowactivate", "--sync", main)
        e2elib.xdotool("key", "ctrl+m")
        p = e2elib.wait_result("menu-done", timeout=30)["body"]
        self.assertEqual(p["events3"], ["check-1", "item-2", "check-1"])
        self.assertEqual(p["checkedAfter3"], {"resolved": False})
        self.assertEqual(p["close"], {"resolved": None})
        self.assertEqual(p["afterClose"], {"rejected": "resource id %d is not a menu or menu item" % check["rid"]})
        self.assertEqual([i["id"] for i in p["barItems"]["resolved"]], ["check-1"])


class MenuBoundsTest(e2elib.ShellTest):
    # The menu model's bounds: nesting depth, and entries of the tree with shared nodes expanded.
    MAX_DEPTH, MAX_SIZE = 16, 512
    TOO_DEEP = "the menu would nest deeper than 16 levels"
    ABOVE_TOO_DEEP = "a menu that holds this one would nest deeper than 16 levels"
    COUNTED = " (a shared submenu counts every time it appears)"
    TOO_BIG = "the menu would show more than 512 entries" + COUNTED
    ABOVE_TOO_BIG = "a menu that holds this one would show more than 512 entries" + COUNTED

    def test_trees_past_the_bounds_are_refused_and_the_largest_allowed_still_shows(self):
        e2elib.xdotool("mousemove", 1900, 1070)  # out of the popup's way
        self.start_shell(e2elib.url("menu/bounds.html?depth=%d&size=%d" % (self.MAX_DEPTH, self.MAX_SIZE)))
        r = e2elib.wait_result("bounds", timeout=120)["body"]
        version = {"resolved": "1.2.0"}

        self.assertEqual(r["inlineAtBound"]["resolved"]["kind"], "Menu")
        self.assertEqual(r["inlinePast"], {"rejected": self.TOO_DEEP})
        self.assertEqual(r["inlineFarPast"], {"rejected": self.TOO_DEEP})
        # each cut to 64 bytes and an ellipsis
        cut = lambda text: text[:64] + "\u2026"
        mega = "x" * 100
        self.assertEqual([e["rejected"] for e in r["echoes"]], [
            'a menu item is a resource id or {"kind": ..., "options": {...}}, not ' + cut('"' + mega),
            "unknown menu item kind `" + cut(mega) + "`",
            "unknown menu item kind `" + cut(mega) + "`",
            'a menu item is a resource id or {"kind": ..., "options": {...}}, not ' + cut("[" * 100),
            "a menu item is named by its resource id (a number), not " + cut('{"rid":"' + mega),
        ])
        self.assertIn("rid", r["textAtBound"]["resolved"])
        too_long = {"rejected": "a menu item's text is longer than 4096 bytes"}
        self.assertEqual(r["textPast"], too_long)
        self.assertEqual(r["setTextPast"], too_long)
        self.assertEqual(r["alive1"], version)

        self.assertEqual(r["fromBelow"], {"levels": self.MAX_DEPTH, "refusal": self.ABOVE_TOO_DEEP, "lowestItems": 0})
        self.assertEqual(r["fromAbove"], {"levels": self.MAX_DEPTH, "refusal": self.TOO_DEEP, "lowestItems": 0})
        self.assertEqual(r["alive2"], version)

        # Sizes 3 * 2^k - 1 per level k: the last one that fits, and the refusal of the next.
        levels = r["doublingLevels"]
        self.assertLessEqual(3 * 2 ** (levels - 1) - 1, self.MAX_SIZE)
        self.assertGreater(3 * 2 ** levels - 1, self.MAX_SIZE)
        self.assertEqual(r["doublingRefusal"], self.TOO_BIG)
        # Shown twice in a menu: 1 + 2 * (1 + n) entries may not pass the bound.
        self.assertEqual(r["sharedAppended"], (self.MAX_SIZE - 1) // 2 - 1)
        self.assertEqual(r["sharedRefusal"], self.ABOVE_TOO_BIG)
        self.assertEqual(r["sharedItems"], r["sharedAppended"])
        self.assertEqual(r["alive3"], version)

        self.assertEqual(r["bigOneMore"], {"rejected": self.ABOVE_TOO_BIG})
        self.assertEqual(r["bigItems"], r["fillCount"])

        # The largest tree allowed pops up; the keyboard opens every level of the doubling
        # tree down to its leaf and activates it.
        main = main_window()
        p = e2elib.wait_result("bounds-popup", timeout=60)["body"]
        self.assertEqual(p["popup"], {"resolved": None})
        e2elib.wait_for(lambda: [w for w in e2elib.visible_windows() if w != main], timeout=20, what="the popup menu")
        e2elib.xdotool("key", "Down", *["Right"] * levels, "Return")
        p = e2elib.wait_result("bounds-done", timeout=60)["body"]
        self.assertEqual(p["events"], ["leaf"])
        self.assertEqual(p["bar"], {"resolved": None})
        self.assertLess(p["heights"][1], p["heights"][0])
        self.assertEqual(p["alive4"], version)
        print("\nlargest allowed menu: popup %.1f ms, menu bar %.1f ms (page round trip)" % (p["popupMs"], p["barMs"]))


class TrayWithHostTest(e2elib.ShellTest):
    def test_tray_icon_published_to_the_tray_host(self):
        watcher = FakeWatcher()
        self.addCleanup(watcher.bus.close)  # gives the name up for the tests after this one
        watcher.start()
        probe = Bus()
        self.addCleanup(probe.close)
        icons = os.path.join(os.environ["TMPDIR"], "tray icons")
        self.start_shell(e2elib.url("menu/tray.html?" + urllib.parse.urlencode({"dir": icons})))
        r = e2elib.wait_result("tray", timeout=60)["body"]

        made = r["made"]["resolved"]
        self.assertEqual(made["id"], "sports")
        self.assertEqual(r["lookup"], {"resolved": made})
        self.assertEqual(r["lookupMissing"], {"resolved": None})
        self.assertEqual(r["badMenu"], {"rejected": "a tray icon's menu must be a Menu"})
        self.assertEqual(r["duplicate"], {"rejected": "a tray icon with the id `sports` already exists"})
        for key in ("setTitle", "setTooltip", "setVisible", "asTemplate", "leftClick", "setDir"):
            self.assertEqual(r[key], {"resolved": None}, key)
        self.assertEqual(r["relativeDir"], {"rejected": "the tray's icon folder must be an absolute path"})
        self.assertRegex(r["notATray"]["rejected"], r"^resource id \d+ is not a tray icon$")

        item = watcher.wait_item()
        props = e2elib.wait_for(lambda: (lambda p: p if p["Status"] == "Passive" else None)(item_props(probe, item)),
                                what="the hidden item")
        self.assertEqual(props["Title"], "Talvo sports")
        self.assertEqual(props["Category"], "ApplicationStatus")
        first_icon = props["IconName"]
        # the icon lives in a folder of its own inside the one the page chose, as a PNG file
        self.assertEqual(os.path.dirname(os.path.dirname(first_icon)), icons)
        self.assertTrue(os.path.basename(os.path.dirname(first_icon)).startswith("deskview-tray-"))
        self.assertEqual(os.stat(os.path.dirname(first_icon)).st_mode & 0o777, 0o700)
        self.assertEqual(pixel(first_icon), (200, 30, 30, 255))
        self.assertEqual(menu_labels(probe, item, props["Menu"]), ["Open"])

        e2elib.write_page("menu/tray-go-1.txt", "go")
        s = e2elib.wait_result("tray-2", timeout=30)["body"]
        self.assertEqual(s, {"setIcon": {"resolved": None}, "setVisible": {"resolved": None},
                             "setMenu": {"resolved": None}})
        props = item_props(probe, item)
        self.assertEqual(props["Status"], "Active")
        self.assertNotEqual(props["IconName"], first_icon)  # a new name, or hosts keep the old picture
        self.assertFalse(os.path.exists(first_icon))
        self.assertEqual(pixel(props["IconName"]), (30, 30, 200, 255))
        self.assertEqual(menu_labels(probe, item, props["Menu"]), [])

        e2elib.write_page("menu/tray-go-2.txt", "go")
        t = e2elib.wait_result("tray-3", timeout=30)["body"]
        self.assertEqual(t, {"remove": {"resolved": True}, "lookup": {"resolved": None},
                             "afterRemove": {"rejected": "the tray icon `sports` has been removed"}})

        def gone():
            try:
                item_props(probe, item)
                return False
            except RuntimeError:
                return True
        e2elib.wait_for(gone, what="the item to leave the bus")
        self.assertFalse(os.path.exists(os.path.dirname(props["IconName"])))


class TrayWithoutHostTest(e2elib.ShellTest):
    def test_tray_icon_is_refused_without_a_tray_host(self):
        probe = Bus()
        self.addCleanup(probe.close)
        e2elib.wait_for(lambda: not probe.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "NameHasOwner", "s", (FakeWatcher.NAME,))[0],
                        what="no tray host on the bus")
        self.start_shell(e2elib.url("menu/tray.html"))
        r = e2elib.wait_result("tray", timeout=60)["body"]
        self.assertEqual(r["made"], {"rejected": "no tray host: nothing on the session bus owns "
                                                  "org.kde.StatusNotifierWatcher, so this desktop cannot show tray icons"})
        self.assertEqual(r["lookup"], {"resolved": None})
        self.assertEqual(r["lookupMissing"], {"resolved": None})
        self.assertEqual(r["removeMissing"], {"resolved": False})
        self.assertEqual(r["badMenu"], {"rejected": "a tray icon's menu must be a Menu"})


if __name__ == "__main__":
    unittest.main()
