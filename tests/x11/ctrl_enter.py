#!/usr/bin/python3
"""A sheet calibrated with one key in a real X server: start Siatkomir in a folder
with a template and a demo scan, open the scan through the picture dialog, wait
until the four frame corners are proposed in the views, press Ctrl+Enter once and
compare the .map it wrote, byte for byte, with the one the scan's known frame
corners give.

Then the same scan with its bottom-right corner blanked out (as a stain would):
Ctrl+Enter stops there, with no .map and no dialog, the view framed in orange; a
click on the corner and Ctrl+Enter again write the .map and go on.

Usage: ctrl_enter.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from calibrate_demo import (FRAME, SIATKOMIR, MAKE_SHEET, VIEW_ORIGIN, check_calibration,  # noqa: E402
                            expected_map, run, scroll_after_load, start_xvfb, wait_for)

STOP_ORANGE = (255, 140, 0)
BLANKED = 2  # the bottom-right corner's view


def pixels(display, env, window, x, y, width, height):
    """The window's pixels in the rectangle, as (r, g, b) in 0..255."""
    text = subprocess.run(["import", "-display", display, "-window", window, "-crop",
                           "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "txt:-"],
                          env=env, capture_output=True, text=True).stdout
    for line in text.splitlines()[1:]:
        values = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
        yield tuple(float(v) for v in values)


def proposal_shown(display, env, window, view):
    """Whether the proposal mark's light ring is on screen around the view's frame
    corner (the mark is drawn in cyan, which the demo sheet does not use)."""
    sx, sy = scroll_after_load(view)
    ox, oy = VIEW_ORIGIN[view]
    x, y = ox + 2 + FRAME[view][0] - sx, oy + 2 + FRAME[view][1] - sy
    return any(r < 60 and g > 180 and b > 180 for r, g, b in pixels(display, env, window, x - 12, y - 12, 24, 24))


def stop_framed(display, env, window, view):
    """Whether the view's left edge is framed in the stop's orange."""
    ox, oy = VIEW_ORIGIN[view]
    return all(abs(r - STOP_ORANGE[0]) < 30 and abs(g - STOP_ORANGE[1]) < 30 and b < 40
               for r, g, b in pixels(display, env, window, ox, oy + 100, 3, 20))


def blank_corner(scan, corner):
    """Paints the paper's colour over 400 x 400 pixels around a frame corner."""
    x, y = corner
    run("convert", scan, "-fill", "rgb(245,242,227)", "-draw",
        "rectangle %d,%d %d,%d" % (x - 200, y - 200, x + 200, y + 200), "-quality", "95", scan)


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-")
    xvfb, display = start_xvfb()
    try:
        calibrate(work, display, blanked=False)
        shutil.rmtree(work, ignore_errors=True)
        work = tempfile.mkdtemp(prefix="siatkomir-x11-")
        calibrate(work, display, blanked=True)
        print("2 passed, 0 failed")
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


def calibrate(work, display, blanked):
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
        scan = os.path.join(demo, "M-34-037-A.jpg")
        if blanked:
            blank_corner(scan, FRAME[BLANKED])

        program = subprocess.Popen([SIATKOMIR], cwd=demo, env=env)
        xdo = lambda *args: run("xdotool", *args, env=env)
        search = lambda *args: subprocess.run(("xdotool", "search", "--onlyvisible") + args, env=env,
                                              capture_output=True, text=True).stdout.split()
        window = wait_for("the main window", lambda: search("--name", "^Siatkomir \\(Ozi\\)$"))[0]

        # "Wczytaj Mapę", type the scan's path, confirm.
        xdo("mousemove", "--window", window, str(272 + 60), str(232 + 20))
        xdo("click", "1")
        wait_for("the picture dialog", lambda: len(search("--name", ".")) > 1)
        time.sleep(0.5)
        xdo("type", "--delay", "5", scan)
        xdo("key", "Return")
        wait_for("the caption with the scan's path",
                 lambda: xdo("getwindowname", window).strip() == "Siatkomir (Ozi)   " + scan)
        # Out of the views, below the settings: a free corner follows the pointer.
        xdo("mousemove", "--window", window, "390", "590")
        # The bottom-left corner's rows come last: once it is proposed, every
        # search is in. With one corner blanked the four are chosen without it,
        # and another may be declined with it.
        for view in (range(4) if not blanked else (0, 3)):
            wait_for("the proposal in view %d" % (view + 1), lambda: proposal_shown(display, env, window, view))
        if os.environ.get("SIATKOMIR_SHOT"):
            subprocess.run(["import", "-display", display, "-window", "root", os.environ["SIATKOMIR_SHOT"]],
                           env=env)

        map_path = os.path.join(demo, "M-34-037-A.map")
        if blanked:
            # Once the view is framed, the key's handler has run to its end: had
            # it saved or gone on, the file and the dialog would be there by now.
            xdo("key", "ctrl+Return")
            wait_for("the blanked corner's view framed", lambda: stop_framed(display, env, window, BLANKED))
            assert not os.path.exists(map_path), "saved with a corner free"
            assert len(search("--name", ".")) == 1, "went on with a corner free"
            framed = [view for view in range(4) if stop_framed(display, env, window, view)]
            assert framed == [view for view in range(4) if not proposal_shown(display, env, window, view)], framed
            # A click on each frame corner left free finishes it.
            for view in framed:
                sx, sy = scroll_after_load(view)
                ox, oy = VIEW_ORIGIN[view]
                px, py = FRAME[view]
                xdo("mousemove", "--window", window, str(ox + 2 + px - sx), str(oy + 2 + py - sy))
                xdo("click", "1")
                wait_for("the frame of view %d gone" % (view + 1), lambda: not stop_framed(display, env, window, view))
            # Out of the views again, where no free corner follows the pointer.
            xdo("mousemove", "--window", window, "390", "590")

        xdo("key", "ctrl+Return")
        written = wait_for("the calibration file", lambda: os.path.exists(map_path) and open(map_path, "rb").read())
        if blanked:
            check_calibration(written, scan)
        else:
            expected = "\r\n".join(expected_map(scan, FRAME)).encode("latin-1")
            assert written == expected, "\n".join(
                a + "\n" + b for a, b in zip(written.decode("latin-1").split("\r\n"),
                                             expected.decode("latin-1").split("\r\n")) if a != b)
        # Then, as Enter does, the picture dialog for the next scan.
        wait_for("the picture dialog again", lambda: len(search("--name", ".")) > 1)
    except BaseException:
        shot = os.path.join(tempfile.gettempdir(), "siatkomir-x11-ctrl-enter-failure.png")
        subprocess.run(["import", "-display", display, "-window", "root", shot], env=env)
        print("screenshot of the failure: " + shot, file=sys.stderr)
        raise
    finally:
        if program is not None:
            program.kill()
            program.wait()


if __name__ == "__main__":
    main()
