#!/usr/bin/python3
"""The window comes forward, with the focus, when the user asks for it, on a window manager that
prevents focus stealing (openbox): from another workspace and from behind another window, on a
click on the tray icon, on the tray menu's 表示 and on a second start (from a launcher, which hands
over a start-up id, and from a terminal, which does not). A window manager gives the focus only to
a request that carries the time of the user's action; without one it merely marks the window as
wanting attention. A request dated in the future (a panel that sends the wall clock's seconds)
must not leave the window with a time the clock has not reached yet. Run by tests/e2e/run.sh,
which provides the display, openbox, the session bus and the panel's watcher."""

import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_helpers import (App, check, log, press_keys, run_cases, run_quiet,  # noqa: E402
                          wait_until)

FORWARD_LIMIT = 10.0  # seconds for the window manager to act on a request
# How far after the server's time a request from the future is dated (milliseconds, about 12
# days): later than it by X's rule however long the server has run, as the wall clock's seconds
# that some panels send often are.
FAR_AHEAD = 2**30
X_CLOCK = 2**32  # X server times wrap at 32 bits
OTHER_WINDOW_PROGRAM = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title=sys.argv[1])
window.set_default_size(400, 300)
window.move(0, 0)
window.add(Gtk.Entry())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def root_cardinal(prop):
    out = run_quiet(["xprop", "-root", prop]).stdout
    return int(out.rsplit("=", 1)[1].split(",")[0]) if "=" in out else None


def active_window():
    out = run_quiet(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout
    return int(out.rsplit("#", 1)[1].split(",")[0], 16) if "#" in out else None


def window_desktop(window):
    out = run_quiet(["xprop", "-id", str(window), "_NET_WM_DESKTOP"]).stdout
    return int(out.rsplit("=", 1)[1]) if "=" in out else None


def stacking():
    """Managed windows from the bottom of the stack to the top."""
    out = run_quiet(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout
    return [int(word.strip(","), 16) for word in out.split("#", 1)[1].split()] if "#" in out else []


def wm_states(window):
    return run_quiet(["xprop", "-id", str(window), "_NET_WM_STATE"]).stdout


_probe = None


def x_server_time():
    """The X server's time now, as a panel's or launcher's event of this moment carries it."""
    global _probe
    if _probe is None:
        Gtk.init([])
        _probe = Gtk.Invisible()
        _probe.add_events(Gdk.EventMask.PROPERTY_CHANGE_MASK)
        _probe.realize()
    return GdkX11.x11_get_server_time(_probe.get_window())


class OtherWindow:
    """Another program's window, in which the user has just clicked: the window manager takes the
    user to be working there."""

    def __init__(self, name):
        self.title = f"jorvel-e2e {name}"
        # A GTK window, which tells the window manager the time of each input it gets
        # (_NET_WM_USER_TIME), as the programs people work in do.
        self.proc = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_WINDOW_PROGRAM, self.title],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_until(self.find, FORWARD_LIMIT, f"the window {self.title}")

    def find(self):
        out = run_quiet(["xdotool", "search", "--onlyvisible", "--name", f"^{self.title}$"])
        found = [int(line) for line in out.stdout.split()]
        return found[0] if found else None

    def use(self):
        run_quiet(["xdotool", "windowactivate", "--sync", str(self.window)])
        run_quiet(["xdotool", "mousemove", "--window", str(self.window), "200", "150",
                   "click", "1"])
        run_quiet(["xdotool", "type", "abc"])
        wait_until(lambda: active_window() == self.window, FORWARD_LIMIT,
                   f"{self.title} to have the focus")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def user_time(window):
    # GTK keeps the time on a window of its own when the window manager reads it there (metacity,
    # marco); openbox reads it from the window itself.
    supported = run_quiet(["xprop", "-root", "_NET_SUPPORTED"]).stdout
    out = run_quiet(["xprop", "-id", str(window), "_NET_WM_USER_TIME_WINDOW"]).stdout
    if "_NET_WM_USER_TIME_WINDOW" in supported.split("=", 1)[-1] and "#" in out:
        window = int(out.rsplit("#", 1)[1].split(",")[0], 16)
    out = run_quiet(["xprop", "-id", str(window), "_NET_WM_USER_TIME"]).stdout
    return int(out.rsplit("=", 1)[1]) if "=" in out else None


def asked_now(send):
    """A request that carries no time: the window must carry one from no earlier than it."""
    def ask():
        before = x_server_time()
        send()
        return (lambda time: time is not None and time >= before), f"no earlier than {before}"
    return ask


def asked_at(send):
    """A request that carries the time of the user's action: the window must carry that one."""
    def ask():
        at = x_server_time()
        send(at)
        return (lambda time: time == at), f"{at}"
    return ask


def asked_from_the_future(send):
    """A request dated far after the server's time: the window must carry the server's time of
    the moment it was asked, never the request's."""
    def ask():
        before = x_server_time()
        send((before + FAR_AHEAD) % X_CLOCK)
        return ((lambda time: time is not None and before <= time <= x_server_time()),
                f"no earlier than {before} and no later than the server's time")
    return ask


def comes_forward(app, window, ask, other_name):
    """Puts the window on another workspace, then behind another window, then hides it, and each
    time asks for it with `ask`; it must come to the current workspace, on top, with the focus, and
    tell the window manager the time of the request."""
    check((root_cardinal("_NET_NUMBER_OF_DESKTOPS") or 1) >= 2, "openbox has a single workspace")
    wait_until(lambda: window_desktop(window) is not None, FORWARD_LIMIT,
               "the window to be placed on a workspace")

    def forward(why, condition, state):
        accepts, expected = ask()
        wait_until(condition, FORWARD_LIMIT,
                   f"the window to come {why} with the focus ({state()}; active {active_window()};"
                   f" {wm_states(window).strip()})")
        time = user_time(window)
        check(accepts(time), f"the window's user time is {time}, expected {expected}")

    # On another workspace: the user has gone to another one and works in a window there.
    home = window_desktop(window)
    away = 1 if home == 0 else 0
    run_quiet(["xdotool", "set_desktop", str(away)])
    wait_until(lambda: root_cardinal("_NET_CURRENT_DESKTOP") == away, FORWARD_LIMIT,
               "the switch to another workspace")
    other = OtherWindow(f"{other_name} elsewhere")
    try:
        other.use()
        log(f"window on workspace {home}, user on workspace {away}")
        forward("to the current workspace",
                lambda: active_window() == window
                and window_desktop(window) == root_cardinal("_NET_CURRENT_DESKTOP"),
                lambda: f"on workspace {window_desktop(window)}, the current one is "
                        f"{root_cardinal('_NET_CURRENT_DESKTOP')}")
    finally:
        other.close()

    # Behind another window on the same workspace, in which the user works.
    other = OtherWindow(f"{other_name} on top")
    try:
        other.use()
        check(stacking().index(other.window) > stacking().index(window),
              "the other window is not above the program's")
        log("window behind another one")
        forward("on top", lambda: active_window() == window
                and stacking().index(window) > stacking().index(other.window),
                lambda: f"stacking {stacking()}")
    finally:
        other.close()

    # Hidden by closing it, while the user works in another window.
    press_keys(window, "ctrl+w")
    app.wait_window(visible=False, limit=FORWARD_LIMIT)
    other = OtherWindow(f"{other_name} after hiding")
    try:
        other.use()
        log("window hidden")
        forward("back", lambda: active_window() == window and app.windows(visible_only=True),
                lambda: f"shown: {bool(app.windows(visible_only=True))}")
    finally:
        other.close()


def started(case_dir):
    app = App(case_dir).start()
    window = app.wait_window(visible=True)
    app.tray_item()
    return app, window


def a_click_on_the_tray_icon_brings_the_window_forward(case_dir):
    app, window = started(case_dir)
    try:
        # Activate(x, y) carries no time: the click was now.
        comes_forward(app, window, asked_now(lambda: app.click_tray("Activate")), "tray click")
    finally:
        app.stop()


def the_show_item_brings_the_window_forward(case_dir):
    app, window = started(case_dir)
    try:
        # A panel sends the time of the click that chose the item; some send none.
        comes_forward(app, window,
                      asked_at(lambda time: app.choose_menu_item("表示", timestamp=time)),
                      "show item")
        comes_forward(app, window, asked_now(lambda: app.choose_menu_item("表示")),
                      "show item without time")
    finally:
        app.stop()


def a_show_item_from_the_future_leaves_the_window_reachable(case_dir):
    app, window = started(case_dir)
    try:
        comes_forward(app, window, asked_from_the_future(
            lambda time: app.choose_menu_item("表示", timestamp=time)), "show item from the future")
        # A window manager that took the future time as the user's latest one (metacity, marco)
        # would refuse every later request, whatever its time.
        comes_forward(app, window,
                      asked_at(lambda time: app.choose_menu_item("表示", timestamp=time)),
                      "show item after the future")
        comes_forward(app, window, asked_now(lambda: app.click_tray("Activate")),
                      "tray click after the future")
    finally:
        app.stop()


def second_start(first, case_dir, startup_id=None):
    second_dir = os.path.join(case_dir, "second")
    os.makedirs(second_dir, exist_ok=True)
    env = {key: first.env[key] for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")}
    env["DESKTOP_STARTUP_ID"] = startup_id
    second = App(second_dir, env=env).start()
    status = second.wait_exit()
    check(status == 0, f"the second start ended with {status}:\n{second.stderr()}")


def a_second_start_brings_the_window_forward(case_dir):
    app, window = started(case_dir)
    try:
        # A launcher names the start, with the time of the click that started it; a terminal
        # hands over no start-up id.
        comes_forward(app, window, asked_at(lambda time: second_start(
            app, case_dir, f"jorvel-e2e-launch-{os.getpid()}_TIME{time}")), "launcher start")
        comes_forward(app, window, asked_now(lambda: second_start(app, case_dir)),
                      "terminal start")
    finally:
        app.stop()


if __name__ == "__main__":
    run_cases([
        a_click_on_the_tray_icon_brings_the_window_forward,
        the_show_item_brings_the_window_forward,
        a_show_item_from_the_future_leaves_the_window_reachable,
        a_second_start_brings_the_window_forward,
    ])
