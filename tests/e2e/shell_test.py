#!/usr/bin/python3
"""The program as a user meets it: its window, closing it, the tray icon and menu, the
"--minimized" start, start at login, the page's stored state and a start without a display.
Run by tests/e2e/run.sh, which provides the display, the session bus and the panel's watcher."""

import glob
import os
import shutil
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_helpers import (TITLE, App, PrivateBus, check, log, press_keys, run_cases,  # noqa: E402
                         wait_until, window_size, START_LIMIT)

AUTOSTART_NAME = "com.vimbrel.jorvel-hub.desktop"
MENU_BAR_ALLOWANCE = 40  # the shell's menu bar sits above the page, in the same X window


def window_opens_with_a_320_by_480_content_area(case_dir):
    app = App(case_dir).start()
    try:
        window = app.wait_window(visible=True)
        width, height = window_size(window)
        check(width == 320 and 480 <= height <= 480 + MENU_BAR_ALLOWANCE,
              f"client area is {width} x {height}")
        check(app.alive(), "the program ended")
    finally:
        app.stop()


def closing_the_window_hides_it_and_the_tray_icon_shows_it_again(case_dir):
    app = App(case_dir).start()
    try:
        for keys in ("ctrl+w", "alt+F4"):  # the close shortcut, then the window manager's close
            window = app.wait_window(visible=True)
            log(f"window {window} shown; pressing {keys}")
            press_keys(window, keys)
            app.wait_window(visible=False, limit=10)
            log("hidden")
            check(app.alive(), f"{keys} ended the program")
            app.click_tray("Activate")  # a left click on the icon
            app.wait_window(visible=True, limit=10)
            log("shown again")
    finally:
        app.stop()


def tray_menu_offers_show_and_quit_and_quit_ends_with_status_0(case_dir):
    app = App(case_dir).start()
    try:
        app.wait_window(visible=True)
        labels = [(label, enabled) for _, label, enabled in app.menu_items()]
        check(labels == [("表示", True), ("終了", True)], f"tray menu is {labels}")
        app.choose_menu_item("終了")
        status = app.wait_exit(limit=15)
        check(status == 0, f"exit status {status}, expected 0")
    finally:
        app.stop()


def minimized_start_shows_no_window_until_the_show_item(case_dir):
    app = App(case_dir, args=["--minimized"]).start()
    try:
        app.tray_item()  # the start-up hook has run once the icon is there
        app.wait_window(visible=False)
        check(app.windows(visible_only=True) == [], "a window is shown")
        app.choose_menu_item("表示")
        app.wait_window(visible=True, limit=10)
    finally:
        app.stop()


def near_misses_of_the_minimized_flag_keep_the_window_shown(case_dir):
    for flag in ("--Minimized", "-minimized", "--minimized=1"):
        app = App(os.path.join(case_dir, flag.strip("-")), args=[flag]).start()
        try:
            app.tray_item()
            app.wait_window(visible=True)
        finally:
            app.stop()


def start_registers_the_autostart_entry_with_the_canonical_path(case_dir):
    # Started through a link, from a folder with a space: the entry must name the real file,
    # quoted, so that the login start finds it after the link is gone.
    real_dir = os.path.join(case_dir, "My Apps")
    os.makedirs(real_dir)
    real = os.path.join(real_dir, "jorvel-hub")
    shutil.copy2(os.environ["JORVEL_BIN"], real)
    link = os.path.join(case_dir, "link-to-jorvel-hub")
    os.symlink(real, link)

    app = App(case_dir, binary=link)
    entry = os.path.join(app.config, "autostart", AUTOSTART_NAME)
    app.start()
    try:
        text = wait_until(lambda: os.path.exists(entry) and open(entry, encoding="utf-8").read(),
                          START_LIMIT, "the autostart entry")
        exec_lines = [line for line in text.splitlines() if line.startswith("Exec=")]
        expected = f'Exec="{os.path.realpath(real)}" --minimized'
        check(exec_lines == [expected], f"Exec lines {exec_lines}, expected [{expected!r}]")
        check("\nName=ジョルベルハブ\n" in text, f"entry:\n{text}")
    finally:
        app.stop()

    # Deleted outside the program: the next start writes it again.
    os.remove(entry)
    again = App(case_dir, binary=link).start()
    try:
        wait_until(lambda: os.path.exists(entry), START_LIMIT, "the autostart entry again")
    finally:
        again.stop()


def sqlite_files(data_dir):
    """The SQLite databases under `data_dir`, where the web view keeps local storage."""
    for path in glob.glob(os.path.join(data_dir, "**", "*"), recursive=True):
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as head:
            if head.read(16) == b"SQLite format 3\x00":
                yield path


def local_storage_items(data_dir):
    """Every localStorage item the web view stored under `data_dir`: {key: value}."""
    items = {}
    for path in sqlite_files(data_dir):
        connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        try:
            for key, value in connection.execute("SELECT key, value FROM ItemTable"):
                items[key] = value.decode("utf-16-le") if isinstance(value, bytes) else value
        except sqlite3.Error:
            pass
        finally:
            connection.close()
    return items


def set_local_storage(data_dir, key, value, remove):
    for path in sqlite_files(data_dir):
        connection = sqlite3.connect(path)
        try:
            keys = [row[0] for row in connection.execute("SELECT key FROM ItemTable")]
            if remove in keys:
                connection.execute("DELETE FROM ItemTable WHERE key = ?", (remove,))
                connection.execute("INSERT INTO ItemTable (key, value) VALUES (?, ?)",
                                   (key, value.encode("utf-16-le")))
                connection.commit()
                return
        except sqlite3.Error:
            pass
        finally:
            connection.close()
    raise AssertionError(f"no local storage holds {remove}")


def page_local_storage_survives_a_restart(case_dir):
    app = App(case_dir).start()
    try:
        wait_until(lambda: "jorvel.roots" in local_storage_items(app.data), START_LIMIT,
                   "the page to store jorvel.roots")
        log("stored")
        app.choose_menu_item("終了")
        check(app.wait_exit(limit=15) == 0, "終了 did not end the program with status 0")
    finally:
        app.stop()

    # Between the runs, leave only the older key; the next start can migrate it only by reading
    # what the first run stored.
    log("ended")
    set_local_storage(app.data, "jorvel.root", "/srv/team/共有", remove="jorvel.roots")
    again = App(case_dir).start()
    try:
        items = wait_until(
            lambda: (lambda s: s if "jorvel.roots" in s else None)(local_storage_items(again.data)),
            START_LIMIT, "the page to migrate the stored folder")
        check("/srv/team/共有" in items["jorvel.roots"] and "共有" in items["jorvel.roots"],
              f"jorvel.roots is {items['jorvel.roots']!r}")
        check("jorvel.root" not in items, "the older key is still there")
        log("migrated")
    finally:
        again.stop()


def without_a_display_the_start_fails_with_status_101(case_dir):
    app = App(case_dir, env={"DISPLAY": None, "WAYLAND_DISPLAY": None}).start()
    try:
        status = app.wait_exit(limit=30)
        check(status == 101, f"exit status {status}, expected 101; stderr:\n{app.stderr()}")
        check(app.stderr().startswith(f"error while running {TITLE}: "),
              f"stderr:\n{app.stderr()}")
    finally:
        app.stop()


def a_panel_that_starts_after_the_program_gets_its_tray_icon(case_dir):
    # As at login, when start-up programs may come before the panel: with no watcher the program
    # runs with an XEmbed icon, and moves to the panel's watcher once one appears.
    bus = PrivateBus(case_dir)
    app = App(case_dir, bus=bus).start()
    try:
        window = app.wait_window(visible=True)
        check(open(bus.record, encoding="utf-8").read() == "", "registered with no watcher")
        bus.start_watcher()
        app.tray_item()
        press_keys(window, "ctrl+w")
        app.wait_window(visible=False, limit=10)
        app.click_tray("Activate")
        app.wait_window(visible=True, limit=10)
    finally:
        app.stop()
        bus.stop()


if __name__ == "__main__":
    run_cases([
        window_opens_with_a_320_by_480_content_area,
        closing_the_window_hides_it_and_the_tray_icon_shows_it_again,
        tray_menu_offers_show_and_quit_and_quit_ends_with_status_0,
        minimized_start_shows_no_window_until_the_show_item,
        near_misses_of_the_minimized_flag_keep_the_window_shown,
        start_registers_the_autostart_entry_with_the_canonical_path,
        page_local_storage_survives_a_restart,
        without_a_display_the_start_fails_with_status_101,
        a_panel_that_starts_after_the_program_gets_its_tray_icon,
    ])
