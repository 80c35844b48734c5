#!/usr/bin/python3
"""The main window on small and scaled screens, in a real X server: at scale
factors 1, 1.5 and 2 on a 1366 x 768 and a 1600 x 1000 screen it opens at its
usual place (196, 129) when it fits there, moved just inside the screen when
it does not, and no larger than the screen when the screen is smaller than the
window (its controls then scroll). It must close normally in every case. A
screenshot of each case goes to SHOTS (default: a fresh temporary folder).

Usage: screen_placement.py SIATKOMIR MAKE_SHEET CLOSE_WINDOW [SHOTS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from xsession import Xvfb, run, wait_for

SIATKOMIR, MAKE_SHEET, CLOSE_WINDOW = sys.argv[1:4]
SHOTS = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="siatkomir-screens-")
USUAL = (196, 129, 788, 610)  # outer rectangle, device-independent pixels
SLACK = 2  # rounding of scaled sizes


def expected(screen, scale):
    """The outer rectangle in screen pixels, from the rules of the placement."""
    width, height = screen[0] / scale, screen[1] / scale
    left, top, w, h = USUAL
    if left + w <= width and top + h <= height:
        return (left * scale, top * scale, w * scale, h * scale), False
    if w <= width and h <= height:
        return (min(left, width - w) * scale, min(top, height - h) * scale, w * scale, h * scale), False
    return None, (w > width, h > height)


def main():
    work = tempfile.mkdtemp(prefix="siatkomir-x11-screens-")
    demo = os.path.join(work, "demo")
    run(MAKE_SHEET, "--demo", demo)
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "siatkomir"))
    with open(os.path.join(config, "siatkomir", "tyczkownia.ini"), "wb") as f:
        f.write(b"szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n")
    failures = []
    try:
        for screen in ((1366, 768), (1600, 1000)):
            x = Xvfb(*screen)
            try:
                for scale in (1, 1.5, 2):
                    name = "%dx%d at %s" % (screen[0], screen[1], scale)
                    env = x.env(XDG_CONFIG_HOME=config, QT_SCALE_FACTOR=str(scale))
                    program = subprocess.Popen([SIATKOMIR, "M-34-037-A.jpg"], cwd=demo, env=env)
                    try:
                        window = wait_for("the main window, " + name,
                                          lambda: x.windows("^Siatkomir \\(Ozi\\)"))[0]
                        time.sleep(0.8)
                        shot = os.path.join(SHOTS, "screen-%dx%d-scale-%s.png" % (screen[0], screen[1], scale))
                        x.screenshot(shot)
                        left, top, width, height = x.geometry(window)
                        place, scrolled = expected(screen, scale)
                        inside = left >= 0 and top >= 0 and left + width <= screen[0] and top + height <= screen[1]
                        if not inside:
                            failures.append("%s: %r not inside the screen" % (name, (left, top, width, height)))
                        if place is not None and any(abs(a - b) > SLACK for a, b in
                                                     zip((left, top, width, height), place)):
                            failures.append("%s: at %r, expected %r" % (name, (left, top, width, height), place))
                        # Along an axis that scrolls, the window is as large as the screen.
                        if scrolled and ((scrolled[0] and abs(width - screen[0]) > SLACK) or
                                         (scrolled[1] and abs(height - screen[1]) > SLACK)):
                            failures.append("%s: %r should fill the screen where it scrolls"
                                            % (name, (width, height)))
                        run(CLOSE_WINDOW, window, env=env)
                        if program.wait(timeout=20) != 0:
                            failures.append("%s: exit code %d" % (name, program.returncode))
                        program = None
                    finally:
                        if program is not None:
                            program.kill()
                            program.wait()
            finally:
                x.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("screenshots in " + SHOTS)
    assert not failures, "\n".join(failures)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
