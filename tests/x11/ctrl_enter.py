#!/usr/bin/python3
"""A sheet calibrated with one key in a real X server: start Siatkomir in a folder
with a template and a demo scan, open the scan through the picture dialog, wait
until the four frame corners are proposed in the views, press Ctrl+Enter once and
compare the .map it wrote, byte for byte, with the one the scan's known frame
corners give.

Usage: ctrl_enter.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calibrate_demo import (FRAME, SIATKOMIR, MAKE_SHEET, VIEW_ORIGIN, expected_map,  # noqa: E402
                            run, scroll_after_load, start_xvfb, wait_for)


def proposal_shown(display, env, window, view):
    """Whether the proposal mark's light ring is on screen around the view's frame
    corner (the mark is drawn in cyan, which the demo sheet does not use)."""
    sx, sy = scroll_after_load(view)
    ox, oy = VIEW_ORIGIN[view]
    x, y = ox + 2 + FRAME[view][0] - sx, oy + 2 + FRAME[view][1] - sy
    text = subprocess.run(["import", "-display", display, "-window", window, "-crop",
                           "24x24+%d+%d" % (x - 12, y - 12), "-depth", "8", "txt:-"],
                          env=env, capture_output=True, text=True).stdout
    for line in text.splitlines()[1:]:
        values = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
        r, g, b = (float(v) for v in values)
        if r < 60 and g > 180 and b > 180:
            return True
    return False


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(work, "config"), LC_ALL="C.UTF-8")
    env.pop("WAYLAND_DISPLAY", None)
    program = None
    try:
        demo = os.path.join(work, "demo")
        run(MAKE_SHEET, "--demo", demo)
        os.makedirs(os.path.join(work, "config", "siatkomir"))
        with open(os.path.join(work, "config", "siatkomir", "tyczkownia.ini"), "wb") as f:
            f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")

        program = subprocess.Popen([SIATKOMIR], cwd=demo, env=env)
        xdo = lambda *args: run("xdotool", *args, env=env)
        search = lambda *args: subprocess.run(("xdotool", "search", "--onlyvisible") + args, env=env,
                                              capture_output=True, text=True).stdout.split()
        window = wait_for("the main window", lambda: search("--name", "^Siatkomir \\(Ozi\\)$"))[0]

        # "Wczytaj Mapę", type the scan's path, confirm.
        xdo("mousemove", "--window", window, str(272 + 60), str(232 + 20))
        xdo("click", "1")
        scan = os.path.join(demo, "M-34-037-A.jpg")
        wait_for("the picture dialog", lambda: len(search("--name", ".")) > 1)
        time.sleep(0.5)
        xdo("type", "--delay", "5", scan)
        xdo("key", "Return")
        wait_for("the caption with the scan's path",
                 lambda: xdo("getwindowname", window).strip() == "Siatkomir (Ozi)   " + scan)
        # Out of the views, below the settings: a free corner follows the pointer.
        xdo("mousemove", "--window", window, "390", "590")
        for view in range(4):
            wait_for("the proposal in view %d" % (view + 1), lambda: proposal_shown(display, env, window, view))
        if os.environ.get("SIATKOMIR_SHOT"):
            subprocess.run(["import", "-display", display, "-window", "root", os.environ["SIATKOMIR_SHOT"]],
                           env=env)

        xdo("key", "ctrl+Return")
        map_path = os.path.join(demo, "M-34-037-A.map")
        written = wait_for("the calibration file", lambda: os.path.exists(map_path) and open(map_path, "rb").read())
        expected = "\r\n".join(expected_map(scan, FRAME)).encode("latin-1")
        assert written == expected, "\n".join(
            a + "\n" + b for a, b in zip(written.decode("latin-1").split("\r\n"),
                                         expected.decode("latin-1").split("\r\n")) if a != b)
        # Then, as Enter does, the picture dialog for the next scan.
        wait_for("the picture dialog again", lambda: len(search("--name", ".")) > 1)
        print("1 passed, 0 failed")
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-ctrl-enter-failure.png")
        subprocess.run(["import", "-display", display, "-window", "root", shot], env=env)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
            program.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
