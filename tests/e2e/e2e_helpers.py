"""Helpers for the end-to-end tests: start the program in a home of its own, find its window and
its tray icon, click the icon and the menu the way a panel does, and wait for conditions.

Every wait polls a condition with a time limit; nothing sleeps for a fixed time to let things
settle.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

TITLE = "ジョルベルハブ"
SNI_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"
START_LIMIT = 30.0  # seconds; a cold WebKit start on a loaded CI machine can take a while


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, limit, what):
    """Polls `condition` until it gives a true value, and returns that value."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {limit:g} s waiting for {what}")
        time.sleep(0.05)


def run_quiet(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          check=False)


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


class PrivateBus:
    """A session bus of a case's own, with no panel's watcher until start_watcher()."""

    def __init__(self, case_dir):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        self.address = self.proc.stdout.readline().strip()
        check(self.address, "dbus-daemon gave no address")
        self.record = os.path.join(case_dir, "sni-items")
        open(self.record, "w", encoding="utf-8").close()
        self.watcher = None

    def start_watcher(self, host=True):
        """Starts the panel's watcher; with host=False it has no host until register_host()."""
        watcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_sni_watcher.py")
        self.watcher = subprocess.Popen(
            [sys.executable, watcher, *([] if host else ["--no-host"]), self.record],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        bus = self.connection()
        wait_until(lambda: bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (WATCHER,)), None, Gio.DBusCallFlags.NONE, 5000,
            None).unpack()[0], 20, "the panel's watcher")

    def register_host(self):
        """A panel's host registers with the watcher."""
        self.connection().call_sync(WATCHER, "/StatusNotifierWatcher", WATCHER,
                                    "RegisterStatusNotifierHost",
                                    GLib.Variant("(s)", ("org.kde.StatusNotifierHost-e2e",)),
                                    None, Gio.DBusCallFlags.NONE, 5000, None)

    def connection(self):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)

    def stop(self):
        for proc in (self.watcher, self.proc):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=10)


class App:
    """One run of the program with HOME and the XDG folders in a folder of its own."""

    def __init__(self, case_dir, args=(), binary=None, env=None, bus=None):
        self.case_dir = case_dir
        self.bus = bus
        self.home = os.path.join(case_dir, "home")
        self.config = os.path.join(case_dir, "config")
        self.data = os.path.join(case_dir, "data")
        for folder in (self.home, self.data, os.path.join(case_dir, "cache"),
                       os.path.join(case_dir, "runtime")):
            os.makedirs(folder, exist_ok=True)
        os.chmod(os.path.join(case_dir, "runtime"), 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": os.path.join(case_dir, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(case_dir, "runtime"),
        })
        if bus:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        if env:
            for key, value in env.items():
                if value is None:
                    self.env.pop(key, None)
                else:
                    self.env[key] = value
        self.binary = binary or os.environ["JORVEL_BIN"]
        self.args = list(args)
        self.proc = None
        self.stderr_path = os.path.join(case_dir, "stderr.txt")

    def start(self):
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([self.binary, *self.args], env=self.env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=err, start_new_session=True)
        return self

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, limit=START_LIMIT):
        try:
            return self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"the program did not end within {limit:g} s") from expired

    def stop(self):
        """Ends the program and its web processes, whatever state it is in."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        # The web processes share the process group and outlive a killed parent for a moment.
        wait_until(lambda: not group_alive(self.proc.pid), 10, "the web processes to end")

    # --- the window -------------------------------------------------------------------------

    def windows(self, visible_only=False):
        args = ["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name", f"^{TITLE}$"]
        if visible_only:
            args.insert(2, "--onlyvisible")
        return [int(line) for line in run_quiet(args).stdout.split()]

    def wait_window(self, visible=True, limit=START_LIMIT):
        """Waits until the window exists and is (or is not) mapped; returns its X id."""
        def ready():
            check(self.alive(), f"the program ended early:\n{self.stderr()}")
            found = self.windows()
            if not found:
                return None
            shown = self.windows(visible_only=True)
            if visible:
                return shown[0] if shown else None
            return found[0] if not shown else None
        state = "shown" if visible else "hidden"
        return wait_until(ready, limit, f"the window {TITLE} to be {state}")

    # --- the tray icon ----------------------------------------------------------------------

    def tray_item(self, limit=START_LIMIT):
        """The (bus name, object path) the program registered with the panel's watcher."""
        record = self.bus.record if self.bus else os.environ["E2E_SNI_RECORD"]
        pid = str(self.proc.pid)

        def registered():
            check(self.alive(), f"the program ended early:\n{self.stderr()}")
            with open(record, encoding="utf-8") as lines:
                for line in lines:
                    fields = line.split()
                    if len(fields) == 3 and fields[0] == pid:
                        return fields[1], fields[2]
            return None
        return wait_until(registered, limit, "the tray icon to register")

    def tray_call(self, method, params=None, interface=SNI_INTERFACE, path=None):
        name, item_path = self.tray_item()
        bus = self.bus.connection() if self.bus else session_bus()
        return bus.call_sync(name, path or item_path, interface, method, params, None,
                                       Gio.DBusCallFlags.NONE, 5000, None)

    def tray_property(self, prop):
        reply = self.tray_call("Get", GLib.Variant("(ss)", (SNI_INTERFACE, prop)),
                               interface="org.freedesktop.DBus.Properties")
        return reply.unpack()[0]

    def click_tray(self, method="Activate"):
        self.tray_call(method, GLib.Variant("(ii)", (0, 0)))

    def menu_items(self):
        """The top level of the tray menu: [(id, label, enabled)]."""
        menu_path = self.tray_property("Menu")
        layout = self.tray_call("GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                                interface=MENU_INTERFACE, path=menu_path).unpack()
        _, (_, _, children) = layout
        return [(child[0], child[1].get("label", ""), child[1].get("enabled", True))
                for child in children]

    def choose_menu_item(self, label, timestamp=0):
        """Chooses the item as a panel does; `timestamp` is the X time of the user's click, or 0
        when the panel gives none."""
        matches = [item_id for item_id, text, _ in self.menu_items() if text == label]
        check(len(matches) == 1, f"tray menu has no single item {label!r}: {self.menu_items()}")
        self.tray_call("Event", GLib.Variant("(isvu)", (matches[0], "clicked",
                                                         GLib.Variant("i", 0), timestamp)),
                       interface=MENU_INTERFACE, path=self.tray_property("Menu"))


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return False
    return True


def window_size(window_id):
    info = run_quiet(["xwininfo", "-id", str(window_id)]).stdout
    width = re.search(r"Width: (\d+)", info)
    height = re.search(r"Height: (\d+)", info)
    check(width and height, f"xwininfo gave no size:\n{info}")
    return int(width.group(1)), int(height.group(1))


def press_keys(window_id, keys):
    """Gives the window the focus through the window manager, then types `keys` into it."""
    run_quiet(["xdotool", "windowactivate", "--sync", str(window_id)])
    run_quiet(["xdotool", "key", "--clearmodifiers", keys])


def log(message):
    print(f"  {time.strftime('%H:%M:%S')} {message}", flush=True)


def run_cases(cases):
    """Runs each case function in a folder of its own, prints PASS/FAIL per case, and exits
    non-zero when one failed. A case gets its folder and must stop what it starts. E2E_ONLY (names
    separated by commas) runs only those cases."""
    base = os.environ["E2E_TMP"]
    only = [name for name in os.environ.get("E2E_ONLY", "").split(",") if name]
    failed = 0
    for case in cases:
        if only and case.__name__ not in only:
            continue
        name = case.__name__
        case_dir = os.path.join(base, name)
        shutil.rmtree(case_dir, ignore_errors=True)
        os.makedirs(case_dir)
        started = time.monotonic()
        try:
            case(case_dir)
        except Exception:  # noqa: BLE001: every failure of a case is reported, not raised
            failed += 1
            print(f"FAIL {name}", flush=True)
            traceback.print_exc(file=sys.stdout)
        else:
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
    sys.exit(1 if failed else 0)
