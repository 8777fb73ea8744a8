#!/usr/bin/python3
"""The program in a desktop session: one copy per session (a second start hands over to the
running copy and ends), a window that can always come back on a desktop without any tray, and the
desktop's own switch of the start-up entry. Run by tests/e2e/run.sh, which provides the display
and the session bus."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_helpers import (App, PrivateBus, check, log, press_keys, run_cases,  # noqa: E402
                         run_quiet, wait_until, START_LIMIT)

AUTOSTART_NAME = "com.vimbrel.jorvel-hub.desktop"


def wm_state(window):
    """The window manager's state of a window: "Normal", "Iconic", or "" (withdrawn: hidden)."""
    out = run_quiet(["xprop", "-id", str(window), "WM_STATE", "_NET_WM_STATE"]).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("window state:"):
            return line.split(":", 1)[1].strip()
    return ""


def second_start(first, case_dir, args=()):
    """Starts the program again in the first copy's session (same user, same bus)."""
    second_dir = os.path.join(case_dir, "second")
    os.makedirs(second_dir, exist_ok=True)
    return App(second_dir, args=args, env={
        key: first.env[key] for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                        "XDG_CACHE_HOME", "XDG_RUNTIME_DIR")
    }).start()


def tray_round_trip(app):
    # A call the first copy answers from its main loop after everything the bus gave it before,
    # the second start's request among it.
    app.tray_property("Status")


def a_second_start_shows_the_running_copys_window_and_ends_with_status_0(case_dir):
    first = App(case_dir).start()
    try:
        window = first.wait_window(visible=True)
        first.tray_item()
        entry = os.path.join(first.config, "autostart", AUTOSTART_NAME)
        wait_until(lambda: os.path.exists(entry), START_LIMIT, "the autostart entry")
        with open(entry, "w", encoding="utf-8") as marker:
            marker.write("left as it was\n")
        press_keys(window, "ctrl+w")
        first.wait_window(visible=False, limit=10)
        log("first copy hidden")

        # With "--minimized" the second start asks nothing of the first copy.
        quiet = second_start(first, case_dir, args=["--minimized"])
        status = quiet.wait_exit(limit=START_LIMIT)
        check(status == 0, f"the --minimized second start ended with {status}:\n{quiet.stderr()}")
        tray_round_trip(first)
        check(first.windows(visible_only=True) == [], "a --minimized second start showed it")

        second = second_start(first, case_dir)
        status = second.wait_exit(limit=START_LIMIT)
        check(status == 0, f"the second start ended with {status}:\n{second.stderr()}")
        first.wait_window(visible=True, limit=10)
        log("first copy shown by the second start")
        check(first.alive(), "the first copy ended")
        for other in (quiet, second):
            with open(first.bus.record if first.bus else os.environ["E2E_SNI_RECORD"],
                      encoding="utf-8") as record:
                pids = [line.split()[0] for line in record if line.split()]
            check(str(other.proc.pid) not in pids, "a second start registered a tray icon")
        with open(entry, encoding="utf-8") as text:
            content = text.read()
        check(content == "left as it was\n", f"a second start rewrote the autostart entry:\n{content}")
    finally:
        first.stop()


def without_a_tray_host_closing_minimizes_the_window(case_dir):
    # A bus of the case's own with no panel's watcher, and no XEmbed tray on the display: no icon
    # could bring a hidden window back.
    bus = PrivateBus(case_dir)
    app = App(case_dir, bus=bus).start()
    try:
        window = app.wait_window(visible=True)
        press_keys(window, "ctrl+w")
        wait_until(lambda: wm_state(window) == "Iconic", 10, "the window to be minimized")
        check(app.alive(), "closing ended the program")
        check(window in app.windows(), "the window went away")
        log("minimized, not hidden")

        # Once a panel is there, closing hides the window as usual.
        bus.start_watcher()
        app.tray_item()
        app.click_tray("Activate")
        app.wait_window(visible=True, limit=10)
        press_keys(window, "ctrl+w")
        app.wait_window(visible=False, limit=10)
        check(wm_state(window) != "Iconic", "closing with a panel there minimized the window")
    finally:
        app.stop()
        bus.stop()


def a_panels_watcher_without_a_host_is_no_tray(case_dir):
    # A panel that has started its watcher but not (or no longer) its host shows no icon anywhere.
    bus = PrivateBus(case_dir)
    bus.start_watcher(host=False)
    app = App(case_dir, bus=bus).start()
    try:
        window = app.wait_window(visible=True)
        press_keys(window, "ctrl+w")
        wait_until(lambda: wm_state(window) == "Iconic", 10, "the window to be minimized")
        check(app.alive(), "closing ended the program")
        log("minimized, not hidden")

        # Once the host is there, the icon goes to the watcher and closing hides the window.
        bus.register_host()
        app.tray_item()
        app.click_tray("Activate")
        app.wait_window(visible=True, limit=10)
        press_keys(window, "ctrl+w")
        app.wait_window(visible=False, limit=10)
        check(wm_state(window) != "Iconic", "closing with a host there minimized the window")
    finally:
        app.stop()
        bus.stop()


def without_a_tray_host_a_minimized_start_keeps_the_window_in_the_task_bar(case_dir):
    bus = PrivateBus(case_dir)
    app = App(case_dir, args=["--minimized"], bus=bus).start()
    try:
        app.wait_window(visible=False)  # the start-up hook has put it away
        wait_until(lambda: [w for w in app.windows() if wm_state(w) == "Iconic"], 10,
                   "the window to be minimized")
    finally:
        app.stop()
        bus.stop()


def a_start_keeps_the_desktops_switch_in_the_autostart_entry(case_dir):
    app = App(case_dir)
    entry = os.path.join(app.config, "autostart", AUTOSTART_NAME)
    os.makedirs(os.path.dirname(entry))
    with open(entry, "w", encoding="utf-8") as old:
        old.write("[Desktop Entry]\nType=Application\nName=ジョルベルハブ\n"
                  "Exec=/somewhere/else/jorvel-hub --minimized\nHidden=true\n")
    app.start()
    try:
        app.tray_item()  # the start-up hook, which renews the entry, has run
        text = open(entry, encoding="utf-8").read()
        check("\nHidden=true\n" in text, f"the desktop's switch is gone:\n{text}")
        check(f'\nExec="{os.path.realpath(app.binary)}" --minimized\n' in text,
              f"the entry was not renewed:\n{text}")
    finally:
        app.stop()


if __name__ == "__main__":
    run_cases([
        a_second_start_shows_the_running_copys_window_and_ends_with_status_0,
        without_a_tray_host_closing_minimizes_the_window,
        a_panels_watcher_without_a_host_is_no_tray,
        without_a_tray_host_a_minimized_start_keeps_the_window_in_the_task_bar,
        a_start_keeps_the_desktops_switch_in_the_autostart_entry,
    ])
