"""The real program's menus on a desktop: the context menu of a field and the menu bar's 編集
menu, opened from the keyboard as a user would, and photographed for a person to look at
($JORVEL_BUILD_DIR/e2e-screenshots/context-menu-field.png, menu-bar-edit.png). What the menus
hold is checked in shell_webview_test; this checks that they open in the real program."""

import os
import subprocess

from e2e_helpers import App, check, press_keys, run_cases, run_quiet, wait_until

SHOTS = os.path.join(os.environ["JORVEL_BUILD_DIR"], "e2e-screenshots")


def shown_windows(app):
    """The program's mapped X windows: its window, plus a menu while one is open."""
    args = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.proc.pid), "--name", ""]
    return [int(line) for line in run_quiet(args).stdout.split()]


def open_menu(app, window_id, keys, what):
    """Types `keys` until a menu opens (the page may still be loading at first) and waits for it."""
    def opened():
        press_keys(window_id, keys)
        try:
            wait_until(lambda: len(shown_windows(app)) > 1, 1.0, what)
        except Exception:  # noqa: BLE001: not yet; type the keys again
            return False
        return True
    wait_until(opened, 30, what)


def photograph(name):
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name)
    result = subprocess.run(["import", "-window", "root", path], capture_output=True, text=True,
                            check=False)
    check(result.returncode == 0, f"import failed: {result.stderr}")


def close_menus(app, window_id):
    press_keys(window_id, "Escape")
    press_keys(window_id, "Escape")
    wait_until(lambda: len(shown_windows(app)) == 1, 10, "the menus to close")


def field_context_menu_and_edit_menu_open(case_dir):
    app = App(case_dir).start()
    try:
        window_id = app.wait_window(visible=True)
        # The first-run sheet has the focus in its name field; the menu key opens that field's
        # context menu.
        open_menu(app, window_id, "shift+F10", "the field's context menu")
        photograph("context-menu-field.png")
        close_menus(app, window_id)
        open_menu(app, window_id, "F10", "the menu bar's first menu")
        first = set(shown_windows(app))
        # 編集 is the next menu; its own popup window replaces ファイル's.
        press_keys(window_id, "Right")
        wait_until(lambda: len(shown_windows(app)) == 2 and set(shown_windows(app)) != first, 10,
                   "the 編集 menu")
        photograph("menu-bar-edit.png")
        close_menus(app, window_id)
    finally:
        app.stop()


if __name__ == "__main__":
    run_cases([field_context_menu_and_edit_menu_open])
